// One forwarded exchange: the request to the shop (head and streamed body), the answer
// back to the client (interim answers, head, streamed body), or a tunnel after a switch
// of protocols.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/proxy/error_log.hpp"
#include "http/proxy/handler.hpp"
#include "http/proxy/impl.hpp"
#include "http/proxy/response_parser.hpp"
#include "http/proxy/spool.hpp"
#include "http/proxy/tunnel.hpp"
#include "http/proxy/upstream.hpp"
#include "metrics/families.hpp"

namespace storefront::http::proxy {

namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;

namespace {

// How long a request that expects "100 Continue" waits for the shop before its body is
// sent anyway.
constexpr std::chrono::seconds kExpectContinueTimeout{1};
// The answer head may grow the read buffer up to this size.
constexpr size_t kMaxHeadBuffer = (1 << 20) + 64 * 1024;
// How long a full read-ahead may wait for the client before the rest of the answer is
// held for it instead: a client that keeps up costs no copies, one that does not frees
// the shop connection this much later than at once.
constexpr std::chrono::milliseconds kPatience{50};

bool Idempotent(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE" || m == "PUT" || m == "DELETE";
}

bool IsEOF(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// Answers the shop streams (server-sent events, or marked unbuffered as nginx reads
// "X-Accel-Buffering") reach the client as they come, never held for it.
bool Streamed(const web::Headers& h) {
  if (web::EqualFold(TrimBlank(h.Get("X-Accel-Buffering")), "no")) return true;
  const std::string_view type = h.Get("Content-Type");
  return web::EqualFold(TrimBlank(type.substr(0, type.find(';'))), "text/event-stream");
}

class Exchange {
 public:
  Exchange(const Handler::Impl& im, web::Context& c, std::shared_ptr<LoopState> st, Scratch& s)
      : im_(im), c_(c), st_(std::move(st)), s_(s) {}
  ~Exchange() {
    if (st_) st_->Disarm(deadline_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Task<void> Run();

 private:
  // A failure before the shop answered: 502 (504 for a head that did not come in time)
  // with an empty body.
  Task<void> BadGateway(std::string_view reason, int status = 502);
  // The client's request body broke off or was malformed: 400 with an empty body.
  Task<void> BadRequest(std::string_view reason);
  // An empty answer with that status, or a cut connection when one already started.
  Task<void> AnswerEmpty(int status);
  // Sends the request and reads the head of the final answer (relaying interim ones).
  Task<Result<void>> Send();
  Task<Result<void>> Upload(bool headPending);
  // Reads the request body from the client into s_.body, up to the buffer size.
  Task<Result<void>> BufferBody();
  // Sends the head and the body read in full.
  Task<Result<void>> SendBuffered();
  // Reads until the head of one answer is parsed; interim answers are relayed and,
  // with stopAtInterim, returned after.
  Task<Result<void>> ReadHead(bool stopAtInterim);
  // Sends the answer on: its head, then its body, read from the shop ahead of a slow
  // client into a bounded buffer.
  Task<void> Deliver(int status);
  Task<void> ReadAhead(asio::steady_timer& dataReady, asio::steady_timer& spaceReady);
  Task<void> DrainToClient(int status, asio::steady_timer& dataReady,
                           asio::steady_timer& spaceReady);
  // Parses the buffered answer bytes, appending body pieces to s_.ahead or the spool.
  Result<void> Consume(bool toSpool = false);
  // Room in the spool for the next read, which starts it.
  bool SpoolRoom(size_t n);
  bool SpoolEmpty() const { return !spool_ || spool_->Empty(); }
  // Whether the answer may be held for a slow client, asked once the read-ahead is full
  // (so that answers that fit it never look at their fields for it).
  bool Spoolable();
  // Once the reader is done and the rest waits in the spool: the read-ahead's buffers
  // are not needed again for this answer.
  void FreeReadAhead();
  // The wait on the shop in progress must end within `length` (zero: no limit).
  void ArmDeadline(std::chrono::milliseconds length);
  void DisarmDeadline();
  bool DeadlinePassed(const boost::system::error_code& ec) const {
    return deadline_.expired && ec == asio::error::operation_aborted;
  }
  Task<void> SwitchProtocols();
  void StartParser();
  void DropShopHeaders();
  Result<void> WriteFailure(std::string_view what, const boost::system::error_code& ec) const;
  // Ends a body copy that failed: the answer stays short and the client connection closes.
  void Abort(std::optional<std::string> reason);
  void Release();
  // Moves the unparsed bytes to the front of the buffer, to make room for a read.
  void CompactBuffer();
  void MarkSent();
  void MarkAnswered();

  const Handler::Impl& im_;
  web::Context& c_;
  std::shared_ptr<LoopState> st_;
  Scratch& s_;
  std::unique_ptr<Conn> conn_;
  RequestHead rh_;
  std::optional<ResponseParser> parser_;
  web::Headers interim_;
  size_t shopHeadersFrom_ = 0;  // response headers from here on came from the shop
  size_t rd_ = 0, wr_ = 0;      // unparsed bytes of the answer: s_.buf[rd_, wr_)
  bool gotAnswerBytes_ = false;
  bool bodyTouched_ = false;  // request body bytes were taken from the client
  bool bodySent_ = false;     // the request body went to the shop completely
  bool headSent_ = false;     // bytes of this request went to the shop
  std::chrono::steady_clock::time_point
      sentAt_{};             // when they first did: the shop's time to first byte starts
  bool bodyFailed_ = false;  // reading the request body from the client failed
  bool clientGone_ = false;
  bool buffering_ = false;                 // the request body is read before the shop is asked
  bool bodyComplete_ = false;              // ... and it was read in full
  bool readerDone_ = false;                // the answer's body was read from the shop (or failed)
  bool writerFailed_ = false;              // writing the answer to the client failed
  std::optional<std::string> shopFailed_;  // why reading the answer's body failed
  WaitDeadline deadline_;                  // of the wait on the shop in progress
  bool headTimedOut_ = false;              // the answer's head did not come in time
  std::int8_t spoolable_ = -1;             // the answer may be held for a slow client (-1: unknown)
  bool behind_ = false;                    // ... and its client has fallen behind
  bool readAheadFreed_ = false;
  std::optional<Spool> spool_;  // made when the read-ahead first overflows
};

void Exchange::ArmDeadline(std::chrono::milliseconds length) {
  if (st_ && conn_ && length.count() > 0) st_->Arm(deadline_, *conn_, length);
}

void Exchange::DisarmDeadline() {
  if (st_) st_->Disarm(deadline_);
}

void Exchange::MarkSent() {
  if (!headSent_) sentAt_ = std::chrono::steady_clock::now();
  headSent_ = true;
}

// The first bytes of the shop's answer: its time to first byte, for the access record
// and the metrics.
void Exchange::MarkAnswered() {
  if (gotAnswerBytes_) return;
  gotAnswerBytes_ = true;
  if (!headSent_) return;
  const auto ttfb = std::chrono::steady_clock::now() - sentAt_;
  metrics::ProxyFirstByte(ttfb);
  c_.Notes().SetInt("upstream_ttfb_ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(ttfb).count());
}

void Exchange::CompactBuffer() {
  if (rd_ == wr_) {
    rd_ = wr_ = 0;
  } else if (rd_ > 0) {
    std::memmove(s_.buf.get(), s_.buf.get() + rd_, wr_ - rd_);
    wr_ -= rd_;
    rd_ = 0;
  }
}

void Exchange::StartParser() {
  interim_ = web::Headers();
  parser_.emplace(c_.ResponseHeaders(), interim_);
  if (c_.Req().method == "HEAD") parser_->skip(true);
}

// Removes the shop's fields from the response headers (a failed or refused answer).
void Exchange::DropShopHeaders() {
  web::Headers& h = c_.ResponseHeaders();
  if (h.size() <= shopHeadersFrom_) return;
  web::Headers kept;
  size_t i = 0;
  for (const auto& [k, v] : h) {
    if (i++ >= shopHeadersFrom_) break;
    kept.Add(k, v);
  }
  h = std::move(kept);
}

Result<void> Exchange::WriteFailure(std::string_view what,
                                    const boost::system::error_code& ec) const {
  return Fail(fmt::format("{} tcp {}: {}", what, conn_ ? conn_->Peer() : im_.target.hostPort,
                          ErrorText(ec)));
}

Task<void> Exchange::BadGateway(std::string_view reason, int status) {
  LogProxyError(reason);
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  // A request body left unread must not be taken for the next request.
  if (rh_.framing != BodyFraming::kNone && !bodySent_ && !bodyComplete_) {
    c_.CloseConnection(false);
  }
  co_await AnswerEmpty(status);
}

Task<void> Exchange::AnswerEmpty(int status) {
  // Once the shop's answer has started, the client can only learn of the failure by
  // the connection closing.
  if (c_.Committed()) {
    c_.CloseConnection(true);
    co_return;
  }
  DropShopHeaders();
  c_.ResponseHeaders().Set("Content-Length", "0");
  auto w = co_await c_.WriteHeader(status);
  if (!w) c_.CloseConnection(true);
}

Task<void> Exchange::BadRequest(std::string_view reason) {
  LogProxyError(reason);
  if (conn_) {
    // A shop connection that saw part of the request cannot carry another one.
    if (!headSent_ && st_) {
      st_->Put(im_.id, std::move(conn_), im_.pool);
    } else {
      conn_->Close();
      conn_.reset();
    }
  }
  // Where the client's body ends is unknown: its connection closes after the answer.
  c_.CloseConnection(false);
  co_await AnswerEmpty(400);
}

void Exchange::Abort(std::optional<std::string> reason) {
  if (reason) LogProxyError(*reason);
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  c_.CloseConnection(true);
}

void Exchange::Release() {
  if (!conn_) return;
  const bool reusable = parser_ && parser_->is_done() && parser_->keep_alive() && rd_ == wr_ &&
                        (rh_.framing == BodyFraming::kNone || bodySent_) && !clientGone_ &&
                        rh_.upgrade.empty() && st_;
  if (reusable) {
    st_->Put(im_.id, std::move(conn_), im_.pool);
  } else {
    conn_->Close();
    conn_.reset();
  }
}

Task<void> Exchange::Run() {
  if (im_.target.unusable) {
    co_await BadGateway(*im_.target.unusable);
    co_return;
  }
  // A body up to the buffer size is read in full before a shop connection is taken, so
  // a slow upload costs the shop nothing. A sized body with "Expect: 100-continue" gets
  // its "100 Continue" from us; a chunked one of unknown size still lets the shop decide.
  const web::Request& req = c_.Req();
  const size_t limit = im_.opts.requestBuffer;
  if (req.contentLength && *req.contentLength > 0 && !req.chunked) {
    buffering_ = *req.contentLength <= limit;
  } else if (req.chunked) {
    buffering_ = limit > 0 && !web::EqualFold(TrimBlank(req.headers.Get("Expect")), "100-continue");
  }
  auto head = BuildRequestHead(im_.target, req, s_.head,
                               HeadOptions{.trusted = &im_.opts.trusted,
                                           .dropExpect = buffering_,
                                           .host = im_.opts.host});
  if (!head) {
    co_await BadGateway(head.error().Message());
    co_return;
  }
  rh_ = *head;
  shopHeadersFrom_ = c_.ResponseHeaders().size();
  // A client that goes away ends whatever waits on the shop.
  auto onCancel = c_.Ctx().OnCancel([this] {
    clientGone_ = true;
    if (conn_) conn_->Cancel();
  });

  if (buffering_) {
    if (auto b = co_await BufferBody(); !b) {
      co_await BadRequest(b.error().Message());
      co_return;
    }
  }

  const bool replayable =
      Idempotent(c_.Req().method) && (rh_.framing == BodyFraming::kNone || bodyComplete_);
  for (int attempt = 0;; ++attempt) {
    if (attempt == 0 && st_) conn_ = st_->Take(im_.id, !replayable);
    if (!conn_) {
      auto d = co_await Dial(c_.Executor(), im_.target, im_.tls.get());
      if (!d) {
        co_await BadGateway(d.error().Message());
        co_return;
      }
      conn_ = std::move(*d);
    }
    if (clientGone_) {
      Abort(std::nullopt);
      co_return;
    }
    auto sent = co_await Send();
    if (sent) break;
    if (bodyFailed_) {
      co_await BadRequest(sent.error().Message());
      co_return;
    }
    if (headTimedOut_) {
      co_await BadGateway(sent.error().Message(), 504);
      co_return;
    }
    // A pooled connection the shop had already closed: once more on a new one.
    const bool retry =
        attempt == 0 && conn_ && conn_->reused && replayable && !gotAnswerBytes_ && !clientGone_;
    if (!retry) {
      co_await BadGateway(sent.error().Message());
      co_return;
    }
    conn_->Close();
    conn_.reset();
    rd_ = wr_ = 0;
    DropShopHeaders();
  }

  const int status = parser_->status;
  if (status == 101) {
    co_await SwitchProtocols();
    co_return;
  }
  // Fields named by the shop's "Connection" are hop-by-hop as well.
  if (ConnectionNamed named; named.AddList(parser_->connection), !named.Empty()) {
    web::Headers& h = c_.ResponseHeaders();
    web::Headers kept;
    size_t i = 0;
    for (const auto& [k, v] : h) {
      if (i++ < shopHeadersFrom_ || !named.Contains(k)) kept.Add(k, v);
    }
    h = std::move(kept);
  }
  // The shop answered before it had the whole request body: that body is not read on.
  if (rh_.framing != BodyFraming::kNone && !bodySent_ && !bodyComplete_) {
    c_.CloseConnection(false);
  }
  co_await Deliver(status);
}

Task<Result<void>> Exchange::Send() {
  StartParser();
  gotAnswerBytes_ = false;
  if (bodyComplete_) co_return co_await SendBuffered();
  if (rh_.framing == BodyFraming::kNone) {
    MarkSent();
    // Usually the socket takes the whole head at once and nothing waits.
    const size_t now = conn_->WriteNow(asio::buffer(s_.head));
    if (now < s_.head.size()) {
      auto [ec, n] =
          co_await conn_->Write(asio::buffer(s_.head.data() + now, s_.head.size() - now));
      if (ec) co_return WriteFailure("write", ec);
    }
    co_return co_await ReadHead(false);
  }
  if (rh_.expectContinue) {
    MarkSent();
    auto [ec, n] = co_await conn_->Write(asio::buffer(s_.head));
    if (ec) co_return WriteFailure("write", ec);
    // Waits for "100 Continue" (relayed to the client) or a final answer, which ends the
    // exchange without the body; the body goes anyway when the shop stays silent.
    asio::steady_timer timer(c_.Executor(), kExpectContinueTimeout);
    auto woke = co_await (ReadHead(true) || timer.async_wait(kAsTuple));
    if (woke.index() == 0) {
      auto r = std::get<0>(std::move(woke));
      if (!r) co_return r;
      if (parser_->is_header_done()) co_return Result<void>{};
    }
    if (clientGone_) co_return Fail("context canceled");
    auto up = co_await Upload(false);
    if (!up) co_return up;
  } else {
    auto up = co_await Upload(true);
    if (!up) {
      // The shop may have answered early and closed: take its answer when there is one.
      // Not after a broken client body: the shop still waits for the rest of it.
      if (bodyTouched_ && !clientGone_ && !bodyFailed_) {
        auto r = co_await ReadHead(false);
        if (r) co_return r;
      }
      co_return up;
    }
  }
  co_return co_await ReadHead(false);
}

Task<Result<void>> Exchange::Upload(bool headPending) {
  const bool chunked = rh_.framing == BodyFraming::kChunked;
  const std::uint64_t want = chunked ? 0 : *c_.Req().contentLength;
  if (!chunked && want == 0) {
    if (headPending) {
      MarkSent();
      auto [ec, w] = co_await conn_->Write(asio::buffer(s_.head));
      if (ec) co_return WriteFailure("write", ec);
    }
    bodySent_ = true;
    co_return Result<void>{};
  }
  if (!s_.up) s_.up = std::make_unique_for_overwrite<char[]>(Scratch::kBufSize);
  std::uint64_t sent = 0;
  if (!s_.body.empty()) {
    // The part of a chunked body read ahead before it outgrew the buffer: one chunk.
    char size[24];
    auto r = std::to_chars(size, size + sizeof size - 2, s_.body.size(), 16);
    *r.ptr++ = '\r';
    *r.ptr++ = '\n';
    const std::array<asio::const_buffer, 4> bufs{
        headPending ? asio::buffer(s_.head) : asio::const_buffer(),
        asio::buffer(size, static_cast<size_t>(r.ptr - size)), asio::buffer(s_.body),
        asio::buffer("\r\n", 2)};
    headPending = false;
    MarkSent();
    auto [ec, w] = co_await conn_->Write(bufs);
    if (ec) co_return WriteFailure("write", ec);
  }
  for (;;) {
    auto n = co_await c_.ReadBody(std::span<char>(s_.up.get(), Scratch::kBufSize));
    if (!n || (*n == 0 && !chunked)) {
      bodyFailed_ = true;
      co_return Fail("read request body: " +
                     (n ? std::string("unexpected EOF") : n.error().Message()));
    }
    bodyTouched_ = true;
    // Chunked: each piece becomes one chunk, the end the last chunk.
    char size[24];
    size_t sizeLen = 0;
    std::string_view tail;
    if (chunked) {
      if (*n > 0) {
        auto r = std::to_chars(size, size + sizeof size - 2, *n, 16);
        *r.ptr++ = '\r';
        *r.ptr++ = '\n';
        sizeLen = static_cast<size_t>(r.ptr - size);
      }
      tail = *n == 0 ? std::string_view("0\r\n\r\n") : std::string_view("\r\n");
    }
    const std::array<asio::const_buffer, 4> bufs{
        headPending ? asio::buffer(s_.head) : asio::const_buffer(), asio::buffer(size, sizeLen),
        asio::buffer(s_.up.get(), *n), asio::buffer(tail)};
    headPending = false;
    MarkSent();
    auto [ec, w] = co_await conn_->Write(bufs);
    if (ec) co_return WriteFailure("write", ec);
    sent += *n;
    if (chunked ? *n == 0 : sent >= want) break;
  }
  bodySent_ = true;
  co_return Result<void>{};
}

Task<Result<void>> Exchange::BufferBody() {
  const web::Request& req = c_.Req();
  const bool chunked = rh_.framing == BodyFraming::kChunked;
  const size_t limit = im_.opts.requestBuffer;
  const size_t want = chunked ? limit : static_cast<size_t>(*req.contentLength);
  std::string& body = s_.body;
  body.clear();
  if (!chunked) body.reserve(want);
  while (body.size() < want) {
    const size_t have = body.size();
    const size_t step = std::min(want - have, Scratch::kBufSize);
    body.resize(have + step);
    auto n = co_await c_.ReadBody(std::span<char>(body.data() + have, step));
    body.resize(have + (n ? *n : 0));
    if (!n || (*n == 0 && !chunked)) {
      bodyFailed_ = true;
      co_return Fail("read request body: " +
                     (n ? std::string("unexpected EOF") : n.error().Message()));
    }
    bodyTouched_ = true;
    if (*n == 0) {  // the end of a chunked body
      bodyComplete_ = true;
      co_return Result<void>{};
    }
  }
  // A sized body is complete here; a chunked one that filled the buffer streams on.
  bodyComplete_ = !chunked;
  co_return Result<void>{};
}

Task<Result<void>> Exchange::SendBuffered() {
  const bool chunked = rh_.framing == BodyFraming::kChunked;
  char size[24];
  size_t sizeLen = 0;
  std::string_view tail;
  if (chunked && !s_.body.empty()) {
    auto r = std::to_chars(size, size + sizeof size - 2, s_.body.size(), 16);
    *r.ptr++ = '\r';
    *r.ptr++ = '\n';
    sizeLen = static_cast<size_t>(r.ptr - size);
    tail = "\r\n0\r\n\r\n";
  } else if (chunked) {
    tail = "0\r\n\r\n";
  }
  const std::array<asio::const_buffer, 4> bufs{asio::buffer(s_.head), asio::buffer(size, sizeLen),
                                               asio::buffer(s_.body), asio::buffer(tail)};
  MarkSent();
  auto [ec, w] = co_await conn_->Write(bufs);
  if (ec) {
    // The shop may have answered early and closed: take its answer when there is one.
    const Result<void> failed = WriteFailure("write", ec);
    if (!clientGone_) {
      if (auto r = co_await ReadHead(false); r) co_return r;
    }
    co_return failed;
  }
  bodySent_ = true;
  co_return co_await ReadHead(false);
}

Task<Result<void>> Exchange::ReadHead(bool stopAtInterim) {
  // The head must come within the header timeout once the shop has the request.
  struct Disarm {
    Exchange& ex;
    ~Disarm() { ex.DisarmDeadline(); }
  } disarm{*this};
  ArmDeadline(im_.opts.headerTimeout);
  for (;;) {
    // Parse what is buffered.
    while (rd_ < wr_ && !parser_->is_header_done()) {
      beast::error_code ec;
      const size_t used = parser_->put(asio::buffer(s_.buf.get() + rd_, wr_ - rd_), ec);
      rd_ += used;
      if (ec == beast::http::error::need_more) break;
      if (ec) {
        co_return Fail(
            fmt::format("malformed HTTP response from {}: {}", conn_->Peer(), ErrorText(ec)));
      }
    }
    if (parser_->is_header_done()) {
      const int status = parser_->status;
      if (status / 100 != 1 || status == 101) co_return Result<void>{};
      // An interim answer (100 Continue, 103 Early Hints): relayed to HTTP/1.1 clients.
      if (c_.Req().version >= 11) {
        auto w = co_await c_.WriteInterim(status, interim_);
        if (!w) clientGone_ = true;
      }
      StartParser();
      if (stopAtInterim) co_return Result<void>{};
      continue;
    }
    // Need more bytes: make room, then read.
    CompactBuffer();
    if (wr_ == s_.cap) {
      if (s_.cap >= kMaxHeadBuffer) {
        co_return Fail(
            fmt::format("malformed HTTP response from {}: header too large", conn_->Peer()));
      }
      auto bigger = std::make_unique_for_overwrite<char[]>(s_.cap * 2);
      std::memcpy(bigger.get(), s_.buf.get(), wr_);
      s_.buf = std::move(bigger);
      s_.cap *= 2;
    }
    auto [ec, n] = co_await conn_->ReadSome(asio::buffer(s_.buf.get() + wr_, s_.cap - wr_));
    if (clientGone_) co_return Fail("context canceled");
    if (ec) {
      if (DeadlinePassed(ec)) {
        headTimedOut_ = true;
        co_return Fail(fmt::format("timeout awaiting response headers from {}", conn_->Peer()));
      }
      if (IsEOF(ec) && !gotAnswerBytes_ && rd_ == wr_) co_return Fail("EOF");
      if (IsEOF(ec)) {
        co_return Fail(
            fmt::format("malformed HTTP response from {}: unexpected EOF", conn_->Peer()));
      }
      co_return Fail(fmt::format("read tcp {}: {}", conn_->Peer(), ErrorText(ec)));
    }
    MarkAnswered();
    wr_ += n;
  }
}

Result<void> Exchange::Consume(bool toSpool) {
  while (rd_ < wr_ && !parser_->is_done()) {
    beast::error_code ec;
    parser_->piece = {};
    const size_t used = parser_->put(asio::buffer(s_.buf.get() + rd_, wr_ - rd_), ec);
    rd_ += used;
    if (ec == beast::http::error::need_more) break;
    if (ec) {
      return Fail(fmt::format("read response body from {}: {}", conn_->Peer(), ErrorText(ec)));
    }
    if (toSpool) {
      spool_->Append(parser_->piece);
    } else {
      s_.ahead.append(parser_->piece);
    }
  }
  return {};
}

bool Exchange::Spoolable() {
  if (spoolable_ < 0) {
    const bool memory = std::min(im_.opts.bufferMemory, im_.opts.bufferTotal) >= kSpoolBlock;
    spoolable_ = (memory || im_.opts.tempMax > 0) && !Streamed(c_.ResponseHeaders());
  }
  return spoolable_ > 0;
}

bool Exchange::SpoolRoom(size_t n) {
  if (!spool_) {
    spool_.emplace(SpoolLimits{.memory = im_.opts.bufferMemory,
                               .fileMax = im_.opts.tempMax,
                               .tempDir = &im_.tempDir,
                               .budget = &im_.budget,
                               .loop = st_.get()});
  }
  // Spilling starts: the full read-ahead goes first, so that what waits for a slow
  // client beyond the bytes being written is within the spool's bounds.
  if (spool_->Empty() && !s_.ahead.empty() && spool_->Reserve(n + s_.ahead.size())) {
    spool_->Append(s_.ahead);
    im_.budget.Freed(s_.ahead.capacity());
    std::string().swap(s_.ahead);
    return true;
  }
  return spool_->Reserve(n);
}

void Exchange::FreeReadAhead() {
  if (readAheadFreed_) return;
  readAheadFreed_ = true;
  im_.budget.Freed(s_.ahead.capacity() + s_.sending.capacity());
  std::string().swap(s_.ahead);
  std::string().swap(s_.sending);
}

Task<void> Exchange::Deliver(int status) {
  s_.ahead.clear();
  if (auto r = Consume(); !r) {
    Abort(r.error().Message());
    co_return;
  }
  if (parser_->is_done()) {
    // The whole answer came with its head: the shop connection is free before the
    // client has read a byte.
    Release();
    if (auto w = co_await c_.WriteHeader(status); !w) {
      Abort(std::nullopt);
      co_return;
    }
    if (!s_.ahead.empty()) {
      if (auto w = co_await c_.Write(s_.ahead); !w) Abort(std::nullopt);
    }
    co_return;
  }
  asio::steady_timer dataReady(c_.Executor()), spaceReady(c_.Executor());
  co_await (ReadAhead(dataReady, spaceReady) && DrainToClient(status, dataReady, spaceReady));
  if (writerFailed_ || clientGone_) {
    Abort(std::nullopt);
  } else if (shopFailed_) {
    Abort(*shopFailed_);
  }
}

namespace {

// One waiter per timer: it waits until the other side cancels the wait.
Task<void> WaitFor(asio::steady_timer& t) {
  t.expires_at(asio::steady_timer::time_point::max());
  co_await t.async_wait(kAsTuple);
}

}  // namespace

Task<void> Exchange::ReadAhead(asio::steady_timer& dataReady, asio::steady_timer& spaceReady) {
  const size_t limit = std::max<size_t>(im_.opts.responseBuffer, 1);
  while (!parser_->is_done()) {
    CompactBuffer();
    // More than one read: a body worth reading in large pieces.
    if (s_.cap < Scratch::kLargeBuf) {
      auto large = std::make_unique_for_overwrite<char[]>(Scratch::kLargeBuf);
      std::memcpy(large.get(), s_.buf.get(), wr_);
      s_.buf = std::move(large);
      s_.cap = Scratch::kLargeBuf;
    }
    // This read's body goes to the read-ahead while it has room and nothing waits in the
    // spool, else to the spool while that has room; else the client must take some first.
    // A read parses at most a buffer's worth of body.
    bool toSpool = false;
    for (;;) {
      if (writerFailed_ || clientGone_) break;
      if (SpoolEmpty() && s_.ahead.size() < limit) break;
      const bool spoolable = Spoolable();
      if (spoolable && behind_ && SpoolRoom(s_.cap)) {
        toSpool = true;
        break;
      }
      // A client that keeps up empties the read-ahead soon; one that stays behind for
      // kPatience gets the rest of the answer held for it.
      if (spoolable && !behind_ && st_) {
        st_->Arm(deadline_, spaceReady, kPatience);
        co_await WaitFor(spaceReady);
        st_->Disarm(deadline_);
        behind_ = deadline_.expired;
        continue;
      }
      co_await WaitFor(spaceReady);
    }
    if (writerFailed_ || clientGone_) break;
    ArmDeadline(im_.opts.readTimeout);
    auto [ec, n] = co_await conn_->ReadSome(asio::buffer(s_.buf.get() + wr_, s_.cap - wr_));
    DisarmDeadline();
    if (clientGone_ || writerFailed_) break;
    if (ec && IsEOF(ec)) {
      beast::error_code pec;
      parser_->put_eof(pec);
      if (!pec) break;  // an answer that ends with the connection
      shopFailed_ = fmt::format("read response body from {}: unexpected EOF", conn_->Peer());
      break;
    }
    if (ec) {
      shopFailed_ = fmt::format("read response body from {}: {}", conn_->Peer(),
                                DeadlinePassed(ec) ? "timeout" : ErrorText(ec));
      break;
    }
    wr_ += n;
    if (auto r = Consume(toSpool); !r) {
      shopFailed_ = r.error().Message();
      break;
    }
    dataReady.cancel();
  }
  // Back to the pool as soon as the answer is read, however slowly the client takes it.
  if (parser_->is_done() && !shopFailed_) {
    Release();
  } else if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  readerDone_ = true;
  if (spool_) {
    spool_->Trim();
    // The rest waits for a slow client: the large read buffer is not needed again.
    if (!spool_->Empty()) {
      im_.budget.Freed(s_.cap);
      s_.buf.reset();
      s_.cap = 0;
      rd_ = wr_ = 0;
    }
  }
  dataReady.cancel();
}

Task<void> Exchange::DrainToClient(int status, asio::steady_timer& dataReady,
                                   asio::steady_timer& spaceReady) {
  auto fail = [&] {
    writerFailed_ = true;
    clientGone_ = true;
    if (conn_) conn_->Cancel();
    spaceReady.cancel();
  };
  if (auto w = co_await c_.WriteHeader(status); !w) {
    fail();
    co_return;
  }
  bool unflushed = false;
  for (;;) {
    while (s_.ahead.empty() && SpoolEmpty() && !readerDone_ && !clientGone_) {
      // Nothing more yet: let the client have what it got before waiting on the shop.
      if (unflushed) {
        unflushed = false;
        if (auto f = co_await c_.Flush(); !f) {
          fail();
          co_return;
        }
        continue;
      }
      co_await WaitFor(dataReady);
    }
    if (clientGone_) {
      fail();
      co_return;
    }
    if (!s_.ahead.empty()) {
      // The read-ahead holds the oldest bytes: the spool only fills once it is full.
      std::swap(s_.ahead, s_.sending);
      s_.ahead.clear();
      spaceReady.cancel();
      if (auto w = co_await c_.Write(s_.sending); !w) {
        fail();
        co_return;
      }
    } else if (!SpoolEmpty()) {
      if (readerDone_) FreeReadAhead();
      // File bytes go through the small buffer: a slow client holds little memory.
      if (!s_.up) s_.up = std::make_unique_for_overwrite<char[]>(Scratch::kBufSize);
      auto piece = spool_->Front(std::span<char>(s_.up.get(), Scratch::kBufSize));
      if (!piece) {
        LogProxyError(piece.error().Message());
        fail();
        co_return;
      }
      if (auto w = co_await c_.Write(*piece); !w) {
        fail();
        co_return;
      }
      spool_->Pop(piece->size());
      spaceReady.cancel();
    } else {
      co_return;  // the reader is done
    }
    unflushed = true;
  }
}

Task<void> Exchange::SwitchProtocols() {
  const std::string_view got = c_.ResponseHeaders().Get("Upgrade");
  if (rh_.upgrade.empty() || !web::EqualFold(got, rh_.upgrade)) {
    const std::string reason = fmt::format(
        "backend tried to switch protocol \"{}\" when \"{}\" was requested", got, rh_.upgrade);
    co_await BadGateway(reason);
    co_return;
  }
  if (auto w = co_await c_.WriteHeader(101); !w) {
    Abort(std::nullopt);
    co_return;
  }
  if (auto f = co_await c_.Flush(); !f) {
    Abort(std::nullopt);
    co_return;
  }
  auto raw = c_.Hijack();
  if (!raw) {
    Abort("switch protocols: " + raw.error().Message());
    co_return;
  }
  // Bytes the shop sent right after its head belong to the new protocol.
  if (rd_ < wr_) {
    auto w = co_await (*raw)->WriteAll(std::string_view(s_.buf.get() + rd_, wr_ - rd_));
    rd_ = wr_ = 0;
    if (!w) {
      (*raw)->Close();
      conn_->Close();
      co_return;
    }
  }
  co_await Tunnel(*conn_, **raw, s_);
  conn_->Close();
  conn_.reset();
}

}  // namespace

web::Task<Result<void>> Handler::Handle(web::Context& c) const {
  const std::shared_ptr<const Impl> impl = impl_;  // the request keeps the target alive
  auto st = LoopStateFor(c.Executor());
  ScratchLease scratch(st);
  Exchange ex(*impl, c, std::move(st), *scratch);
  co_await ex.Run();
  co_return Result<void>{};
}

}  // namespace storefront::http::proxy
