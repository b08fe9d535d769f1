// The process entry: builds every object once, serves until SIGINT or SIGTERM, then
// shuts down gracefully and closes both databases.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "cache/snapshots.hpp"
#include "cmd/proxy/wiring.hpp"
#include "core/error.hpp"
#include "core/request_context.hpp"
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
#include "prestashop/changes/feed.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/routes/service.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/routes/str2url.hpp"
#include "prestashop/session/session.hpp"
#include "prestashop/shop_state/shop_state.hpp"
#include "prestashop/theme/theme.hpp"
#include "render/engine.hpp"
#include "sql/db.hpp"
#include "store/store.hpp"
#include "web/app.hpp"
#include "web/forwarded.hpp"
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
  const std::string_view mode = cfg.ChangeFeed;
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

// The catalogue rows' cache and the rendered pages' memo. A page shows rows at most
// CATALOG_MAX_AGE old: with the memo on, rows and the pages made of them each get a share.
std::pair<cache::Options, std::shared_ptr<const http::handlers::PageMemo>> pageCaches(
    const ps::config::Config& cfg) {
  cache::Options rows =
      ps::catalog::CacheOptions(cfg.CatalogMaxAge, cfg.CatalogCacheBytes, cfg.CatalogStaleIfError);
  cache::Options pageOptions;
  pageOptions.maxAge = std::chrono::milliseconds(0);  // off
  pageOptions.maxBytes = cfg.PageCacheBytes;
  if (cfg.PageCacheBytes > 0 && cfg.CatalogMaxAge.count() > 0) {
    const auto split = http::handlers::SplitFreshness(cfg.CatalogMaxAge);
    rows.maxAge = split.rows;
    pageOptions.maxAge = split.pages;
  }
  return {std::move(rows),
          std::make_shared<const http::handlers::PageMemo>(std::move(pageOptions))};
}

// The reverse proxy's options; the CIDR blocks and a fixed Host are checked by the web
// layer, which knows them.
Result<http::proxy::Options> proxyOptionsOf(const ps::config::Config& cfg) {
  http::proxy::Options o;
  std::string blocks;
  for (const std::string& b : cfg.TrustedProxies) blocks += (blocks.empty() ? "" : ",") + b;
  auto trusted = web::TrustedProxies::Parse(blocks);
  if (!trusted) return Fail(Wrap("TRUSTED_PROXIES", trusted.error()));
  o.trusted = std::move(*trusted);
  o.caFile = cfg.PrestaShopProxyCAFile;
  o.host = cfg.PrestaShopProxyHost;
  o.requestBuffer = cfg.ProxyRequestBuffer;
  o.responseBuffer = cfg.ProxyResponseBuffer;
  o.bufferMemory = cfg.ProxyBufferMemory;
  o.bufferTotal = cfg.ProxyBufferTotal;
  o.tempPath = cfg.ProxyTempPath;
  o.tempMax = cfg.ProxyTempMax;
  o.headerTimeout = cfg.ProxyHeaderTimeout;
  o.readTimeout = cfg.ProxyReadTimeout;
  o.maxIdlePerLoop = cfg.ProxyIdleConns;
  o.idleTimeout = cfg.ProxyIdleTimeout;
  if (auto checked = http::proxy::CheckOptions(o); !checked) return Fail(checked.error());
  return o;
}

web::ServerOptions serverOptions(const ps::config::Config& cfg) {
  web::ServerOptions opts;
  opts.addr = cfg.AppAddr;
  opts.headerTimeout = kHeaderTimeout;
  opts.idleTimeout = cfg.HTTPIdleTimeout;
  opts.bodyReadTimeout = cfg.HTTPBodyReadTimeout;
  opts.sendTimeout = cfg.HTTPSendTimeout;
  return opts;
}

// Says once at start which look our pages have: with STOREFRONT_THEME=shop, the shop's own
// theme while it is PrestaShop's classic theme or a child of it (reloaded with the shop
// state); a theme we cannot read or follow keeps our own look.
void reportShopTheme(const log::Logger& logger, const ps::config::Config& cfg,
                     const ps::shop_state::Shop& served) {
  if (cfg.StorefrontTheme != "shop") return;
  const auto& theme = served.Theme;
  if (!theme) {
    logger.Warn("shop theme not followed, pages keep our own look",
                {{"error", served.ThemeError}});
  } else if (theme->Name.empty()) {
    logger.Warn("shop names no theme, pages keep our own look");
  } else if (!theme->ClassicBased) {
    logger.Warn("shop theme is not based on the classic theme, pages keep our own look",
                {{"theme", theme->Name}});
  } else {
    logger.Info("pages follow the shop's theme", {{"theme", theme->Name}});
  }
}

Result<void> run(const log::Logger& logger) {
  auto loaded = ps::config::Load();
  if (!loaded) return Fail(Wrap("load config", loaded.error()));
  const ps::config::Config cfg = std::move(*loaded);
  log::SetMinLevel(cfg.LogLevel);
  auto [cacheOptions, pageMemo] = pageCaches(cfg);
  auto proxyOptions = proxyOptionsOf(cfg);
  if (!proxyOptions) return Fail(Wrap("load config", proxyOptions.error()));

  auto appOpened = store::Open(cfg.PrestaShopDBDialect, cfg.AppDBDSN);
  if (!appOpened) return Fail(Wrap("open app db", appOpened.error()));
  std::shared_ptr<sql::DB> appStore = *appOpened;
  Defer closeApp{[&] { closeDB(logger, "app db", appStore); }};

  const sql::Options dbOptions = DBOptions(cfg);
  auto prestaOpened = store::OpenPresta(cfg.PrestaShopDBDialect, cfg.PrestaShopDBDSN, dbOptions);
  if (!prestaOpened) return Fail(Wrap("open prestashop db", prestaOpened.error()));
  std::shared_ptr<sql::DB> prestaDB = *prestaOpened;
  Defer closePresta{[&] { closeDB(logger, "prestashop db", prestaDB); }};
  // Catalogue and shop-wide reads go to the replica when there is one; the visitor's
  // rows, cart and customer stay on the primary, which has them first.
  std::shared_ptr<sql::DB> readDB;
  if (!cfg.PrestaShopDBReadDSN.empty()) {
    auto readOpened =
        store::OpenPresta(cfg.PrestaShopDBDialect, cfg.PrestaShopDBReadDSN, dbOptions);
    if (!readOpened)
      return Fail(Wrap("open prestashop read db (PRESTASHOP_DB_READ_DSN)", readOpened.error()));
    readDB = *readOpened;
  }
  Defer closeRead{[&] { closeDB(logger, "prestashop read db", readDB); }};
  // While the replica fails, its reads go to the primary, and the replica is tried
  // again after a growing back-off (one probe at a time).
  const std::shared_ptr<sql::DB> catalogDB =
      readDB ? sql::DB::WithFallback(readDB, prestaDB, {.Time = dbOptions.Time}) : prestaDB;

  warnMissingAssets(logger, cfg.AssetManifestPath);
  auto manifest = assets::LoadManifest(cfg.AssetManifestPath);
  if (!manifest) return Fail(Wrap("load asset manifest", manifest.error()));

  auto cookieCodec = ps::cookie::NewCodec(cfg.CookieConfig());
  if (!cookieCodec) return Fail(Wrap("create cookie codec", cookieCodec.error()));

  const std::string& prefix = cfg.PrestaShopTablePrefix;
  const auto background = RequestContext::Background();

  // Everything shop-wide, per shop: loaded before serving, then reloaded every
  // SNAPSHOT_MAX_AGE in the background (and on Reload()).
  auto shopState = std::make_shared<ps::shop_state::Store>(
      ps::shop_state::LoadOptions{.db = catalogDB,
                                  .sessionDB = prestaDB,
                                  .prefix = prefix,
                                  .shopBaseURL = cfg.PrestaShopBaseURL,
                                  .followTheme = cfg.StorefrontTheme == "shop",
                                  .projectRoot = cfg.PrestaShopProjectRoot},
      cache::Snapshots::Options{
          .interval = cfg.SnapshotMaxAge,
          .onFailure =
              [&logger](std::string_view name, const Error& err) {
                logger.Error("snapshot reload failed", {{"snapshot", name}, {"error", err}});
              },
          .onRound = metrics::SnapshotsLoadedAt});
  if (auto loaded = sql::RunSync(shopState->Refresh(background)); !loaded) {
    return Fail(Wrap("load shop state", loaded.error()));
  }
  Defer stopReloads{[&] { shopState->Stop(); }};
  const auto loadedState = shopState->Current();
  const std::shared_ptr<const ps::shop_state::Shop> served =
      loadedState->Get(loadedState->DefaultShop);
  reportShopTheme(logger, cfg, *served);

  // The URL rules the service matches paths with and links by: the served shop's, at start.
  auto productRule = ps::routes::ProductRouteOf(served->Config);
  if (!productRule) return Fail(Wrap("load product route rule", productRule.error()));
  auto productRoute = std::make_shared<const ps::routes::ProductRoute>(std::move(*productRule));
  const std::shared_ptr<const ps::routes::CategoryRoute> categoryRoute = served->CategoryRule;
  auto otherRules = ps::routes::OtherRoutesOf(served->Config, cfg.PrestaShopVersion);
  if (!otherRules) return Fail(Wrap("load shop route rules", otherRules.error()));
  auto otherRoutes = std::make_shared<const ps::routes::OtherRoutes>(std::move(*otherRules));

  const ps::catalog::CardLinkFields linkFields = CardLinkFieldsFor(*productRoute, served->URLs);
  if (linkFields.AnyText() && !linkFields.AllowAccentedChars) {
    if (auto ready = ps::routes::CheckStr2URL(); !ready) {
      return Fail(Wrap("product route rule", ready.error()));
    }
  }
  auto productService = std::make_shared<const ps::catalog::Service>(catalogDB, prefix, linkFields);
  auto customerService = std::make_shared<const ps::customer::Service>(prestaDB, prefix);
  auto cartService = std::make_shared<const ps::cart::Service>(prestaDB, prefix);
  auto sessionService = std::make_shared<const ps::session::Service>(prestaDB, prefix);
  auto messages = loadMessages(logger);
  if (!messages) return Fail(messages.error());

  auto cachedCatalog =
      std::make_shared<const ps::catalog::CachedService>(productService, std::move(cacheOptions));

  // Prices read the shop state's pricing-wide data; each product's pricing rows,
  // combinations and stock share the catalogue rows' cache.
  auto pricingStore = std::make_shared<ps::pricing::Store>(catalogDB, prefix, served->ID);
  pricingStore->KeepRowsIn(cachedCatalog->Rows());
  // Polled (without the log) as often as the rows' own share of CATALOG_MAX_AGE.
  const auto pollEvery = cachedCatalog->Rows().Enabled() ? cachedCatalog->Rows().MaxAge()
                                                         : std::chrono::milliseconds(0);
  // The feed reads the replica itself (its log, its tables); on an outage it falls back
  // to the age bound rather than to the primary.
  auto changeFeed = openChangeFeed(logger, cfg, readDB ? readDB : prestaDB, pollEvery);
  if (!changeFeed) return Fail(Wrap("load config", changeFeed.error()));
  if (*changeFeed) {
    (*changeFeed)->Follow(cachedCatalog->Rows());
    (*changeFeed)->Follow(pageMemo->Pages());
    // A change to what the shop state is made of reloads it at once.
    (*changeFeed)->Subscribe([shopState](const std::set<std::string>& tables) {
      if (std::any_of(tables.begin(), tables.end(), ps::shop_state::ReadsTable))
        shopState->Reload();
    });
  }
  auto offers = std::make_shared<const http::handlers::Offers>(
      pricingStore, shopState,
      http::handlers::OfferSettings{.ShopBaseURL = cfg.PrestaShopBaseURL,
                                    .LegacyCookieKey = cfg.PrestaShopLegacyCookieKey,
                                    .LinkPrices = productRoute->Uses("price")});

  auto proxyHandler = http::proxy::New(cfg.PrestaShopProxyTarget, std::move(*proxyOptions));
  if (!proxyHandler) return Fail(Wrap("create reverse proxy", proxyHandler.error()));
  const web::Handler proxy = proxyHandler->AsHandler();


  // The listings the shop answers itself (filters and the like) go to it through the proxy.
  auto pages = http::handlers::NewPages(
      {productService, customerService, cartService,
       std::make_shared<const render::Engine>(render::New(*manifest, std::move(*messages))), cfg,
       productRoute, categoryRoute, shopState, offers, cachedCatalog, pageMemo, proxy});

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
                    std::make_shared<const ShopLanguages>(shopState),
                    std::make_shared<const PageRules>(productRoute, categoryRoute, otherRoutes),
                    shopState));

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
  e.GET("/readyz", http::handlers::Readyz(appStore, prestaDB, cfg.PrestaShopProxyTarget,
                                          readDB ? catalogDB : nullptr,
                                          shopState->Reloader(),
                                          {.changes = changesProbe(*changeFeed)}));
  const web::Handler passThrough = http::dispatch::PassThrough(proxy, logger);
  for (const std::string_view method : http::dispatch::kPassThroughMethods) {
    e.Add(method, "/*", passThrough);
  }

  web::ServerOptions opts = serverOptions(cfg);
  opts.onExchangeEnd = mw::AccessRecord(logger);
  web::Server server(opts, e);

  SignalWatch signals;
  std::promise<Result<void>> shutdownResult;  // the queue of one result
  signals.Start([&] {
    shutdownResult.set_value(server.Shutdown(std::chrono::steady_clock::now() + kShutdownTimeout));
  });

  std::unique_ptr<web::MetricsListener> metricsListener;
  if (!cfg.MetricsAddr.empty()) {
    auto started = web::MetricsListener::Start(cfg.MetricsAddr, metrics::Service());
    if (!started) return Fail(started.error());
    metricsListener = std::move(*started);
  }

  shopState->Start();
  if (*changeFeed) (*changeFeed)->Start();
  logger.Info("starting server",
              {{"addr", cfg.AppAddr}, {"proxy_target", cfg.PrestaShopProxyTarget}});
  Result<void> serving = server.ListenAndServe();
  if (*changeFeed) (*changeFeed)->Stop();
  shopState->Stop();
  if (!serving && !Is(serving.error(), web::ErrServerClosed())) {
    signals.Stop();
    return serving;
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
