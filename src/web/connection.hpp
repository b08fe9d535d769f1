// Internal to the server: the state shared by its I/O threads, one thread's worker
// and one client connection serving HTTP/1.1 requests through the Transport interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "web/app.hpp"
#include "web/context.hpp"

namespace storefront::web::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Shared by every I/O thread of one server.
struct ServerState {
  ServerState(const App& a, std::chrono::milliseconds timeout, size_t limit)
      : app(a), headerTimeout(timeout), headerLimit(limit) {}
  const App& app;
  const std::chrono::milliseconds headerTimeout;
  const size_t headerLimit;

  std::atomic<bool> closing{false};  // shutdown started: no keep-alive, idle connections close
  std::atomic<int> active{0};        // connections not yet closed or handed over
  std::mutex mu;
  std::condition_variable cv;

  void ConnectionOpened() { active.fetch_add(1); }
  void ConnectionGone();
};

class Connection;

// A socket handed over after an upgrade; the worker keeps a weak reference so a
// final stop can close it.
struct HijackedSocket {
  explicit HijackedSocket(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
};

// One I/O thread: its event loop, acceptor and connections. Everything but the
// thread handle is touched only on that thread once serving started.
struct Worker {
  explicit Worker(ServerState& s) : state(s) {}
  ServerState& state;
  // Declared before the event loop: connections unregister while it is destroyed.
  std::unordered_set<Connection*> conns;
  std::vector<std::weak_ptr<HijackedSocket>> hijacked;
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;

  void CloseIdle();
  // Cancels every request and closes every socket, hijacked ones included.
  void CloseAll();
};

// Parses one request head into a Request and hands body bytes to a caller's buffer.
class RequestParser final : public beast::http::basic_parser<true> {
 public:
  RequestParser(Request& req) : req_(req) {}

  // Where body bytes go during the next put(); discard drops them.
  void SetSink(char* p, size_t cap) {
    sink_ = p;
    cap_ = cap;
    len_ = 0;
    discard_ = false;
  }
  void SetDiscard() {
    sink_ = nullptr;
    cap_ = 0;
    len_ = 0;
    discard_ = true;
  }
  size_t SinkLen() const { return len_; }
  std::uint64_t Discarded() const { return discarded_; }

  bool expectContinue = false;  // "Expect: 100-continue"
  bool badExpect = false;       // another expectation
  bool connect = false;

 private:
  void on_request_impl(beast::http::verb method, beast::string_view methodStr,
                       beast::string_view target, int version, beast::error_code& ec) override;
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(beast::http::field name, beast::string_view nameStr, beast::string_view value,
                     beast::error_code& ec) override;
  void on_header_impl(beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  size_t on_body_impl(beast::string_view body, beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override;
  void on_finish_impl(beast::error_code&) override {}

  Request& req_;
  bool headerDone_ = false;
  int hostFields_ = 0;
  int teFields_ = 0;
  std::string te_;
  char* sink_ = nullptr;
  size_t cap_ = 0, len_ = 0;
  bool discard_ = false;
  std::uint64_t discarded_ = 0;
};

class Connection final : public Transport, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Worker& w, tcp::socket sock);
  ~Connection() override;

  Task<void> Run();
  // Closes the connection when it waits for a next request (shutdown).
  void CloseIfIdle();
  // Cancels the request in progress and closes the socket (shutdown deadline).
  void ForceClose();

  Task<Result<void>> WriteHead(int status, const Headers& headers) override;
  Task<Result<void>> WriteBody(std::string_view data) override;
  Task<Result<void>> Flush() override;
  Task<Result<void>> WriteInterim(int status, const Headers& headers) override;
  Task<Result<size_t>> ReadBody(std::span<char> buf) override;
  Result<std::unique_ptr<RawConn>> Hijack() override;
  void CloseConnection(bool abort) override;
  boost::asio::any_io_executor Executor() override { return stream_.get_executor(); }

 private:
  enum class Phase { Idle, Head, Active };
  enum class Framing { Pending, NoBody, Identity, Chunked, UntilClose };

  Task<bool> WaitForBytes(bool first);
  size_t IdleReadSize() const;  // the read size while waiting for a request
  // Reads and parses a request head; false when the connection is to end.
  Task<bool> ReadHead(bool first);
  Task<void> ServeRequest();
  Task<void> WriteSimpleAnswer(int status);
  void ResetResponse();
  void BuildRequest();
  // Closes the held-back head: framing and connection fields, the final blank line and
  // any body bytes held so far. final: the handler is done (the body length is known).
  void CommitHead(bool final);
  bool WillClose() const;
  void AppendFramed(std::string& out, std::string_view data) const;
  // One gathered write of up to four pieces; a failure breaks the connection.
  // A flush of body bytes is carried out when the handler next waits or ends, so
  // that pieces written back to back leave together.
  void PostFlush();
  void StartDeferredFlush();
  Task<void> AwaitWrites();
  Task<Result<void>> Send(std::string_view a, std::string_view b = {}, std::string_view c = {},
                          std::string_view d = {});
  bool BodyAllowed() const;
  Task<Result<void>> FinishResponse();
  Task<void> DrainBody();
  Task<Result<size_t>> ReadBodyInto(char* p, size_t cap, bool discard);
  void StartBackgroundRead();
  Task<void> WaitBackgroundRead();
  Task<void> Close();

  Worker& w_;
  beast::tcp_stream stream_;
  beast::flat_buffer rbuf_;
  asio::steady_timer bgSignal_;
  std::string remote_;
  Request req_;
  std::optional<RequestParser> parser_;
  Phase phase_ = Phase::Idle;
  CancelSource* cancel_ = nullptr;
  bool counted_ = true;
  bool closed_ = false;

  // Request state.
  bool isHead_ = false, http10_ = false, keepAliveReq_ = true, upgradeReq_ = false;
  bool bodyDone_ = true, continueSent_ = false, bodyFailed_ = false;
  bool bgReading_ = false, peerClosed_ = false, broken_ = false, hijacked_ = false;
  bool closeAfter_ = false, aborted_ = false, answered_ = false;

  // Response state. out_ holds bytes ready for the socket; while the head is held
  // back it holds the head without its final fields and held_ the raw body so far.
  Framing framing_ = Framing::Pending;
  bool headWritten_ = false, wireCommitted_ = false;
  bool handlerConnHeader_ = false, handlerClose_ = false;
  int status_ = 200;
  std::optional<std::uint64_t> declared_;
  std::uint64_t bodySent_ = 0;  // body bytes queued or sent, framing excluded
  std::uint64_t headDiscarded_ = 0;
  std::string out_, held_;
  std::string writeErr_;
  // Socket writes: one at a time. A deferred flush moves out_ to sending_ while it runs.
  asio::steady_timer sendSignal_;
  std::string sending_;
  int sendWaiters_ = 0;
  bool writing_ = false, flushWanted_ = false, flushPosted_ = false;
};

// Serves a freshly accepted connection on the worker's thread until it closes.
void StartConnection(Worker& w, tcp::socket sock);

}  // namespace storefront::web::detail
