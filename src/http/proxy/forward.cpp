// One forwarded exchange: the request to the shop (head and streamed body), the answer
// back to the client (interim answers, head, streamed body), or a tunnel after a switch
// of protocols.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/proxy/error_log.hpp"
#include "http/proxy/handler.hpp"
#include "http/proxy/impl.hpp"
#include "http/proxy/response_parser.hpp"
#include "http/proxy/tunnel.hpp"
#include "http/proxy/upstream.hpp"

namespace storefront::http::proxy {

namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;

namespace {

// How long a request that expects "100 Continue" waits for the shop before its body is
// sent anyway.
constexpr std::chrono::seconds kExpectContinueTimeout{1};
// The answer head may grow the read buffer up to this size.
constexpr size_t kMaxHeadBuffer = (1 << 20) + 64 * 1024;

bool Idempotent(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE" || m == "PUT" || m == "DELETE";
}

bool IsEOF(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// Whether a "Connection" value names fields beyond the standard hop-by-hop ones.
bool NamesOtherFields(std::string_view connection) {
  bool other = false;
  ForEachListElement(connection, [&](std::string_view tok) {
    other = other || (!web::EqualFold(tok, "close") && !IsHopByHop(tok));
  });
  return other;
}

class Exchange {
 public:
  Exchange(const Handler::Impl& im, web::Context& c, std::shared_ptr<LoopState> st, Scratch& s)
      : im_(im), c_(c), st_(std::move(st)), s_(s) {}

  Task<void> Run();

 private:
  // A failure before the shop answered: 502 with an empty body.
  Task<void> BadGateway(std::string_view reason);
  // The client's request body broke off or was malformed: 400 with an empty body.
  Task<void> BadRequest(std::string_view reason);
  // An empty answer with that status, or a cut connection when one already started.
  Task<void> AnswerEmpty(int status);
  // Sends the request and reads the head of the final answer (relaying interim ones).
  Task<Result<void>> Send();
  Task<Result<void>> Upload(bool headPending);
  // Reads until the head of one answer is parsed; interim answers are relayed and,
  // with stopAtInterim, returned after.
  Task<Result<void>> ReadHead(bool stopAtInterim);
  Task<void> CopyBody();
  Task<void> SwitchProtocols();
  void StartParser();
  void DropShopHeaders();
  Result<void> WriteFailure(std::string_view what, const boost::system::error_code& ec) const;
  // Ends a body copy that failed: the answer stays short and the client connection closes.
  void Abort(std::optional<std::string> reason);
  void Release();
  // Moves the unparsed bytes to the front of the buffer, to make room for a read.
  void CompactBuffer();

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
  bool bodyFailed_ = false;   // reading the request body from the client failed
  bool clientGone_ = false;
};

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

Task<void> Exchange::BadGateway(std::string_view reason) {
  LogProxyError(reason);
  if (conn_) {
    conn_->Close();
    conn_.reset();
  }
  // A request body left unread must not be taken for the next request.
  if (rh_.framing != BodyFraming::kNone && !bodySent_) c_.CloseConnection(false);
  co_await AnswerEmpty(502);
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
      st_->Put(im_.id, std::move(conn_));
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
    st_->Put(im_.id, std::move(conn_));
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
  auto head = BuildRequestHead(im_.target, c_.Req(), s_.head);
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

  const bool replayable = Idempotent(c_.Req().method) && rh_.framing == BodyFraming::kNone;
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
  if (NamesOtherFields(parser_->connection)) {
    web::Headers& h = c_.ResponseHeaders();
    web::Headers kept;
    size_t i = 0;
    web::Headers conn;
    conn.Add("Connection", parser_->connection);
    for (const auto& [k, v] : h) {
      bool named = false;
      if (i++ >= shopHeadersFrom_) {
        ForEachConnectionToken(
            conn, [&](std::string_view tok) { named = named || web::EqualFold(tok, k); });
      }
      if (!named) kept.Add(k, v);
    }
    h = std::move(kept);
  }
  // The shop answered before it had the whole request body: that body is not read on.
  if (rh_.framing != BodyFraming::kNone && !bodySent_) c_.CloseConnection(false);

  if (auto w = co_await c_.WriteHeader(status); !w) {
    Abort(std::nullopt);
    co_return;
  }
  co_await CopyBody();
}

Task<Result<void>> Exchange::Send() {
  StartParser();
  gotAnswerBytes_ = false;
  if (rh_.framing == BodyFraming::kNone) {
    headSent_ = true;
    auto [ec, n] = co_await conn_->Write(asio::buffer(s_.head));
    if (ec) co_return WriteFailure("write", ec);
    co_return co_await ReadHead(false);
  }
  if (rh_.expectContinue) {
    headSent_ = true;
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
      headSent_ = true;
      auto [ec, w] = co_await conn_->Write(asio::buffer(s_.head));
      if (ec) co_return WriteFailure("write", ec);
    }
    bodySent_ = true;
    co_return Result<void>{};
  }
  if (!s_.up) s_.up = std::make_unique<char[]>(Scratch::kBufSize);
  std::uint64_t sent = 0;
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
    headSent_ = true;
    auto [ec, w] = co_await conn_->Write(bufs);
    if (ec) co_return WriteFailure("write", ec);
    sent += *n;
    if (chunked ? *n == 0 : sent >= want) break;
  }
  bodySent_ = true;
  co_return Result<void>{};
}

Task<Result<void>> Exchange::ReadHead(bool stopAtInterim) {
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
      auto bigger = std::make_unique<char[]>(s_.cap * 2);
      std::memcpy(bigger.get(), s_.buf.get(), wr_);
      s_.buf = std::move(bigger);
      s_.cap *= 2;
    }
    auto [ec, n] = co_await conn_->ReadSome(asio::buffer(s_.buf.get() + wr_, s_.cap - wr_));
    if (clientGone_) co_return Fail("context canceled");
    if (ec) {
      if (IsEOF(ec) && !gotAnswerBytes_ && rd_ == wr_) co_return Fail("EOF");
      if (IsEOF(ec)) {
        co_return Fail(
            fmt::format("malformed HTTP response from {}: unexpected EOF", conn_->Peer()));
      }
      co_return Fail(fmt::format("read tcp {}: {}", conn_->Peer(), ErrorText(ec)));
    }
    gotAnswerBytes_ = true;
    wr_ += n;
  }
}

Task<void> Exchange::CopyBody() {
  bool unflushed = false;
  for (;;) {
    while (rd_ < wr_ && !parser_->is_done()) {
      beast::error_code ec;
      parser_->piece = {};
      const size_t used = parser_->put(asio::buffer(s_.buf.get() + rd_, wr_ - rd_), ec);
      rd_ += used;
      if (ec == beast::http::error::need_more) break;
      if (ec) {
        Abort(fmt::format("read response body from {}: {}", conn_->Peer(), ErrorText(ec)));
        co_return;
      }
      if (!parser_->piece.empty()) {
        if (auto w = co_await c_.Write(parser_->piece); !w) {
          clientGone_ = true;
          Abort(std::nullopt);
          co_return;
        }
        unflushed = true;
      }
    }
    if (parser_->is_done()) break;
    // Everything buffered went out: flush it before waiting on the shop.
    if (unflushed) {
      unflushed = false;
      if (auto f = co_await c_.Flush(); !f) {
        clientGone_ = true;
        Abort(std::nullopt);
        co_return;
      }
    }
    CompactBuffer();
    // More than one read: a body worth reading in large pieces.
    if (s_.cap < Scratch::kLargeBuf) {
      auto large = std::make_unique<char[]>(Scratch::kLargeBuf);
      std::memcpy(large.get(), s_.buf.get(), wr_);
      s_.buf = std::move(large);
      s_.cap = Scratch::kLargeBuf;
    }
    auto [ec, n] = co_await conn_->ReadSome(asio::buffer(s_.buf.get() + wr_, s_.cap - wr_));
    if (clientGone_) {
      Abort(std::nullopt);
      co_return;
    }
    if (ec && IsEOF(ec)) {
      beast::error_code pec;
      parser_->put_eof(pec);
      if (!pec) break;  // an answer that ends with the connection
      Abort(fmt::format("read response body from {}: unexpected EOF", conn_->Peer()));
      co_return;
    }
    if (ec) {
      Abort(fmt::format("read response body from {}: {}", conn_->Peer(), ErrorText(ec)));
      co_return;
    }
    wr_ += n;
  }
  Release();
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
