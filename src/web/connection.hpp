// Internal to the server: the state shared by its I/O threads, one thread's worker,
// one client connection, and the exchange of one request and its answer on it.
//
// A Connection holds what outlives a request: the socket, the read buffer, the write
// machinery, the background read watch and the close decision carried from one
// request to the next. Everything about one request and its answer lives in an
// Exchange made fresh for each request, so nothing is reset by hand between them.
// The code is split by concern: request_reader.cpp reads and frames requests,
// response_writer.cpp writes answers, connection.cpp runs the connection's life.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "core/mutex.hpp"
#include "core/request_context.hpp"
#include "web/app.hpp"
#include "web/context.hpp"
#include "web/server.hpp"

namespace storefront::web::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr size_t kReadSize = 16 * 1024;  // one socket read
// An unread request body up to this size is read and dropped to keep the connection;
// a lingering close reads and drops at most this much too.
inline constexpr std::uint64_t kDrainMax = 256 * 1024;

// The read buffer's allocator: blocks of the size a request head is first read into
// are kept per thread and reused, so the buffer a connection takes for each request
// (and drops while its handler runs and it idles) costs no trip to malloc and leaves
// no holes between longer-lived objects. Other sizes go to the heap.
struct ReadBlockAlloc {
  using value_type = char;
  static constexpr size_t kBlock = 2 * 1024;

  template <class U>
  struct rebind {
    static_assert(std::is_same_v<U, char>, "a buffer of bytes only");
    using other = ReadBlockAlloc;
  };
  char* allocate(size_t n);
  void deallocate(char* p, size_t n) noexcept;
  friend bool operator==(const ReadBlockAlloc&, const ReadBlockAlloc&) { return true; }
};

using ReadBuffer = beast::basic_flat_buffer<ReadBlockAlloc>;

// Shared by every I/O thread of one server.
struct ServerState {
  ServerState(const App& a, const ServerOptions& o) : app(a), opts(o) {}
  const App& app;
  const ServerOptions& opts;  // owned by the server, which outlives its connections

  std::atomic<bool> closing{false};  // shutdown started: no keep-alive, idle connections close
  std::atomic<int> active{0};        // connections not yet closed or handed over
  std::atomic<int> serving{0};       // requests whose handler runs or answer is not yet out
  // Guards the server's phase (server.cpp); cv tells of its changes, of an event loop
  // that ended and of the last connection gone while closing.
  Mutex mu;
  CondVar cv;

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

// Parses one request head into a Request and hands body bytes to a caller's buffer.
class RequestParser final : public beast::http::basic_parser<true> {
 public:
  RequestParser(Request& req, size_t maxFields) : req_(req), maxFields_(maxFields) {}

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
  const size_t maxFields_;
  size_t fields_ = 0;
  bool headerDone_ = false;
  int hostFields_ = 0;
  int teFields_ = 0;
  std::string te_;
  char* sink_ = nullptr;
  size_t cap_ = 0, len_ = 0;
  bool discard_ = false;
  std::uint64_t discarded_ = 0;
};

// How the body of an answer is delimited on the wire.
enum class Framing {
  Pending,     // not chosen yet: the head is held back with the first body bytes
  NoBody,      // HEAD, 1xx, 204, 304, a successful CONNECT
  Identity,    // Content-Length
  Chunked,     // HTTP/1.1 without a known length
  UntilClose,  // HTTP/1.0 without a known length: the close ends the body
};

// One request and its answer. Made when the first bytes of a request are there and
// dropped when the exchange has been recorded; every field starts in its initial
// state for each request.
struct Exchange {
  Exchange(size_t headerLimit, size_t maxFields, std::string heldStorage, Headers headerStorage);

  // ---- the request ----
  // The request as parsed; moved into ctx when a handler serves it.
  Request req;
  // Reads this request's head and then its body out of the connection's read buffer.
  RequestParser parser;
  // When the exchange began (its first bytes were there): the record's duration.
  Clock::time_point start = Clock::now();
  // Line breaks of the head seen so far while the head is incomplete, so that too
  // many fields are refused before the rest of the head arrives.
  size_t headScanned = 0, headLines = 0, headLineStart = 0;
  bool isHead = false;              // method HEAD: the answer has no body
  bool http10 = false;              // HTTP/1.0: no chunked answers, no 1xx answers
  bool keepAliveReq = true;         // the request allows keeping the connection
  bool upgradeReq = false;          // an upgrade or CONNECT: the socket may be handed over
  bool bodyDone = true;             // the request body has been read to its end
  bool bodyFailed = false;          // reading the request body failed; the framing is lost
  bool continueSent = false;        // "100 Continue" (or another 100) was sent
  std::uint64_t headDiscarded = 0;  // body bytes a handler wrote for HEAD, counted only

  // ---- serving ----
  bool served = false;                 // the head was read and the request handed on
  bool settled = true;                 // not counted among the server's requests being served
  bool running = false;                // a handler is serving it: a client leaving cancels it
  std::optional<CancelSource> cancel;  // that cancellation
  std::optional<Context> ctx;          // the handler's view; lives until the record

  // ---- the answer ----
  Framing framing = Framing::Pending;
  int status = 200;                       // the status of the head written
  bool headWritten = false;               // the handler gave the head (maybe held back)
  bool wireCommitted = false;             // bytes of the answer left for the socket
  bool answered = false;                  // something was answered: lingering close applies
  bool complete = false;                  // the whole answer reached the socket
  bool goneBeforeEnd = false;             // the client had left when the answer ended
  bool timedOut = false;                  // the request body stopped arriving within its limit
  bool handlerConnHeader = false;         // the handler set a Connection field itself
  bool handlerClose = false;              // ...and it says close
  bool closeAfter = false;                // the connection closes after this answer
  std::optional<std::uint64_t> declared;  // Content-Length of the answer
  std::uint64_t bodySent = 0;             // body bytes queued or sent, framing excluded
  // Body bytes held back with the head until it is clear whether they are all of it
  // (storage lent by the connection, so its capacity outlives the exchange).
  std::string held;
  // An answer the HTTP layer made itself (400, 417, 431, 500 ...), its request id and
  // that id's storage when the layer had to make one.
  bool layerAnswer = false;
  std::string_view requestID;
  std::string layerRequestID;
};

// Storage for an exchange, lent by the worker while a request is served.
using ExchangeSlot = std::optional<Exchange>;

// Storage an idle connection does not need, kept by its worker for the next request
// on the thread: an idle kept-alive connection holds no exchange and no answer
// buffers, and a request served on a warm thread allocates none of them. Bounded, so
// a burst leaves no lasting hoard behind.
struct SparePool {
  static constexpr size_t kMaxExchanges = 256;
  static constexpr size_t kMaxStrings = 768;
  static constexpr size_t kMaxStringCapacity = 64 * 1024;
  static constexpr size_t kMaxHeaders = 512;

  std::vector<std::unique_ptr<ExchangeSlot>> exchanges;
  std::vector<std::string> strings;
  std::vector<Headers> headers;  // field lists of requests and answers, emptied

  std::unique_ptr<ExchangeSlot> TakeExchange();
  void GiveExchange(std::unique_ptr<ExchangeSlot> slot);
  // Gives s an allocated buffer when it has none and one is spare.
  void TakeString(std::string& s);
  // Takes back the buffer of an empty string; s is left without one.
  void GiveString(std::string& s);
  Headers TakeHeaders();
  void GiveHeaders(Headers& h);
};

// One I/O thread: its event loop, acceptor and connections. Everything but the
// thread handle is touched only on that thread once serving started.
struct Worker {
  explicit Worker(ServerState& s) : state(s) {}
  ServerState& state;
  // Declared before the event loop: connections unregister while it is destroyed.
  std::unordered_set<Connection*> conns;
  std::vector<std::weak_ptr<HijackedSocket>> hijacked;
  SparePool spare;  // outlives the connections: they give their storage back to it
  asio::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;

  void CloseIdle();
  // Cancels every request and closes every socket, hijacked ones included.
  void CloseAll();
};

// The exchange in progress, in a slot of the worker's spare pool; the same interface
// as the optional it stands for.
class ExchangeRef {
 public:
  explicit ExchangeRef(SparePool& pool) : pool_(pool) {}
  ~ExchangeRef() { reset(); }
  ExchangeRef(const ExchangeRef&) = delete;
  ExchangeRef& operator=(const ExchangeRef&) = delete;

  template <class... Args>
  Exchange& emplace(Args&&... args) {
    reset();
    slot_ = pool_.TakeExchange();
    return slot_->emplace(std::forward<Args>(args)...);
  }
  void reset() {
    if (!slot_) return;
    slot_->reset();
    pool_.GiveExchange(std::move(slot_));
  }
  explicit operator bool() const { return slot_ != nullptr; }
  Exchange& operator*() const { return **slot_; }
  Exchange* operator->() const { return &**slot_; }

 private:
  SparePool& pool_;
  std::unique_ptr<ExchangeSlot> slot_;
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
  // Idle: waiting for a request. Head: reading one. Active: serving one. Closing:
  // the lingering close after the last answer.
  enum class Phase { Idle, Head, Active, Closing };

  const ServerOptions& Opts() const { return w_.state.opts; }

  // ---- lifecycle (connection.cpp) ----
  Task<void> ServeRequest();
  // Records the exchange and drops it, carrying the close decision to the loop.
  void EndExchange();
  // The exchange no longer counts as a request being served (its answer is out, or
  // it ended).
  void Settle();
  bool WillClose() const;
  Task<void> Close();
  // Waiting for a next request: the answer buffers go back to the worker meanwhile.
  void LendBuffers();
  void BorrowBuffers();

  // ---- reading requests (request_reader.cpp) ----
  // Waits for a request's first bytes by reading; false when the connection is to end.
  Task<bool> WaitForBytes(bool first);
  size_t IdleReadSize() const;  // the read size while waiting for a request
  // Reads and parses a request head; false when the connection is to end.
  Task<bool> ReadHead(bool first);
  // Whether the incomplete head in the buffer already has more fields than allowed.
  bool TooManyFieldsSoFar();
  void BuildRequest();
  Task<void> DrainBody();
  Task<Result<size_t>> ReadBodyInto(char* p, size_t cap, bool discard);
  void StartBackgroundRead();
  // Waits for the background watch to end; false when `until` passed first.
  Task<bool> WaitBackgroundRead(Clock::time_point until = Clock::time_point::max());

  // ---- writing answers (response_writer.cpp) ----
  Task<void> WriteSimpleAnswer(int status);
  // Closes the held-back head: framing and connection fields, the final blank line and
  // any body bytes held so far. final: the handler is done (the body length is known).
  void CommitHead(bool final);
  void AppendFramed(std::string& out, std::string_view data) const;
  bool BodyAllowed() const;
  Task<Result<void>> FinishResponse();
  // One gathered write of up to four pieces; a failure breaks the connection.
  // A flush of body bytes is carried out when the handler next waits or ends, so
  // that pieces written back to back leave together.
  Task<Result<void>> Send(std::string_view a, std::string_view b = {}, std::string_view c = {},
                          std::string_view d = {});
  void PostFlush();
  void StartDeferredFlush();
  void ContinueDeferredFlush(size_t offset);
  Task<void> AwaitWrites();

  Worker& w_;
  beast::tcp_stream stream_;
  ReadBuffer rbuf_;        // bytes read and not yet parsed, possibly the next request's
  std::string remote_;     // the peer's "ip:port"
  ExchangeRef ex_;         // the exchange in progress, if any
  std::string spareHeld_;  // the held-back body storage between exchanges
  Phase phase_ = Phase::Idle;
  bool counted_ = true;    // still counted among the server's active connections
  bool closed_ = false;    // Close ran
  bool hijacked_ = false;  // the socket was handed over
  bool aborted_ = false;   // closed at once (a truncated answer, or the shutdown deadline)
  // Carried from the last exchange to the loop.
  bool keepAlive_ = true;     // another request may follow
  bool lingerAfter_ = false;  // the last exchange answered: close by lingering

  // Background read watch: while a handler runs (and between requests) it notices a
  // client going away; the bytes it reads belong to the next request.
  asio::steady_timer bgSignal_;
  bool bgReading_ = false;
  bool peerClosed_ = false;

  // Socket writes: one at a time. out_ holds bytes ready for the socket; while the
  // head is held back it holds the head without its final fields. A deferred flush
  // moves out_ to sending_ while it runs.
  std::string out_;
  std::string sending_;
  asio::steady_timer sendSignal_;
  int sendWaiters_ = 0;
  bool writing_ = false, flushWanted_ = false, flushPosted_ = false;
  bool broken_ = false;  // a write failed: the connection is unusable
  std::string writeErr_;
};

// Serves a freshly accepted connection on the worker's thread until it closes.
void StartConnection(Worker& w, tcp::socket sock);

}  // namespace storefront::web::detail
