// The process entry: builds every object once, serves until SIGINT or SIGTERM, then
// shuts down gracefully and closes both databases.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "cache/snapshots.hpp"
#include "cmd/proxy/wiring.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/size.hpp"
#include "http/dispatch/dispatcher.hpp"
#include "http/handlers/pages.hpp"
#include "http/handlers/probes.hpp"
#include "http/middleware/access_log.hpp"
#include "http/middleware/error_handler.hpp"
#include "http/middleware/recover.hpp"
#include "http/middleware/request_id.hpp"
#include "http/middleware/session.hpp"
#include "http/proxy/handler.hpp"
#include "log/logger.hpp"
#include "log/writer.hpp"
#include "metrics/families.hpp"
#include "prestashop/cart/cart.hpp"
#include "prestashop/catalog/cached.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/catalog/shop_settings.hpp"
#include "prestashop/changes/feed.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/images/images.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/routes/service.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/routes/str2url.hpp"
#include "prestashop/session/session.hpp"
#include "render/engine.hpp"
#include "sql/db.hpp"
#include "store/store.hpp"
#include "web/app.hpp"
#include "web/metrics_listener.hpp"
#include "web/server.hpp"

namespace storefront {
namespace {

namespace asio = boost::asio;
namespace ps = prestashop;
namespace mw = http::middleware;
using namespace wiring;

constexpr auto kShutdownTimeout = std::chrono::seconds(10);
constexpr auto kHeaderTimeout = std::chrono::seconds(5);
constexpr const char* kStaticDir = "web/dist";  // the /dist route's folder, as below
constexpr const char* kDefaultMetricsAddr = "127.0.0.1:9464";

// METRICS_ADDR from the environment (after .env was read): unset is the default, empty
// turns the metrics listener off.
std::string metricsAddr() {
  const char* v = std::getenv("METRICS_ADDR");
  return v ? std::string(v) : std::string(kDefaultMetricsAddr);
}

// The change feed: the binary log of the database the catalogue reads (the replica's own
// log when there is one, so a dropped row is read again only once the replica has the
// change), dropping kept rows and pages by change; without the log (off, not granted, or
// CHANGE_FEED=poll) it polls that database's table update times every `poll`.
// CHANGE_FEED=off or a cache turned off leave the rows their age bound. The caller starts
// the feed once serving starts.
Result<std::shared_ptr<ps::changes::Feed>> openChangeFeed(const log::Logger& logger,
                                                          const ps::config::Config& cfg,
                                                          std::shared_ptr<sql::DB> catalogDB,
                                                          std::chrono::milliseconds poll) {
  const char* v = std::getenv("CHANGE_FEED");
  const std::string_view mode = v ? v : "binlog";
  if (mode != "binlog" && mode != "poll" && mode != "off")
    return Fail("CHANGE_FEED must be binlog, poll or off");
  if (mode == "off" || poll.count() <= 0) return std::shared_ptr<ps::changes::Feed>();
  ps::changes::FeedOptions opts{
      .dsn = cfg.PrestaShopDBReadDSN.empty() ? cfg.PrestaShopDBDSN : cfg.PrestaShopDBReadDSN,
      .prefix = cfg.PrestaShopTablePrefix,
      .poll = poll,
      .binlog = mode == "binlog"};
  Error why("");
  auto feed = ps::changes::Feed::Open(std::move(opts), std::move(catalogDB), &why);
  if (!feed) {
    logger.Warn("change feed unavailable; rows keep their age bound (CATALOG_MAX_AGE)",
                {{"error", feed.error()}});
    return std::shared_ptr<ps::changes::Feed>();
  }
  const auto st = (*feed)->Read();
  if (st.polling) {
    logger.Warn("change feed polling the shop's tables (no binary log)",
                {{"error", why}, {"interval_ms", static_cast<std::int64_t>(poll.count())}});
  } else {
    logger.Info("change feed following the binary log",
                {{"file", st.position.file}, {"position", st.position.offset}});
  }
  return std::shared_ptr<ps::changes::Feed>(std::move(*feed));
}

http::handlers::ChangesProbe changesProbe(std::shared_ptr<ps::changes::Feed> feed) {
  return [feed]() -> http::handlers::ChangesStatus {
    if (!feed) return {"age", 0};
    const auto st = feed->Read();
    if (!st.live) return {"catching-up", st.lagSeconds};
    return {st.polling ? "polling" : "binlog", st.lagSeconds};
  };
}

// Closes one database handle; failures are only logged.
void closeDB(const log::Logger& logger, std::string_view name, const std::shared_ptr<sql::DB>& db) {
  if (!db) return;
  if (auto pool = db->Underlying(); !pool) {
    logger.Error("resolve db handle", {{"name", name}, {"error", pool.error()}});
    return;
  }
  if (auto closed = db->Close(); !closed) {
    logger.Error("close db", {{"name", name}, {"error", closed.error()}});
  }
}

// Pages still render without the built stylesheet, unstyled: worth a word at start-up,
// since the usual cause is a start from another working directory.
void warnMissingAssets(const log::Logger& logger, const std::string& manifestPath) {
  std::error_code ec;
  if (!std::filesystem::is_directory(kStaticDir, ec)) {
    logger.Warn("static files not found",
                {{"path", std::filesystem::absolute(kStaticDir, ec).string()}});
  }
  if (!std::filesystem::is_regular_file(manifestPath, ec)) {
    logger.Warn("asset manifest not found",
                {{"path", std::filesystem::absolute(manifestPath, ec).string()}});
  }
}

template <class Fn>
struct Defer {
  Fn fn;
  ~Defer() { fn(); }
};
template <class Fn>
Defer(Fn) -> Defer<Fn>;

// SIGINT and SIGTERM, taken by an event loop of their own on one thread: the first starts
// the graceful shutdown there, later ones change nothing. The loop, not the serving
// threads, runs the shutdown, so it may block until the requests in progress finish. The
// signals stay blocked in every other thread (the serving threads inherit the mask), so no
// system call elsewhere is interrupted by them.
class SignalWatch {
 public:
  SignalWatch() : signals_(loop_, SIGINT, SIGTERM) {
    sigemptyset(&mask_);
    sigaddset(&mask_, SIGINT);
    sigaddset(&mask_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
  }
  ~SignalWatch() { Stop(); }

  // Calls onSignal (on the watch's thread) once, at the first signal.
  void Start(std::function<void()> onSignal) {
    signals_.async_wait(
        [this, onSignal = std::move(onSignal)](const boost::system::error_code& ec, int) {
          if (ec) return;  // the watch ended first
          signalled_ = true;
          onSignal();
        });
    thread_ = std::thread([this] {
      pthread_sigmask(SIG_UNBLOCK, &mask_, nullptr);
      loop_.run();
    });
  }
  bool Signalled() const { return signalled_; }

  // Ends the watch (after a shutdown in progress); the signals get their default effect back.
  void Stop() {
    loop_.stop();
    if (thread_.joinable()) thread_.join();
    boost::system::error_code ignored;
    signals_.clear(ignored);
    pthread_sigmask(SIG_UNBLOCK, &mask_, nullptr);
  }

 private:
  asio::io_context loop_{1};
  asio::signal_set signals_;
  sigset_t mask_;
  std::thread thread_;
  std::atomic<bool> signalled_{false};
};

// The page labels' catalogues, compiled at build into "locale" beside the executable.
// Without them every label is English: worth a warning, not a refusal to start.
Result<templates::Messages> loadMessages(const log::Logger& logger) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string dir = (exe.parent_path() / "locale").string();
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    logger.Warn("message catalogues not found", {{"path", dir}});
    return templates::Messages{};
  }
  auto messages = templates::Messages::LoadDir(dir);
  if (!messages) return Fail(Wrap("load message catalogues", messages.error()));
  return messages;
}

Result<void> run(const log::Logger& logger) {
  auto loaded = ps::config::Load();
  if (!loaded) return Fail(Wrap("load config", loaded.error()));
  const ps::config::Config cfg = std::move(*loaded);
  if (auto checked = CheckSettings(cfg); !checked) {
    return Fail(Wrap("load config", checked.error()));
  }
  const auto level = log::ParseLevel(cfg.LogLevel);
  if (!level) return Fail("load config: LOG_LEVEL must be debug, info, warn or error");
  log::SetMinLevel(*level);
  auto cacheOptions = ps::catalog::ParseCacheOptions(cfg.CatalogMaxAge, cfg.CatalogCacheBytes,
                                                     cfg.CatalogStaleIfError);
  if (!cacheOptions) return Fail(Wrap("load config", cacheOptions.error()));
  const auto pageBytes = ParseByteSize(cfg.PageCacheBytes);
  if (!pageBytes) {
    return Fail(Wrap("load config", Error("PAGE_CACHE_BYTES is not a size (\"64m\", \"512k\", "
                                          "\"0\" for off)")));
  }
  // A page shows rows at most CATALOG_MAX_AGE old: rows and the pages made of them each
  // get a share of it.
  std::shared_ptr<const http::handlers::PageMemo> pageMemo;
  if (*pageBytes > 0 && cacheOptions->maxAge.count() > 0) {
    const auto split = http::handlers::SplitFreshness(cacheOptions->maxAge);
    cacheOptions->maxAge = split.rows;
    cache::Options pageOptions;
    pageOptions.maxAge = split.pages;
    pageOptions.maxBytes = *pageBytes;
    pageMemo = std::make_shared<const http::handlers::PageMemo>(std::move(pageOptions));
  }
  const auto snapshotMaxAge = ParseDuration(cfg.SnapshotMaxAge);
  if (!snapshotMaxAge || snapshotMaxAge->count() == 0) {
    return Fail(Wrap("load config", Error("SNAPSHOT_MAX_AGE is not a duration above zero "
                                          "(\"10s\", \"500ms\", \"2m\")")));
  }

  auto appOpened = store::Open(cfg.PrestaShopDBDialect, cfg.AppDBDSN);
  if (!appOpened) return Fail(Wrap("open app db", appOpened.error()));
  std::shared_ptr<sql::DB> appStore = *appOpened;
  Defer closeApp{[&] { closeDB(logger, "app db", appStore); }};

  auto dbOptions = DBOptions(cfg);
  if (!dbOptions) return Fail(Wrap("load config", dbOptions.error()));
  auto prestaOpened = store::OpenPresta(cfg.PrestaShopDBDialect, cfg.PrestaShopDBDSN, *dbOptions);
  if (!prestaOpened) return Fail(Wrap("open prestashop db", prestaOpened.error()));
  std::shared_ptr<sql::DB> prestaDB = *prestaOpened;
  Defer closePresta{[&] { closeDB(logger, "prestashop db", prestaDB); }};
  // Catalogue and shop-wide reads go to the replica when there is one; the visitor's
  // rows, cart and customer stay on the primary, which has them first.
  std::shared_ptr<sql::DB> readDB;
  if (!cfg.PrestaShopDBReadDSN.empty()) {
    auto readOpened =
        store::OpenPresta(cfg.PrestaShopDBDialect, cfg.PrestaShopDBReadDSN, *dbOptions);
    if (!readOpened)
      return Fail(Wrap("open prestashop read db (PRESTASHOP_DB_READ_DSN)", readOpened.error()));
    readDB = *readOpened;
  }
  Defer closeRead{[&] { closeDB(logger, "prestashop read db", readDB); }};
  const std::shared_ptr<sql::DB> catalogDB = readDB ? readDB : prestaDB;

  warnMissingAssets(logger, cfg.AssetManifestPath);
  auto manifest = assets::LoadManifest(cfg.AssetManifestPath);
  if (!manifest) return Fail(Wrap("load asset manifest", manifest.error()));

  auto cookieCodec = ps::cookie::NewCodec(cfg.CookieConfig());
  if (!cookieCodec) return Fail(Wrap("create cookie codec", cookieCodec.error()));

  const std::string& prefix = cfg.PrestaShopTablePrefix;
  const ps::routes::Service routesService(catalogDB, prefix);
  const auto background = RequestContext::Background();

  auto productRule = sql::RunSync(routesService.LoadProductRoute(background));
  if (!productRule) return Fail(Wrap("load product route rule", productRule.error()));
  auto productRoute = std::make_shared<const ps::routes::ProductRoute>(std::move(*productRule));
  auto categoryRule = sql::RunSync(routesService.LoadCategoryRoute(background));
  if (!categoryRule) return Fail(Wrap("load category route rule", categoryRule.error()));
  auto categoryRoute = std::make_shared<const ps::routes::CategoryRoute>(std::move(*categoryRule));
  auto otherRules = sql::RunSync(routesService.LoadOtherRoutes(background, cfg.PrestaShopVersion));
  if (!otherRules) return Fail(Wrap("load shop route rules", otherRules.error()));
  auto otherRoutes = std::make_shared<const ps::routes::OtherRoutes>(std::move(*otherRules));
  auto urlSettings = sql::RunSync(routesService.LoadURLSettings(background));
  if (!urlSettings) return Fail(Wrap("load shop languages", urlSettings.error()));
  auto urls = std::make_shared<const ps::routes::URLSettings>(*urlSettings);
  auto liveURLs = std::make_shared<const ShopLanguages::Live>(
      std::move(*urlSettings),
      [routesService](const RequestContext& c) { return routesService.LoadURLSettings(c); });

  const ps::catalog::CardLinkFields linkFields = CardLinkFieldsFor(*productRoute, *urls);
  if (linkFields.AnyText() && !linkFields.AllowAccentedChars) {
    if (auto ready = ps::routes::CheckStr2URL(); !ready) {
      return Fail(Wrap("product route rule", ready.error()));
    }
  }
  auto productService = std::make_shared<const ps::catalog::Service>(catalogDB, prefix, linkFields);
  auto customerService = std::make_shared<const ps::customer::Service>(prestaDB, prefix);
  auto cartService = std::make_shared<const ps::cart::Service>(prestaDB, prefix);
  auto sessionService = std::make_shared<const ps::session::Service>(prestaDB, prefix);
  // The shop-wide values the visitor session is built from (defaults, cookie lifetime and
  // SameSite, time zone, the visitor tables' columns), read once here.
  if (auto loaded = sql::RunSync(sessionService->LoadSettings(background)); !loaded) {
    return Fail(Wrap("load shop settings", loaded.error()));
  }

  // Shop-wide settings the page frame shows, read once.
  auto shopSettings =
      sql::RunSync(ps::catalog::LoadShopSettings(RequestContext::Background(), *catalogDB, prefix));
  if (!shopSettings) return Fail(Wrap("load shop settings", shopSettings.error()));
  auto messages = loadMessages(logger);
  if (!messages) return Fail(messages.error());
  auto liveShop = std::make_shared<const cache::Snapshot<ps::shop::Settings>>(
      *shopSettings, [catalogDB, prefix](const RequestContext& c) {
        return ps::catalog::LoadShopSettings(c, *catalogDB, prefix);
      });

  // The shop-wide values loaded above, reloaded every SNAPSHOT_MAX_AGE in the background.
  auto snapshots = std::make_shared<cache::Snapshots>(cache::Snapshots::Options{
      .interval = *snapshotMaxAge,
      .onFailure =
          [&logger](std::string_view name, const Error& err) {
            logger.Error("snapshot reload failed", {{"snapshot", name}, {"error", err}});
          },
      .onRound = metrics::SnapshotsLoadedAt});
  snapshots->Add("shop settings",
                 [liveShop](const RequestContext& c) { return liveShop->Refresh(c); });
  snapshots->Add("url settings",
                 [liveURLs](const RequestContext& c) { return liveURLs->Refresh(c); });
  snapshots->Add("session settings",
                 [sessionService](const RequestContext& c) -> Task<Result<void>> {
                   auto loaded = co_await sessionService->LoadSettings(c);
                   if (!loaded) co_return Fail(loaded.error());
                   co_return Result<void>{};
                 });

  auto cachedCatalog =
      std::make_shared<const ps::catalog::CachedService>(productService, std::move(*cacheOptions));

  // The shop's menu, page URLs, footer links and currencies: read before serving, then
  // refreshed in the background.
  auto navigation =
      std::make_shared<ps::navigation::Store>(catalogDB, prefix, 1, *urls, *categoryRoute);
  if (auto loaded = sql::RunSync(navigation->Refresh(background)); !loaded) {
    return Fail(Wrap("load shop navigation", loaded.error()));
  }
  snapshots->Add("navigation",
                 [navigation](const RequestContext& c) { return navigation->Refresh(c); });

  // Prices read the shop-wide snapshot, loaded before serving and reloaded with the others.
  auto pricingStore = std::make_shared<ps::pricing::Store>(catalogDB, prefix, 1);
  // Each product's pricing rows, combinations and stock share the catalogue rows' cache.
  pricingStore->KeepRowsIn(cachedCatalog->Rows());
  if (auto r = sql::RunSync(pricingStore->Refresh(background)); !r) {
    return Fail(Wrap("load pricing", r.error()));
  }
  snapshots->Add("pricing",
                 [pricingStore](const RequestContext& c) { return pricingStore->Refresh(c); });
  // Polled (without the log) as often as the rows' own share of CATALOG_MAX_AGE.
  const auto pollEvery = cachedCatalog->Rows().Enabled() ? cachedCatalog->Rows().MaxAge()
                                                         : std::chrono::milliseconds(0);
  auto changeFeed = openChangeFeed(logger, cfg, catalogDB, pollEvery);
  if (!changeFeed) return Fail(Wrap("load config", changeFeed.error()));
  if (*changeFeed) {
    (*changeFeed)->Follow(cachedCatalog->Rows());
    if (pageMemo) (*changeFeed)->Follow(pageMemo->Pages());
  }
  auto offers = std::make_shared<const http::handlers::Offers>(
      pricingStore, http::handlers::OfferSettings{.ShopBaseURL = cfg.PrestaShopBaseURL,
                                                  .LegacyCookieKey = cfg.PrestaShopLegacyCookieKey,
                                                  .LinkPrices = productRoute->Uses("price")});

  // The shop's product image sizes, read once: pictures link to the shop's own files.
  auto imageTypes = sql::RunSync(ps::images::LoadImageTypes(background, *catalogDB, prefix));
  if (!imageTypes) return Fail(Wrap("load image types", imageTypes.error()));
  auto images = std::make_shared<const ps::images::Catalog>(std::move(*imageTypes), urls->Rewriting,
                                                            cfg.PrestaShopBaseURL);

  auto proxyOptions = http::proxy::ParseOptions({.trustedProxies = cfg.TrustedProxies,
                                                 .caFile = cfg.PrestaShopProxyCAFile,
                                                 .requestBuffer = cfg.ProxyRequestBuffer,
                                                 .responseBuffer = cfg.ProxyResponseBuffer,
                                                 .idleConns = cfg.ProxyIdleConns,
                                                 .idleTimeout = cfg.ProxyIdleTimeout,
                                                 .bufferMemory = cfg.ProxyBufferMemory,
                                                 .bufferTotal = cfg.ProxyBufferTotal,
                                                 .tempPath = cfg.ProxyTempPath,
                                                 .tempMax = cfg.ProxyTempMax,
                                                 .headerTimeout = cfg.ProxyHeaderTimeout,
                                                 .readTimeout = cfg.ProxyReadTimeout,
                                                 .host = cfg.PrestaShopProxyHost});
  if (!proxyOptions) return Fail(Wrap("create reverse proxy", proxyOptions.error()));
  auto proxyHandler = http::proxy::New(cfg.PrestaShopProxyTarget, std::move(*proxyOptions));
  if (!proxyHandler) return Fail(Wrap("create reverse proxy", proxyHandler.error()));
  const web::Handler proxy = proxyHandler->AsHandler();

  // The listings the shop answers itself (filters and the like) go to it through the proxy.
  auto pages = http::handlers::NewPages(
      {productService, customerService, cartService,
       std::make_shared<const render::Engine>(render::New(*manifest, std::move(*messages))), cfg,
       productRoute, categoryRoute, std::move(*shopSettings), navigation, offers, cachedCatalog,
       liveShop, images, urls, pageMemo, proxy});

  web::App e;
  // A request whose client has gone has no one to answer: its access record says 499.
  const mw::PageErrorWriter pageErrors = [pages](web::Context& c, int status) {
    return pages->ErrorPage(c, status);
  };
  e.SetErrorHandler([onError = mw::HTTPErrorHandler(logger, pageErrors)](
                        const Error& err, web::Context& c) -> web::Task<void> {
    if (c.Ctx().Cancelled()) co_return;
    co_await onError(err, c);
  });
  e.Use(mw::RequestID());
  // The "request complete" record is written by the server when the answer is out
  // (opts.onExchangeEnd below), with the status sent; this stage notes the session.
  e.Use(mw::SessionNotes());
  e.Use(mw::Recover(logger, pageErrors));
  e.Use(mw::Session(cfg, *cookieCodec, std::make_shared<const SessionInitializer>(sessionService),
                    std::make_shared<const ShopLanguages>(liveURLs),
                    std::make_shared<const PageRules>(productRoute, categoryRoute, otherRoutes),
                    sessionService->Settings()));

  // HEAD is answered as GET is, without the body: our files and pages by us, the rest by
  // the shop.
  const web::Handler files = web::StaticFiles("/dist", "web/dist");
  const web::Handler dispatcher =
      http::dispatch::PageDispatcher({ProductPage(pages), CategoryPage(pages), proxy}, logger);
  for (const char* method : {"GET", "HEAD"}) {
    e.Add(method, "/dist*", files);
    e.Add(method, "/*", dispatcher);
  }
  e.GET("/healthz", http::handlers::Healthz());
  e.GET("/readyz", http::handlers::Readyz(appStore, prestaDB, cfg.PrestaShopProxyTarget, readDB,
                                          snapshots, changesProbe(*changeFeed)));
  const web::Handler passThrough = http::dispatch::PassThrough(proxy, logger);
  for (const std::string_view method : http::dispatch::kPassThroughMethods) {
    e.Add(method, "/*", passThrough);
  }

  web::ServerOptions opts;
  opts.addr = cfg.AppAddr;
  opts.headerTimeout = kHeaderTimeout;
  for (const auto& [name, text, into] :
       {std::tuple{"HTTP_IDLE_TIMEOUT", &cfg.HTTPIdleTimeout, &opts.idleTimeout},
        std::tuple{"HTTP_BODY_READ_TIMEOUT", &cfg.HTTPBodyReadTimeout, &opts.bodyReadTimeout},
        std::tuple{"HTTP_SEND_TIMEOUT", &cfg.HTTPSendTimeout, &opts.sendTimeout}}) {
    const auto d = ParseDuration(*text);
    if (!d || d->count() == 0) {
      return Fail(Errorf("{} is not a duration above zero (\"75s\", \"500ms\", \"2m\")", name));
    }
    *into = *d;
  }
  opts.onExchangeEnd = mw::AccessRecord(logger);
  web::Server server(opts, e);

  SignalWatch signals;
  std::promise<Result<void>> shutdownResult;  // the queue of one result
  signals.Start([&] {
    shutdownResult.set_value(server.Shutdown(std::chrono::steady_clock::now() + kShutdownTimeout));
  });

  std::unique_ptr<web::MetricsListener> metricsListener;
  if (const std::string addr = metricsAddr(); !addr.empty()) {
    auto started = web::MetricsListener::Start(addr, metrics::Service());
    if (!started) return Fail(started.error());
    metricsListener = std::move(*started);
  }

  snapshots->Start();
  if (*changeFeed) (*changeFeed)->Start();
  logger.Info("starting server",
              {{"addr", cfg.AppAddr}, {"proxy_target", cfg.PrestaShopProxyTarget}});
  Result<void> served = server.ListenAndServe();
  if (*changeFeed) (*changeFeed)->Stop();
  snapshots->Stop();
  if (!served && !Is(served.error(), web::ErrServerClosed())) {
    signals.Stop();
    return served;
  }
  Result<void> result;
  if (signals.Signalled()) {
    auto shutdown = shutdownResult.get_future().get();
    if (!shutdown) result = Fail(Wrap("shutdown server", shutdown.error()));
  }
  signals.Stop();
  return result;
}

}  // namespace
}  // namespace storefront

int main() {
  // Every record from here on goes through the writer thread; leaving main (normally or
  // after "fatal") writes out what was accepted.
  storefront::log::Writer writer;
  const storefront::log::Logger logger(1);
  storefront::log::SetDefault(logger);
  if (auto r = storefront::run(logger); !r) {
    logger.Error("fatal", {{"error", r.error()}});
    return 1;
  }
  return 0;
}
