/*
 * Runs a small web server with a single route on its own thread. Start builds the app and server,
 * launches the thread and blocks on a future until the server reports its port or ends. The
 * destructor shuts the server down and then joins the thread.
 */
#include "web/metrics_listener.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "web/app.hpp"
#include "web/server.hpp"

namespace storefront::web {

// Members are destroyed in reverse order, so server goes before app; thread must be joined by
// then, as destroying a joinable std::thread terminates the process.
struct MetricsListener::Impl {
  App app;
  std::unique_ptr<Server> server;
  std::thread thread;
  unsigned port = 0;
};

Result<std::unique_ptr<MetricsListener>> MetricsListener::Start(std::string addr,
                                                                const metrics::Registry& registry) {
  auto impl = std::make_unique<Impl>();
  impl->app.GET("/metrics", [&registry](Context& c) -> Task<Result<void>> {
    const std::string body = registry.Expose();
    c.ResponseHeaders().Set("Content-Type", metrics::kContentType);
    c.ResponseHeaders().Set("Content-Length", std::to_string(body.size()));
    if (auto r = co_await c.WriteHeader(200); !r) co_return r;
    co_return co_await c.Write(body);
  });

  // Shared by the onListen callback and the serving thread; whichever sets it first decides what
  // Start returns.
  auto bound = std::make_shared<std::promise<Result<unsigned>>>();
  ServerOptions opts;
  opts.addr = std::move(addr);
  opts.threads = 1;
  opts.headerTimeout = std::chrono::seconds(5);
  opts.onListen = [bound](unsigned port) { bound->set_value(port); };
  impl->server = std::make_unique<Server>(std::move(opts), impl->app);
  std::future<Result<unsigned>> ready = bound->get_future();

  // The serving thread takes no signals: they belong to the thread that waits for them.
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked before the thread starts and
  // the caller's mask is restored after.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  impl->thread = std::thread([server = impl->server.get(), bound] {
    pthread_setname_np(pthread_self(), "metrics");
    Result<void> served = server->ListenAndServe();
    // A bind failure returns before onListen.
    try {
      // After a successful bind the promise already holds the port, so this second set_value
      // throws and is swallowed.
      bound->set_value(served ? Fail("listen metrics: server ended") : Fail(served.error()));
    } catch (const std::future_error&) {
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  Result<unsigned> port = ready.get();
  if (!port) {
    // The thread uses the server that impl owns, so it must end before impl is released.
    impl->thread.join();
    return Fail(Wrap("listen metrics", port.error()));
  }
  impl->port = *port;
  return std::unique_ptr<MetricsListener>(new MetricsListener(std::move(impl)));
}

MetricsListener::MetricsListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsListener::~MetricsListener() {
  (void)impl_->server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  impl_->thread.join();
}

unsigned MetricsListener::Port() const { return impl_->port; }

}  // namespace storefront::web
