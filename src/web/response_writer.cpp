// Writing answers: the head as the handler gives it, held back with the first body
// bytes until the framing is clear; body framing; 1xx answers; the answers the HTTP
// layer makes itself; socket writes, one at a time, each bounded by the send limit.
#include <array>
#include <charconv>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include "log/logger.hpp"
#include "web/connection.hpp"
#include "web/request_id.hpp"
#include "web/wire.hpp"

namespace storefront::web::detail {

namespace {

constexpr size_t kHold = 8 * 1024;     // body bytes held back together with the head
constexpr size_t kOutBuf = 16 * 1024;  // answer bytes gathered before a write
// A body write this large leaves at once beside what is gathered (one gathering write),
// not copied: a page sent whole is not copied again.
constexpr size_t kSendDirect = 8 * 1024;

}  // namespace

Task<Result<void>> Connection::WriteHead(int status, const Headers& headers) {
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  Exchange& ex = *ex_;
  if (ex.headWritten) co_return Fail("http: superfluous response head");
  ex.headWritten = true;
  ex.status = status;
  out_.clear();
  AppendStatusLine(out_, status);
  bool hasDate = false;
  for (const auto& [k, v] : headers) {
    if (!ValidFieldName(k) || EqualFold(k, "Transfer-Encoding")) continue;
    if (EqualFold(k, "Content-Length")) {
      std::uint64_t n = 0;
      if (ex.declared || !ParseLength(v, n)) continue;
      ex.declared = n;
    } else if (EqualFold(k, "Connection")) {
      ex.handlerConnHeader = true;
      if (HasToken(v, "close")) ex.handlerClose = true;
    } else if (EqualFold(k, "Date")) {
      hasDate = true;
    }
    out_ += k;
    out_ += ": ";
    AppendFieldValue(out_, v);
    out_ += "\r\n";
  }
  if (!hasDate) {
    out_ += "Date: ";
    out_ += HTTPDate();
    out_ += "\r\n";
  }
  if (status >= 100 && status < 200) {
    // 101: the other protocol starts now; the peer must see the head at once.
    ex.framing = Framing::NoBody;
    out_ += "\r\n";
    ex.answered = ex.wireCommitted = true;
    auto r = co_await Send(out_);
    out_.clear();
    co_return r;
  }
  co_return Result<void>{};
}

Task<Result<void>> Connection::WriteBody(std::string_view data) {
  if (broken_) co_return Fail(writeErr_);
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  Exchange& ex = *ex_;
  if (!ex.headWritten) co_return Fail("http: body before the response head");
  if (ex.framing == Framing::NoBody || (ex.framing == Framing::Pending && !BodyAllowed())) {
    if (ex.isHead) ex.headDiscarded += data.size();
    co_return Result<void>{};
  }
  bool tooLong = false;
  if (ex.declared) {
    const std::uint64_t room = *ex.declared - ex.bodySent - ex.held.size();
    if (data.size() > room) {
      data = data.substr(0, static_cast<size_t>(room));
      tooLong = true;
    }
  }
  if (!data.empty()) {
    if (ex.framing == Framing::Pending && ex.held.size() + data.size() <= kHold) {
      ex.held += data;
    } else {
      if (ex.framing == Framing::Pending) CommitHead(false);
      ex.answered = ex.wireCommitted = true;
      ex.bodySent += data.size();
      if (data.size() < kSendDirect && out_.size() + data.size() + 24 <= kOutBuf) {
        AppendFramed(out_, data);
      } else {
        char hex[24];
        size_t hexLen = 0;
        if (ex.framing == Framing::Chunked) {
          const auto [end, ec] = std::to_chars(hex, hex + sizeof hex - 2, data.size(), 16);
          end[0] = '\r';
          end[1] = '\n';
          hexLen = static_cast<size_t>(end + 2 - hex);
        }
        auto r = co_await Send(out_, std::string_view(hex, hexLen), data,
                               ex.framing == Framing::Chunked ? "\r\n" : "");
        out_.clear();
        if (!r) co_return r;
      }
    }
  }
  if (tooLong) co_return Fail("http: wrote more than the declared Content-Length");
  co_return Result<void>{};
}

Task<Result<void>> Connection::Flush() {
  if (broken_) co_return Fail(writeErr_);
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  Exchange& ex = *ex_;
  if (!ex.headWritten) co_return Result<void>{};
  if (ex.framing == Framing::Pending) CommitHead(false);
  if (out_.empty()) co_return Result<void>{};
  ex.answered = ex.wireCommitted = true;
  if (ex.framing != Framing::NoBody) {
    // Leaves as soon as the handler waits for something or ends: a page written in
    // one go goes out in one piece, its end included.
    flushWanted_ = true;
    PostFlush();
    co_return Result<void>{};
  }
  auto r = co_await Send(out_);
  out_.clear();
  co_return r;
}

Task<Result<void>> Connection::WriteInterim(int status, const Headers& headers) {
  if (status < 100 || status > 199 || status == 101) co_return Fail("http: not an interim status");
  Exchange& ex = *ex_;
  if (hijacked_ || ex.headWritten) co_return Fail("http: interim answer after the response head");
  if (ex.http10) co_return Result<void>{};  // HTTP/1.0 clients do not know 1xx answers
  std::string head;
  AppendStatusLine(head, status);
  for (const auto& [k, v] : headers) {
    if (!ValidFieldName(k)) continue;
    head += k;
    head += ": ";
    AppendFieldValue(head, v);
    head += "\r\n";
  }
  head += "\r\n";
  if (status == 100) ex.continueSent = true;
  co_return co_await Send(head);
}

Task<void> Connection::WriteSimpleAnswer(int status) {
  Exchange& ex = *ex_;
  ex.closeAfter = true;
  ex.layerAnswer = true;
  ex.status = status;
  out_.clear();
  ex.held.clear();
  // The id the chain gave the request, else the client's own, else a fresh one.
  std::string_view id;
  if (ex.ctx) id = ex.ctx->ResponseHeaders().Get("X-Request-Id");
  if (id.empty()) {
    const std::string_view given =
        (ex.ctx ? ex.ctx->Req().headers : ex.req.headers).Get("X-Request-Id");
    if (ValidRequestID(given)) id = given;
  }
  if (id.empty()) {
    ex.layerRequestID = NewRequestID();
    id = ex.layerRequestID;
  }
  ex.requestID = id;
  std::string body = "{\"error\":";
  // The same text as the central error answers for unexpected failures.
  log::AppendJSONString(body, status == 500 ? "internal server error" : StatusText(status), true);
  body += "}\n";
  AppendStatusLine(out_, status);
  out_ += "Date: ";
  out_ += HTTPDate();
  out_ += "\r\nContent-Type: application/json\r\nContent-Length: ";
  AppendNumber(out_, body.size());
  out_ += "\r\nX-Request-Id: ";
  AppendFieldValue(out_, id);
  out_ += "\r\nConnection: close\r\n\r\n";
  if (!ex.isHead) {
    out_ += body;
    ex.bodySent = body.size();
  }
  ex.answered = ex.wireCommitted = true;
  ex.goneBeforeEnd = peerClosed_;
  ex.complete = static_cast<bool>(co_await Send(out_));
  out_.clear();
}

bool Connection::BodyAllowed() const {
  const Exchange& ex = *ex_;
  if (ex.isHead || ex.status < 200 || ex.status == 204 || ex.status == 304) return false;
  // A successful CONNECT answer is followed by the tunnel, not by a body.
  return !(ex.parser.connect && ex.status < 300);
}

void Connection::AppendFramed(std::string& out, std::string_view data) const {
  if (ex_->framing != Framing::Chunked) {
    out += data;
    return;
  }
  char hex[20];
  const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, data.size(), 16);
  out.append(hex, end);
  out += "\r\n";
  out += data;
  out += "\r\n";
}

void Connection::CommitHead(bool final) {
  Exchange& ex = *ex_;
  if (!BodyAllowed()) {
    ex.framing = Framing::NoBody;
    // As for GET, a HEAD answer states the length of what its handler wrote.
    if (final && ex.isHead && !ex.declared && ex.headDiscarded > 0) {
      out_ += "Content-Length: ";
      AppendNumber(out_, ex.headDiscarded);
      out_ += "\r\n";
    }
  } else if (ex.declared) {
    ex.framing = Framing::Identity;
  } else if (final) {
    ex.framing = Framing::Identity;
    ex.declared = ex.held.size();
    out_ += "Content-Length: ";
    AppendNumber(out_, ex.held.size());
    out_ += "\r\n";
  } else if (!ex.http10) {
    ex.framing = Framing::Chunked;
    out_ += "Transfer-Encoding: chunked\r\n";
  } else {
    ex.framing = Framing::UntilClose;
  }
  if (final && !ex.bodyDone) {
    // An unread body is drained before the next request when it is small, else the
    // connection closes; a client still waiting for "100 Continue" sent no body.
    const auto rest = ex.parser.content_length_remaining();
    if ((ex.parser.expectContinue && !ex.continueSent) || (rest && *rest > kDrainMax))
      ex.closeAfter = true;
  }
  if (WillClose()) {
    if (!ex.handlerConnHeader) out_ += "Connection: close\r\n";
  } else if (ex.http10 && !ex.handlerConnHeader) {
    out_ += "Connection: keep-alive\r\n";
  }
  out_ += "\r\n";
  if (!ex.held.empty()) {
    ex.bodySent += ex.held.size();
    AppendFramed(out_, ex.held);
    ex.held.clear();
  }
}

Task<Result<void>> Connection::FinishResponse() {
  Exchange& ex = *ex_;
  if (!ex.headWritten) co_return Fail("http: no response head");
  ex.goneBeforeEnd = peerClosed_;
  if (ex.framing == Framing::Pending) CommitHead(true);
  if (ex.framing == Framing::Chunked) out_ += "0\r\n\r\n";
  // A body shorter than its Content-Length: the peer can only see it by the close.
  if (ex.framing == Framing::Identity && ex.bodySent < *ex.declared) ex.closeAfter = true;
  if (out_.empty()) {
    // A deferred flush may still be on its way: the answer is complete once it is out.
    if (writing_) co_await AwaitWrites();
    if (broken_) co_return Fail(writeErr_);
    ex.complete = true;
    co_return Result<void>{};
  }
  ex.answered = ex.wireCommitted = true;
  auto r = co_await Send(out_);
  out_.clear();
  ex.complete = static_cast<bool>(r);
  co_return r;
}

// ---- socket writes ----

Task<void> Connection::AwaitWrites() {
  while (writing_) {
    sendSignal_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await sendSignal_.async_wait(kTuple);
  }
}

Task<Result<void>> Connection::Send(std::string_view a, std::string_view b, std::string_view c,
                                    std::string_view d) {
  // The views may point into out_: while this waits, no deferred flush takes out_.
  if (writing_) {
    ++sendWaiters_;
    co_await AwaitWrites();
    --sendWaiters_;
  }
  if (broken_) co_return Fail(writeErr_);
  if (a.data() == out_.data()) flushWanted_ = false;
  const std::array<asio::const_buffer, 4> bufs{
      asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size()),
      asio::buffer(c.data(), c.size()), asio::buffer(d.data(), d.size())};
  beast::buffers_suffix<std::array<asio::const_buffer, 4>> rest(bufs);
  writing_ = true;
  beast::error_code ec;
  // What the socket takes at once (most answers) needs no timer and no trip through the
  // event loop; the socket is non-blocking, so this never waits.
  if (const size_t n = stream_.socket().write_some(rest, ec); !ec) {
    rest.consume(n);
  } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
  }
  // Each write may wait the send limit for progress: a client that stops reading
  // loses the connection, one that reads slowly keeps it.
  while (!ec && beast::buffer_bytes(rest) > 0) {
    stream_.expires_after(Opts().sendTimeout);
    auto [wec, n] = co_await stream_.async_write_some(rest, kTuple);
    rest.consume(n);
    if (wec) {
      ec = wec;
      break;
    }
  }
  stream_.expires_never();
  writing_ = false;
  sendSignal_.cancel();
  if (ec) {
    broken_ = true;
    writeErr_ = ec == beast::error::timeout ? "write: timeout" : "write: " + ec.message();
    co_return Fail(writeErr_);
  }
  co_return Result<void>{};
}

void Connection::PostFlush() {
  if (flushPosted_) return;
  flushPosted_ = true;
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->StartDeferredFlush(); });
}

void Connection::StartDeferredFlush() {
  flushPosted_ = false;
  if (!flushWanted_ || writing_ || sendWaiters_ > 0 || broken_ || hijacked_ || aborted_ ||
      out_.empty())
    return;
  flushWanted_ = false;
  writing_ = true;
  sending_.swap(out_);
  out_.clear();
  ContinueDeferredFlush(0);
}

void Connection::ContinueDeferredFlush(size_t offset) {
  stream_.expires_after(Opts().sendTimeout);
  stream_.async_write_some(asio::buffer(sending_.data() + offset, sending_.size() - offset),
                           [self = shared_from_this(), offset](beast::error_code ec, size_t n) {
                             if (!ec && offset + n < self->sending_.size()) {
                               self->ContinueDeferredFlush(offset + n);
                               return;
                             }
                             self->stream_.expires_never();
                             self->writing_ = false;
                             self->sending_.clear();
                             if (ec && !self->broken_) {
                               self->broken_ = true;
                               self->writeErr_ = ec == beast::error::timeout
                                                     ? "write: timeout"
                                                     : "write: " + ec.message();
                             }
                             self->sendSignal_.cancel();
                             if (self->flushWanted_ && !self->out_.empty()) self->PostFlush();
                           });
}

}  // namespace storefront::web::detail
