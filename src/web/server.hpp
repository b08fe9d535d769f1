// The HTTP/1.1 server: one I/O thread per usable CPU, each with its own acceptor
// (SO_REUSEPORT) and event loop; keep-alive; a time limit on reading request heads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "web/app.hpp"

namespace storefront::web {

struct ServerOptions {
  std::string addr = ":8080";  // "host:port", ":port" for every address
  std::chrono::milliseconds headerTimeout{5000};
  size_t headerLimit = 1 << 20;  // beyond it: 431
  int threads = 0;               // 0: one per CPU the process may run on
  // Called once the address is bound, with the port (useful with port 0 in tests).
  std::function<void(unsigned port)> onListen;
};

// Returned by ListenAndServe after Shutdown.
const Error& ErrServerClosed();

class Server {
 public:
  Server(ServerOptions opts, const App& app);
  ~Server();
  // Binds, then serves until Shutdown has finished; returns ErrServerClosed then, with
  // the I/O threads joined. Bind failures return at once with the system's text
  // ("listen tcp :8080: bind: address already in use"). The event loops (and anything
  // bound to them) live until the Server is destroyed.
  Result<void> ListenAndServe();
  // Stops accepting, closes idle connections, waits for requests in progress until
  // deadline. Safe from any thread. Returns ErrServerClosed-free success, or the
  // deadline error ("context deadline exceeded") when requests outlive it.
  Result<void> Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace storefront::web
