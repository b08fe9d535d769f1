/*
 * Serves on a background thread while the constructor waits for the port, handed over through a
 * promise; port 0 means the start failed. The serving thread writes serveResult_, so it is to be
 * read only after Shutdown() has joined that thread.
 */
#include "support/test_server.hpp"

#include <future>
#include <stdexcept>

namespace storefront::testing {

TestServer::TestServer(const web::App& app, web::ServerOptions opts) {
  opts.addr = "127.0.0.1:0";
  if (opts.threads == 0) opts.threads = 2;
  auto bound = std::make_shared<std::promise<unsigned>>();
  auto user = opts.onListen;
  opts.onListen = [bound, user](unsigned port) {
    if (user) user(port);
    bound->set_value(port);
  };
  server_ = std::make_unique<web::Server>(std::move(opts), app);
  auto ready = bound->get_future();
  thread_ = std::thread([this, bound] {
    serveResult_ = server_->ListenAndServe();
    // A bind failure returns before onListen: wake the constructor.
    try {
      // After a normal start the promise is already set, and the exception this second call throws
      // is swallowed.
      bound->set_value(0);
    } catch (const std::future_error&) {
    }
  });
  unsigned port = 0;
  if (ready.wait_for(std::chrono::seconds(10)) == std::future_status::ready) port = ready.get();
  if (port == 0) {
    (void)server_->Shutdown(std::chrono::steady_clock::now());
    // Destroying a joinable std::thread would terminate the program, so it is joined before the
    // throw.
    thread_.join();
    throw std::runtime_error("test server did not start");
  }
  port_ = port;
}

TestServer::~TestServer() { (void)Shutdown(std::chrono::seconds(2)); }

Result<void> TestServer::Shutdown(std::chrono::milliseconds deadline) {
  // Lets the destructor follow an explicit Shutdown(): the thread can be joined only once.
  if (stopped_) return {};
  stopped_ = true;
  auto r = server_->Shutdown(std::chrono::steady_clock::now() + deadline);
  thread_.join();
  return r;
}

}  // namespace storefront::testing
