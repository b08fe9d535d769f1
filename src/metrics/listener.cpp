/*
 * Serves one registry over HTTP from a thread of its own. Start builds the server, launches the
 * thread and blocks on a shared promise until it holds either the bound port or the error, so a
 * bind failure comes back as Start's own result. The destructor shuts the server down and joins
 * the thread before Impl is freed.
 */
#include "metrics/listener.hpp"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "web/app.hpp"
#include "web/server.hpp"

namespace storefront::metrics {

// app is declared before server, which is built from it, and so is destroyed after it.
struct Listener::Impl {
  web::App app;
  std::unique_ptr<web::Server> server;
  std::thread thread;
  unsigned port = 0;
};

Result<std::unique_ptr<Listener>> Listener::Start(std::string addr, const Registry& registry) {
  auto impl = std::make_unique<Impl>();
  impl->app.GET("/metrics", [&registry](web::Context& c) -> web::Task<Result<void>> {
    // The whole body is built before the head is sent, so Content-Length is exact.
    const std::string body = registry.Expose();
    c.ResponseHeaders().Set("Content-Type", kContentType);
    c.ResponseHeaders().Set("Content-Length", std::to_string(body.size()));
    if (auto r = co_await c.WriteHeader(200); !r) co_return r;
    co_return co_await c.Write(body);
  });

  auto bound = std::make_shared<std::promise<Result<unsigned>>>();
  web::ServerOptions opts;
  opts.addr = std::move(addr);
  opts.threads = 1;
  opts.headerTimeout = std::chrono::seconds(5);
  opts.onListen = [bound](unsigned port) { bound->set_value(port); };
  impl->server = std::make_unique<web::Server>(std::move(opts), impl->app);
  std::future<Result<unsigned>> ready = bound->get_future();

  // The serving thread takes no signals: they belong to the thread that waits for them.
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so blocking before the creation leaves no moment in
  // which it could take a signal.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  impl->thread = std::thread([server = impl->server.get(), bound] {
    pthread_setname_np(pthread_self(), "metrics");
    Result<void> served = server->ListenAndServe();
    // A bind failure returns before onListen.
    try {
      // Once onListen has delivered the port, this second set_value throws and the catch drops it.
      bound->set_value(served ? Fail("listen metrics: server ended") : Fail(served.error()));
    } catch (const std::future_error&) {
    }
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  Result<unsigned> port = ready.get();
  if (!port) {
    // Destroying a thread that is still joinable would terminate the process.
    impl->thread.join();
    return Fail(Wrap("listen metrics", port.error()));
  }
  impl->port = *port;
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() {
  (void)impl_->server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  impl_->thread.join();
}

unsigned Listener::Port() const { return impl_->port; }

}  // namespace storefront::metrics
