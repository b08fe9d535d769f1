// The service's page serving as start-up wires it (same configuration from the
// environment, same handlers, dispatcher and stages), with the session stage
// switchable, so bench/session can measure what the cookie work costs a page:
//
//   pageserver_bench [--session on|off]
//
// With "off" every page renders for an empty anonymous session: no cookie is read,
// decoded or written and the stage's language lookup is skipped. SIGINT or SIGTERM
// stops it. Only what page serving needs is built (no own database, no probes other
// than /healthz).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cache/snapshots.hpp"
#include "cmd/proxy/wiring.hpp"
#include "core/duration.hpp"
#include "http/dispatch/dispatcher.hpp"
#include "http/handlers/pages.hpp"
#include "http/handlers/probes.hpp"
#include "http/middleware/access_log.hpp"
#include "http/middleware/error_handler.hpp"
#include "http/middleware/recover.hpp"
#include "http/middleware/request_id.hpp"
#include "http/middleware/session.hpp"
#include "http/middleware/session_storage.hpp"
#include "http/proxy/handler.hpp"
#include "log/logger.hpp"
#include "prestashop/cart/cart.hpp"
#include "prestashop/catalog/cached.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/routes/matcher.hpp"
#include "prestashop/routes/service.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/session/session.hpp"
#include "prestashop/shop_state/shop_state.hpp"
#include "render/engine.hpp"
#include "sql/db.hpp"
#include "store/store.hpp"
#include "web/app.hpp"
#include "web/server.hpp"

namespace {

using namespace storefront;
namespace ps = prestashop;
namespace mw = http::middleware;

using namespace storefront::wiring;

// The label catalogues beside the executable, as the service reads them; none: English.
templates::Messages LoadMessages() {
  // The error_code overloads report failure without throwing, so a missing link or directory ends
  // in the English labels.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string dir = (exe.parent_path() / "locale").string();
  // ec is tested first because is_directory overwrites it. After a failed read_symlink, dir would
  // be just "locale", relative to the working directory, and must not be used.
  if (ec || !std::filesystem::is_directory(dir, ec)) return {};
  auto messages = templates::Messages::LoadDir(dir);
  // A catalogue that fails to load does not stop start-up either.
  return messages ? std::move(*messages) : templates::Messages{};
}

Result<void> Serve(const log::Logger& logger, bool withSession) {
  auto loaded = ps::config::Load();
  if (!loaded) return Fail(Wrap("load config", loaded.error()));
  const ps::config::Config cfg = std::move(*loaded);
  auto cacheOptions = ps::catalog::CacheOptions(cfg.CatalogMaxAge, cfg.CatalogCacheBytes);
  const auto snapshotMaxAge = cfg.SnapshotMaxAge;
  auto opened = store::OpenPresta(cfg.PrestaShopDBDialect, cfg.PrestaShopDBDSN, DBOptions(cfg));
  if (!opened) return Fail(Wrap("open prestashop db", opened.error()));
  std::shared_ptr<sql::DB> prestaDB = *opened;
  auto manifest = assets::LoadManifest(cfg.AssetManifestPath);
  if (!manifest) return Fail(Wrap("load asset manifest", manifest.error()));
  auto codec = ps::cookie::NewCodec(cfg.CookieConfig());
  if (!codec) return Fail(Wrap("create cookie codec", codec.error()));

  const std::string& prefix = cfg.PrestaShopTablePrefix;
  const auto background = RequestContext::Background();
  // The shop state, loaded and reloaded in the background as the service does.
  auto state = std::make_shared<ps::shop_state::Store>(
      ps::shop_state::LoadOptions{
          .db = prestaDB, .prefix = prefix, .shopBaseURL = cfg.PrestaShopBaseURL},
      cache::Snapshots::Options{
          .interval = snapshotMaxAge,
          .onFailure =
              [&logger](std::string_view name, const Error& err) {
                logger.Error("snapshot reload failed", {{"snapshot", name}, {"error", err}});
              },
          .onRound = {}});
  if (auto r = sql::RunSync(state->Refresh(background)); !r) {
    return Fail(Wrap("load shop state", r.error()));
  }
  const auto loadedState = state->Current();
  const auto served = loadedState->Get(loadedState->DefaultShop);
  auto productRule = ps::routes::ProductRouteOf(served->Config);
  if (!productRule) return Fail(Wrap("load product route rule", productRule.error()));
  auto productRoute = std::make_shared<const ps::routes::ProductRoute>(std::move(*productRule));
  const auto categoryRoute = served->CategoryRule;
  auto otherRules = ps::routes::OtherRoutesOf(served->Config, cfg.PrestaShopVersion);
  if (!otherRules) return Fail(Wrap("load shop route rules", otherRules.error()));
  auto otherRoutes = std::make_shared<const ps::routes::OtherRoutes>(std::move(*otherRules));
  auto languages = std::make_shared<const ShopLanguages>(state);

  auto products = std::make_shared<const ps::catalog::Service>(
      prestaDB, prefix, CardLinkFieldsFor(*productRoute, served->URLs));
  auto customers = std::make_shared<const ps::customer::Service>(prestaDB, prefix);
  auto carts = std::make_shared<const ps::cart::Service>(prestaDB, prefix);
  auto sessions = std::make_shared<const ps::session::Service>(prestaDB, prefix);
  auto cachedCatalog =
      std::make_shared<const ps::catalog::CachedService>(products, std::move(cacheOptions));
  auto pricingStore = std::make_shared<ps::pricing::Store>(prestaDB, prefix, served->ID);
  auto offers = std::make_shared<const http::handlers::Offers>(
      pricingStore, state,
      http::handlers::OfferSettings{.ShopBaseURL = cfg.PrestaShopBaseURL,
                                    .LegacyCookieKey = cfg.PrestaShopLegacyCookieKey});

  auto pages = http::handlers::NewPages({
      .catalog = products,
      .customers = customers,
      .carts = carts,
      .renderer = std::make_shared<const render::Engine>(render::New(*manifest, LoadMessages())),
      .config = cfg,
      .productRoute = productRoute,
      .categoryRoute = categoryRoute,
      .state = state,
      .offers = offers,
      .cachedCatalog = cachedCatalog,
  });
  auto proxy = http::proxy::New(cfg.PrestaShopProxyTarget);
  if (!proxy) return Fail(Wrap("create reverse proxy", proxy.error()));

  web::App e;
  e.SetErrorHandler(mw::HTTPErrorHandler(logger));
  e.Use(mw::RequestID());
  e.Use(mw::AccessLog(logger));
  e.Use(mw::Recover(logger));
  auto rules = std::make_shared<const PageRules>(productRoute, categoryRoute, otherRoutes);
  if (withSession) {
    e.Use(mw::Session(cfg, *codec, std::make_shared<const SessionInitializer>(sessions), languages,
                      rules, state));
  } else {
    // The visit without any cookie work: the rules and the path's language only.
    e.Use([rules, languages](web::Handler next) -> web::Handler {
      return [rules, languages, next](web::Context& c) -> web::Task<Result<void>> {
        auto visit = std::make_shared<ps::session::Visit>();
        visit->Path = c.Req().path;
        visit->Rules = rules->Match(c.Req().path);
        visit->Page = visit->Rules.Page();
        visit->LanguageID = co_await languages->ResolveLanguageID(c.Ctx(), c.Req().path, 1);
        visit->LanguagePrefix = languages->LinkPrefix(visit->LanguageID);
        mw::SetVisit(c, std::move(visit));
        co_return co_await next(c);
      };
    });
  }
  e.GET("/healthz", http::handlers::Healthz());
  e.GET("/*", http::dispatch::PageDispatcher(
                  {ProductPage(pages), CategoryPage(pages), proxy->AsHandler()}, logger));

  web::ServerOptions opts;
  opts.addr = cfg.AppAddr;
  web::Server server(opts, e);
  state->Start();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread watcher([&] {
    int sig = 0;
    sigwait(&set, &sig);
    (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });
  Result<void> serving = server.ListenAndServe();
  state->Stop();
  if (!serving && !Is(serving.error(), web::ErrServerClosed())) {
    kill(getpid(), SIGTERM);  // lets the watcher finish
    watcher.join();
    return serving;
  }
  watcher.join();
  (void)prestaDB->Close();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool withSession = true;
  // Accepts no arguments or exactly this pair. Only the word off disables the session; another
  // value, such as on, leaves it enabled. Another flag or count prints the usage and exits with 2,
  // while a failed start or serve exits with 1.
  if (argc == 3 && std::string_view(argv[1]) == "--session") {
    withSession = std::string_view(argv[2]) != "off";
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: pageserver_bench [--session on|off]\n");
    return 2;
  }
  // Writes to file descriptor 1, standard output.
  const log::Logger logger(1);
  log::SetDefault(logger);
  if (auto r = Serve(logger, withSession); !r) {
    logger.Error("fatal", {{"error", r.error()}});
    return 1;
  }
  return 0;
}
