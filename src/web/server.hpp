// The HTTP/1.1 server: one I/O thread per usable CPU, each with its own acceptor
// (SO_REUSEPORT) and event loop; keep-alive; time limits on request heads and bodies,
// idle connections and stalled writes; a record of every exchange for the access log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "web/app.hpp"
#include "web/context.hpp"

namespace storefront::web {

// One request/response exchange as it ended, for the access log. The views live only
// for the call.
struct ExchangeRecord {
  std::string_view requestID;  // the answer's "X-Request-Id" ("" when it has none)
  std::string_view method;
  std::string_view path;  // decoded, without the query
  // The status sent; 499 when the client left before the answer was complete, 500
  // when the server ended the exchange without sending a status.
  int status = 0;
  std::uint64_t bytes = 0;                         // body bytes sent, framing excluded
  std::chrono::steady_clock::duration duration{};  // from the request's first bytes
  std::string_view remoteAddr;
  const ExchangeNotes* notes = nullptr;  // what the application noted; never null
};

struct ServerOptions {
  std::string addr = ":8080";                        // "host:port", ":port" for every address
  std::chrono::milliseconds headerTimeout{5000};     // the whole request head
  std::chrono::milliseconds idleTimeout{75000};      // a kept-alive wait for the next request
  std::chrono::milliseconds bodyReadTimeout{60000};  // each read of a request body
  std::chrono::milliseconds sendTimeout{60000};      // a write that makes no progress
  size_t headerLimit = 1 << 20;                      // bytes of a request head; beyond it: 431
  size_t maxHeaderFields = 100;                      // fields of a request head; beyond it: 431
  int threads = 0;                                   // 0: one per CPU the process may run on
  // Called once per exchange on its I/O thread, after the answer went out or the
  // exchange failed (also for the answers the server makes itself: 400, 417, 431, 500).
  // Not called for a connection that closed before a request head was complete.
  std::function<void(const ExchangeRecord&)> onExchangeEnd = nullptr;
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
  // deadline, then closes what is still open. Safe from any thread. Succeeds unless a
  // request in progress had to be cut at the deadline: then the deadline error
  // ("context deadline exceeded"). Idle, lingering or half-read connections closed
  // at the deadline are no cut requests.
  Result<void> Shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace storefront::web
