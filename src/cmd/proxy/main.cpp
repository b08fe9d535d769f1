// The process entry: builds every object once, serves until SIGINT or SIGTERM, then
// shuts down gracefully and closes both databases.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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
#include "prestashop/cart/cart.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/routes/matcher.hpp"
#include "prestashop/routes/service.hpp"
#include "prestashop/session/session.hpp"
#include "render/engine.hpp"
#include "sql/db.hpp"
#include "store/store.hpp"
#include "web/app.hpp"
#include "web/server.hpp"

namespace storefront {
namespace {

namespace ps = prestashop;
namespace mw = http::middleware;
using namespace wiring;

constexpr auto kShutdownTimeout = std::chrono::seconds(10);
constexpr auto kHeaderTimeout = std::chrono::seconds(5);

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

// Runs `fn` when the scope ends (the databases close on every way out of run()).
template <class Fn>
struct Defer {
  Fn fn;
  ~Defer() { fn(); }
};
template <class Fn>
Defer(Fn) -> Defer<Fn>;

// SIGINT and SIGTERM: blocked in every thread and taken by one watcher thread, which
// starts the graceful shutdown at the first of them. Later signals change nothing.
class SignalWatch {
 public:
  SignalWatch() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  ~SignalWatch() { Stop(); }

  // Calls onSignal (on the watcher thread) once, at the first signal.
  void Start(std::function<void()> onSignal) {
    watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
      const timespec tick{0, 100'000'000};
      while (!stopping_) {
        if (sigtimedwait(&set_, nullptr, &tick) > 0 && !signalled_.exchange(true)) onSignal();
      }
    });
  }
  bool Signalled() const { return signalled_; }

  // Ends the watch; the signals get their default effect back.
  void Stop() {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
    pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
  }

 private:
  sigset_t set_;
  std::thread watcher_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> signalled_{false};
};

Result<void> run(const log::Logger& logger) {
  auto loaded = ps::config::Load();
  if (!loaded) return Fail(Wrap("load config", loaded.error()));
  const ps::config::Config cfg = std::move(*loaded);

  auto appOpened = store::Open(cfg.PrestaShopDBDialect, cfg.AppDBDSN);
  if (!appOpened) return Fail(Wrap("open app db", appOpened.error()));
  std::shared_ptr<sql::DB> appStore = *appOpened;
  Defer closeApp{[&] { closeDB(logger, "app db", appStore); }};

  auto prestaOpened = store::OpenPresta(cfg.PrestaShopDBDialect, cfg.PrestaShopDBDSN);
  if (!prestaOpened) return Fail(Wrap("open prestashop db", prestaOpened.error()));
  std::shared_ptr<sql::DB> prestaDB = *prestaOpened;
  Defer closePresta{[&] { closeDB(logger, "prestashop db", prestaDB); }};

  auto manifest = assets::LoadManifest(cfg.AssetManifestPath);
  if (!manifest) return Fail(Wrap("load asset manifest", manifest.error()));

  auto cookieCodec = ps::cookie::NewCodec(cfg.CookieConfig());
  if (!cookieCodec) return Fail(Wrap("create cookie codec", cookieCodec.error()));

  const std::string& prefix = cfg.PrestaShopTablePrefix;
  auto productService = std::make_shared<const ps::catalog::Service>(prestaDB, prefix);
  auto customerService = std::make_shared<const ps::customer::Service>(prestaDB, prefix);
  auto cartService = std::make_shared<const ps::cart::Service>(prestaDB, prefix);
  const ps::routes::Service routesService(prestaDB, prefix);
  auto sessionService = std::make_shared<const ps::session::Service>(prestaDB, prefix);

  auto productRule = sql::RunSync(routesService.LoadProductRoute(RequestContext::Background()));
  if (!productRule) return Fail(Wrap("load product route rule", productRule.error()));
  auto productRoute = std::make_shared<const ps::routes::ProductRoute>(std::move(*productRule));
  auto categoryRule = sql::RunSync(routesService.LoadCategoryRoute(RequestContext::Background()));
  if (!categoryRule) return Fail(Wrap("load category route rule", categoryRule.error()));
  auto categoryRoute = std::make_shared<const ps::routes::CategoryRoute>(std::move(*categoryRule));

  auto productHandler = http::handlers::NewProductHandler(
      productService, customerService, cartService,
      std::make_shared<const render::Engine>(render::New(*manifest)), cfg, categoryRoute);
  auto categoryHandler = http::handlers::NewCategoryHandler(
      productService, customerService, cartService,
      std::make_shared<const render::Engine>(render::New(*manifest)), cfg, productRoute);

  auto proxyOptions = http::proxy::ParseOptions({.trustedProxies = cfg.TrustedProxies,
                                                 .caFile = cfg.PrestaShopProxyCAFile,
                                                 .requestBuffer = cfg.ProxyRequestBuffer,
                                                 .responseBuffer = cfg.ProxyResponseBuffer,
                                                 .idleConns = cfg.ProxyIdleConns,
                                                 .idleTimeout = cfg.ProxyIdleTimeout});
  if (!proxyOptions) return Fail(Wrap("create reverse proxy", proxyOptions.error()));
  auto proxyHandler = http::proxy::New(cfg.PrestaShopProxyTarget, std::move(*proxyOptions));
  if (!proxyHandler) return Fail(Wrap("create reverse proxy", proxyHandler.error()));
  const web::Handler proxy = proxyHandler->AsHandler();

  web::App e;
  e.SetErrorHandler(mw::HTTPErrorHandler(logger));
  e.Use(mw::RequestID());
  e.Use(mw::AccessLog(logger));
  e.Use(mw::Recover(logger));
  e.Use(mw::Session(cfg, *cookieCodec, std::make_shared<const SessionInitializer>(sessionService),
                    std::make_shared<const CatalogLanguage>(productService),
                    std::make_shared<const RouteOwnership>(
                        ps::routes::CombineMatchers({productRoute, categoryRoute}))));

  e.GET("/dist*", web::StaticFiles("/dist", "web/dist"));
  e.GET("/healthz", http::handlers::Healthz());
  e.GET("/readyz", http::handlers::Readyz(appStore, prestaDB, cfg.PrestaShopProxyTarget));
  e.GET("/*",
        http::dispatch::PageDispatcher({MatchOf(productRoute), MatchOf(categoryRoute),
                                        ShowOf(productHandler), ShowOf(categoryHandler), proxy},
                                       logger));
  const web::Handler passThrough = http::dispatch::PassThrough(proxy, logger);
  for (const char* method :
       {"POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "CONNECT", "TRACE"}) {
    e.Add(method, "/*", passThrough);
  }

  web::ServerOptions opts;
  opts.addr = cfg.AppAddr;
  opts.headerTimeout = kHeaderTimeout;
  web::Server server(opts, e);

  SignalWatch signals;
  std::promise<Result<void>> shutdownResult;  // the queue of one result
  signals.Start([&] {
    shutdownResult.set_value(server.Shutdown(std::chrono::steady_clock::now() + kShutdownTimeout));
  });

  logger.Info("starting server",
              {{"addr", cfg.AppAddr}, {"proxy_target", cfg.PrestaShopProxyTarget}});
  Result<void> served = server.ListenAndServe();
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
  const storefront::log::Logger logger(1);
  storefront::log::SetDefault(logger);
  if (auto r = storefront::run(logger); !r) {
    logger.Error("fatal", {{"error", r.error()}});
    return 1;
  }
  return 0;
}
