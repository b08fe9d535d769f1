// Runs a web::Server over an App on 127.0.0.1 with an ephemeral port, in a
// background thread, for tests that speak real HTTP to it (see http_client.hpp).
//
//   web::App app; app.GET("/x", handler);
//   TestServer server(app);                  // listening once constructed
//   auto res = Fetch(server.Port(), "GET", "/x");
//   // destruction shuts the server down and joins its thread
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "web/app.hpp"
#include "web/server.hpp"

namespace storefront::testing {

class TestServer {
 public:
  // opts.addr is replaced by "127.0.0.1:0"; opts.threads defaults to 2 here. The app
  // must outlive the server. Throws std::runtime_error when the server cannot start.
  explicit TestServer(const web::App& app, web::ServerOptions opts = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned Port() const { return port_; }
  // Graceful shutdown with a deadline from now; waits until serving has ended.
  Result<void> Shutdown(std::chrono::milliseconds deadline = std::chrono::seconds(5));
  // What ListenAndServe returned (after Shutdown).
  const std::optional<Result<void>>& ServeResult() const { return serveResult_; }

 private:
  std::unique_ptr<web::Server> server_;
  std::thread thread_;
  unsigned port_ = 0;
  bool stopped_ = false;
  std::optional<Result<void>> serveResult_;
};

}  // namespace storefront::testing
