// Connections to the shop: dialling (TCP, then TLS with SNI and certificate checks for
// https), and the keep-alive pool of each event loop. Private to the proxy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/error.hpp"
#include "core/task.hpp"
#include "http/proxy/rewrite.hpp"
#include "web/context.hpp"

namespace storefront::http::proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One connection to the shop, plain or TLS.
class Conn {
 public:
  explicit Conn(const asio::any_io_executor& ex) : sock_(ex) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  template <class MutableBuffer>
  auto ReadSome(const MutableBuffer& b) {
    return tls_ ? tls_->async_read_some(b, kAsTuple) : sock_.async_read_some(b, kAsTuple);
  }
  template <class ConstBuffers>
  auto Write(const ConstBuffers& b) {
    return tls_ ? asio::async_write(*tls_, b, kAsTuple) : asio::async_write(sock_, b, kAsTuple);
  }
  // Writes what a plain connection's socket takes at once, without waiting (a request
  // head usually fits), and returns how much that was: 0 for TLS, a full socket buffer
  // or a failure, which the Write of the rest then reports.
  size_t WriteNow(asio::const_buffer b) {
    if (tls_) return 0;
    boost::system::error_code ec;
    const size_t n = sock_.write_some(b, ec);
    return ec ? 0 : n;
  }
  // Ends pending operations with an error; the connection is unusable afterwards.
  void Cancel();
  void Close();
  // An idle connection is usable when the shop has neither closed it nor sent anything.
  bool Usable() const;

  asio::any_io_executor Executor() { return sock_.get_executor(); }

  // "host:port" as dialled, for error texts.
  const std::string& Peer() const { return peer_; }
  // True once the connection has carried an answer (it came from the pool).
  bool reused = false;

 private:
  friend Task<Result<std::unique_ptr<Conn>>> Dial(asio::any_io_executor, const Target&,
                                                  asio::ssl::context*);
  tcp::socket sock_;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls_;
  std::string peer_;
};

// Opens a new connection: resolves the host unless it is an address, connects within
// 30 s, and for https completes the TLS handshake (SNI, peer and host name verified)
// within 10 s. Error texts name the step: "dial tcp 127.0.0.1:9: connect: connection
// refused".
Task<Result<std::unique_ptr<Conn>>> Dial(asio::any_io_executor ex, const Target& t,
                                         asio::ssl::context* tls);

// How many idle connections a loop keeps for one target, and for how long.
struct PoolLimits {
  size_t maxIdle = 32;
  std::chrono::milliseconds idleTimeout{60'000};
};

// Per-request buffers, recycled by the event loop.
struct Scratch {
  // Answers start in a small buffer; one with a longer body moves to a large one.
  static constexpr size_t kBufSize = 16 * 1024;
  static constexpr size_t kLargeBuf = 64 * 1024;
  std::string head;             // the forwarded request head
  std::unique_ptr<char[]> buf;  // the shop's answer as it arrives
  size_t cap = 0;               // grows only for an oversized answer head
  std::unique_ptr<char[]> up;   // the request body (or the client side of a tunnel)
  std::string body;             // a request body read in full before the shop is asked
  std::string ahead;            // answer body read from the shop, not yet sent on
  std::string sending;          // answer body being written to the client
};

// A wait that must end by a deadline: while armed it is linked into its loop's list for
// its length, and when the deadline passes `expired` is set and the wait is ended: the
// connection's operations are cancelled, or the timer's wait. Lives in the exchange that
// waits.
struct WaitDeadline {
  WaitDeadline* prev = nullptr;
  WaitDeadline* next = nullptr;
  std::chrono::steady_clock::time_point at{};
  std::chrono::milliseconds length{};
  Conn* conn = nullptr;
  asio::steady_timer* timer = nullptr;
  bool armed = false;
  bool expired = false;
};

// The state of one event loop: idle connections per target, free buffers and spool
// blocks, the deadlines of its exchanges' waits. Only touched from the loop's own thread,
// so it takes no locks.
class LoopState : public std::enable_shared_from_this<LoopState> {
 public:
  LoopState() = default;
  ~LoopState();
  LoopState(const LoopState&) = delete;
  LoopState& operator=(const LoopState&) = delete;

  // An idle connection to the target, or null. With verify, one the shop has closed in
  // the meantime is skipped (a syscall; a request that can be retried does without).
  std::unique_ptr<Conn> Take(std::uint64_t target, bool verify);
  // Keeps c for reuse: at most limits.maxIdle per target (the least recently used one
  // closes), each closed after limits.idleTimeout or as soon as a sweep sees that the
  // shop closed it.
  void Put(std::uint64_t target, std::unique_ptr<Conn> c, const PoolLimits& limits);
  // Idle connections held for the target.
  size_t IdleCount(std::uint64_t target);
  std::unique_ptr<Scratch> TakeScratch();
  void PutScratch(std::unique_ptr<Scratch> s);
  // Spool blocks: a few free ones are kept for the next answers, the rest unmapped.
  char* TakeBlock();
  void PutBlock(char* b);
  // Starts d for a wait on c, or on t, of `length`; Disarm ends it (a no-op when it is
  // not armed). One timer serves every deadline of the loop: deadlines of one length are
  // armed in order, so the earliest of each length is the first of its list.
  void Arm(WaitDeadline& d, Conn& c, std::chrono::milliseconds length);
  void Arm(WaitDeadline& d, asio::steady_timer& t, std::chrono::milliseconds length);
  void Disarm(WaitDeadline& d);
  void Clear();

 private:
  struct DeadlineList {
    std::chrono::milliseconds length{};
    WaitDeadline* first = nullptr;
    WaitDeadline* last = nullptr;
  };
  DeadlineList& ListFor(std::chrono::milliseconds length);
  void Link(WaitDeadline& d, std::chrono::milliseconds length, const asio::any_io_executor& ex);
  void ArmTimer(std::chrono::steady_clock::time_point at);
  void Expire(std::uint64_t generation);

  struct Idle {
    std::unique_ptr<Conn> conn;
    std::chrono::steady_clock::time_point since;
  };
  struct Pool {
    std::uint64_t target = 0;
    std::vector<Idle> idle;  // most recently used last
    PoolLimits limits;
    std::unique_ptr<asio::steady_timer> sweep;  // armed while idle is not empty
    bool sweeping = false;
  };
  Pool& PoolFor(std::uint64_t target);
  void ArmSweep(Pool& p);
  void Sweep(std::uint64_t target);
  std::vector<Pool> pools_;
  std::vector<std::unique_ptr<Scratch>> scratch_;
  size_t spareBytes_ = 0;  // what the spare scratches hold
  std::vector<char*> blocks_;
  std::vector<DeadlineList> deadlines_;
  std::unique_ptr<asio::steady_timer> timer_;  // made with the first deadline
  std::chrono::steady_clock::time_point timerAt_ = std::chrono::steady_clock::time_point::max();
  std::uint64_t timerGeneration_ = 0;  // tells a stale expiry from the current one
};

// The state of the event loop behind ex; null once that loop is shutting down.
std::shared_ptr<LoopState> LoopStateFor(const asio::any_io_executor& ex);

// A leased Scratch that goes back to its loop.
class ScratchLease {
 public:
  explicit ScratchLease(std::shared_ptr<LoopState> st);
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() { return *s_; }
  Scratch* operator->() { return s_.get(); }

 private:
  std::shared_ptr<LoopState> st_;
  std::unique_ptr<Scratch> s_;
};

// The lower-case system text of an error ("connection refused").
std::string ErrorText(const boost::system::error_code& ec);

}  // namespace storefront::http::proxy
