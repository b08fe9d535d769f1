// Reading requests: the parser's callbacks, request heads and their limits, request
// bodies, draining an unread body, and the background read watch.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "web/connection.hpp"
#include "web/wire.hpp"

namespace storefront::web::detail {

namespace http = beast::http;

namespace {

// Reads that wait for a request (or watch an idle client) take what the buffer already
// holds, at least this much: an idle kept-alive connection keeps a small buffer, and
// ordinary heads still arrive in one read. Larger heads grow the buffer as they come.
constexpr size_t kIdleRead = ReadBlockAlloc::kBlock;

// Splits the request-target into path and query and decodes the path.
bool ParseTarget(Request& r, bool connect) {
  const std::string_view t = r.target;
  if (connect && !t.empty() && t.front() != '/') {
    r.host = r.target;  // authority-form: "host:port"
    return true;
  }
  if (t == "*") {
    if (r.method != "OPTIONS") return false;  // asterisk-form belongs to OPTIONS alone
    r.rawPath = r.path = "*";
    return true;
  }
  if (!t.empty() && t.front() == '/') {
    const size_t q = t.find('?');
    r.rawPath.assign(t.substr(0, q));
    if (q != std::string_view::npos) r.rawQuery.assign(t.substr(q + 1));
  } else if (StartsWithFold(t, "http://") || StartsWithFold(t, "https://")) {
    const auto u = boost::urls::parse_absolute_uri(t);
    if (!u) return false;
    r.host.assign(u->encoded_host_and_port());
    r.rawPath.assign(u->encoded_path());
    if (r.rawPath.empty()) r.rawPath = "/";
    if (u->has_query()) r.rawQuery.assign(u->encoded_query());
  } else {
    return false;
  }
  const auto pv = boost::urls::make_pct_string_view(r.rawPath);
  if (!pv) return false;
  r.path = pv->decode();
  return true;
}

// 505 only for a well-formed request line that names another version; a broken one
// (a bare LF after the version, say) is a plain 400.
int StatusForParseError(const beast::error_code& ec, std::string_view head) {
  if (ec == http::error::header_limit) return 431;
  if (ec != http::error::bad_version) return 400;
  const size_t eol = head.find_first_of("\r\n");
  if (eol == std::string_view::npos || head.substr(eol, 2) != "\r\n") return 400;
  const std::string_view line = head.substr(0, eol);
  if (line.size() < 9) return 400;
  const std::string_view v = line.substr(line.size() - 9);  // " HTTP/x.y"
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.starts_with(" HTTP/") && digit(v[6]) && v[7] == '.' && digit(v[8]) ? 505 : 400;
}

// A field line continued on the next one (obsolete line folding). Peers disagree on
// what it means, so a request that uses it is refused.
bool HasFoldedLine(std::string_view head) {
  return head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos;
}

// Whether a line of a chunked body's framing (a chunk's size line, the end of its data,
// the trailer, the last empty line), as the parser has left it unread, ends in a bare LF.
// The parser takes only CRLF and would wait for one until the body's time limit; a head
// with a bare LF is refused at once, and so is this body (nginx would take it; the shop's
// server behind us might not read it alike).
bool HasBareLineFeed(std::string_view framing) {
  for (size_t at = framing.find('\n'); at != std::string_view::npos;
       at = framing.find('\n', at + 1)) {
    if (at == 0 || framing[at - 1] != '\r') return true;
  }
  return false;
}

}  // namespace

// ---- request parser ----

void RequestParser::on_request_impl(http::verb method, beast::string_view methodStr,
                                    beast::string_view target, int version, beast::error_code&) {
  req_.method.assign(methodStr.data(), methodStr.size());
  req_.target.assign(target.data(), target.size());
  req_.version = static_cast<unsigned>(version);
  connect = method == http::verb::connect;
}

void RequestParser::on_field_impl(http::field name, beast::string_view nameStr,
                                  beast::string_view value, beast::error_code& ec) {
  if (headerDone_) return;  // trailer fields do not become request headers
  if (++fields_ > maxFields_) {
    ec = http::error::header_limit;
    return;
  }
  const std::string_view v(value.data(), value.size());
  req_.headers.Add(std::string_view(nameStr.data(), nameStr.size()), v);
  switch (name) {
    case http::field::host:
      if (++hostFields_ == 1) req_.host.assign(v);
      break;
    case http::field::transfer_encoding:
      ++teFields_;
      te_.assign(v);
      break;
    case http::field::expect:
      if (Trim(v).empty()) break;
      if (EqualFold(Trim(v), "100-continue")) {
        expectContinue = true;
      } else {
        badExpect = true;
      }
      break;
    default:
      break;
  }
}

void RequestParser::on_header_impl(beast::error_code& ec) {
  headerDone_ = true;
  // Only a single plain "chunked" is accepted: anything else could be read one
  // way here and another way by a peer (request smuggling).
  // HTTP/1.0 has no chunked coding: its framing would be faulty either way.
  if (teFields_ > 1 ||
      (teFields_ == 1 && (!EqualFold(Trim(te_), "chunked") || req_.version < 11))) {
    ec = http::error::bad_transfer_encoding;
    return;
  }
  if (hostFields_ > 1 || (hostFields_ == 0 && req_.version >= 11)) {
    ec = http::error::bad_value;
    return;
  }
  if (req_.version < 11) expectContinue = false;
  if (!ParseTarget(req_, connect)) ec = http::error::bad_target;
}

size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
  if (discard_) {
    discarded_ += body.size();
    return body.size();
  }
  const size_t n = std::min(body.size(), cap_ - len_);
  std::memcpy(sink_ + len_, body.data(), n);
  len_ += n;
  return n;
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                         beast::error_code& ec) {
  return on_body_impl(body, ec);
}

// ---- the exchange ----

Exchange::Exchange(size_t headerLimit, size_t maxFields, std::string heldStorage,
                   Headers headerStorage)
    : parser(req, maxFields), held(std::move(heldStorage)) {
  held.clear();
  req.headers = std::move(headerStorage);
  req.headers.clear();
  req.headers.reserve(16);
  parser.header_limit(static_cast<std::uint32_t>(headerLimit));
  parser.body_limit(boost::none);
  parser.eager(false);
}

// ---- heads ----

size_t Connection::IdleReadSize() const {
  return std::max(kIdleRead, rbuf_.capacity() - rbuf_.size());
}

Task<bool> Connection::WaitForBytes(bool first) {
  phase_ = Phase::Idle;
  if (rbuf_.size() > 0) co_return true;
  if (w_.state.closing || peerClosed_ || broken_) co_return false;
  // The first request's head must arrive within the head's limit from the accept on;
  // a kept-alive connection waits for its next request for the idle limit. (One
  // with its background watch armed waits in Run.)
  stream_.expires_after(first ? Opts().headerTimeout : Opts().idleTimeout);
  auto [ec, n] = co_await stream_.async_read_some(rbuf_.prepare(IdleReadSize()), kTuple);
  rbuf_.commit(n);
  co_return n > 0;
}

bool Connection::TooManyFieldsSoFar() {
  // Counts the complete lines of the head still being received (the parser sees the
  // fields only once the whole head is there). The request line and the fields are
  // lines; the first empty line after them ends the head, and the parser counts then.
  Exchange& ex = *ex_;
  const char* data = static_cast<const char*>(rbuf_.data().data());
  const size_t size = rbuf_.size();
  while (ex.headScanned < size) {
    const void* nl = std::memchr(data + ex.headScanned, '\n', size - ex.headScanned);
    if (!nl) {
      ex.headScanned = size;
      break;
    }
    const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - data);
    size_t len = at - ex.headLineStart;
    if (len > 0 && data[at - 1] == '\r') --len;
    ex.headScanned = ex.headLineStart = at + 1;
    if (len == 0) {
      if (ex.headLines > 0) {
        ex.headScanned = SIZE_MAX;  // the head is complete
        break;
      }
      continue;  // blank lines before the request line
    }
    if (++ex.headLines > Opts().maxHeaderFields + 1) return true;
  }
  return false;
}

Task<bool> Connection::ReadHead(bool first) {
  phase_ = Phase::Head;
  Exchange& ex = *ex_;
  if (!first) stream_.expires_after(Opts().headerTimeout);
  for (;;) {
    if (rbuf_.size() > 0) {
      beast::error_code ec;
      const size_t n = ex.parser.put(rbuf_.data(), ec);
      // The bytes parsed are whole lines of the head, folded continuations included.
      const std::string_view seen(static_cast<const char*>(rbuf_.data().data()), rbuf_.size());
      if ((!ec || ec == http::error::need_more) && HasFoldedLine(seen.substr(0, n)))
        ec = http::error::bad_value;
      if (ec == http::error::need_more && n == 0 && TooManyFieldsSoFar())
        ec = http::error::header_limit;
      if (ec && ec != http::error::need_more) {
        stream_.expires_never();
        co_await WriteSimpleAnswer(StatusForParseError(ec, seen));
        co_return false;
      }
      rbuf_.consume(n);
      if (!ec && ex.parser.is_header_done()) break;
    }
    const size_t room = rbuf_.max_size() - rbuf_.size();
    if (room == 0) {
      stream_.expires_never();
      co_await WriteSimpleAnswer(431);
      co_return false;
    }
    auto [ec, n] =
        co_await stream_.async_read_some(rbuf_.prepare(std::min(room, kReadSize)), kTuple);
    rbuf_.commit(n);
    // Time limit, end of stream or reset in the middle of a head: close quietly.
    if (ec) co_return false;
  }
  stream_.expires_never();
  // A large head leaves a large buffer behind; an ordinary connection keeps a small one.
  if (rbuf_.capacity() > 4 * kReadSize && rbuf_.size() < kReadSize) rbuf_.shrink_to_fit();
  co_return true;
}

void Connection::BuildRequest() {
  Exchange& ex = *ex_;
  ex.req.remoteAddr = remote_;
  ex.req.tls = false;
  if (const auto len = ex.parser.content_length()) ex.req.contentLength = *len;
  ex.req.chunked = ex.parser.chunked();
  ex.isHead = ex.req.method == "HEAD";
  ex.http10 = ex.req.version < 11;
  ex.keepAliveReq = ex.parser.keep_alive();
  ex.upgradeReq = ex.parser.upgrade() || ex.parser.connect;
  ex.bodyDone = ex.parser.is_done();
}

// ---- bodies ----

Task<Result<size_t>> Connection::ReadBody(std::span<char> buf) {
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  Exchange& ex = *ex_;
  if (ex.bodyDone || buf.empty()) co_return size_t{0};
  if (ex.bodyFailed) co_return Fail("read body: the request body is broken");
  if (ex.parser.expectContinue && !ex.continueSent && !ex.headWritten) {
    ex.continueSent = true;
    if (auto r = co_await Send("HTTP/1.1 100 Continue\r\n\r\n"); !r) co_return Fail(r.error());
  }
  co_return co_await ReadBodyInto(buf.data(), buf.size(), false);
}

Task<Result<size_t>> Connection::ReadBodyInto(char* p, size_t cap, bool discard) {
  Exchange& ex = *ex_;
  if (discard) {
    ex.parser.SetDiscard();
  } else {
    ex.parser.SetSink(p, cap);
  }
  for (;;) {
    if (rbuf_.size() > 0) {
      beast::error_code ec;
      const size_t n = ex.parser.put(rbuf_.data(), ec);
      rbuf_.consume(n);
      // While the parser waits for more, what it left is framing, never chunk data (a
      // sink that fills ends the put without need_more).
      if (ec == http::error::need_more && ex.parser.chunked() &&
          HasBareLineFeed(
              std::string_view(static_cast<const char*>(rbuf_.data().data()), rbuf_.size()))) {
        ex.bodyFailed = true;
        co_return Fail("read body: a line of the chunked framing ends in a bare LF");
      }
      if (ec && ec != http::error::need_more) {
        ex.bodyFailed = true;
        co_return Fail(Errorf("read body: {}", ec.message()));
      }
      if (ex.parser.is_done()) {
        ex.bodyDone = true;
        if (!discard) StartBackgroundRead();
        co_return ex.parser.SinkLen();
      }
      if (ex.parser.SinkLen() > 0 || (discard && n > 0)) co_return ex.parser.SinkLen();
      if (n > 0 && !ec) continue;
    }
    const size_t room = rbuf_.max_size() - rbuf_.size();
    if (room == 0) {
      ex.bodyFailed = true;
      co_return Fail("read body: chunk header too long");
    }
    // A handler's read waits at most the body's limit; a drain has one limit in all.
    if (!discard) stream_.expires_after(Opts().bodyReadTimeout);
    auto [ec, n] =
        co_await stream_.async_read_some(rbuf_.prepare(std::min(room, kReadSize)), kTuple);
    if (!discard) stream_.expires_never();
    rbuf_.commit(n);
    if (ec) {
      ex.bodyFailed = true;
      if (ec == asio::error::eof) co_return Fail("read body: unexpected EOF");
      if (ec == beast::error::timeout) {
        ex.timedOut = true;
        co_return Fail("read body: timeout");
      }
      co_return Fail(Errorf("read body: {}", ec.message()));
    }
  }
}

Task<void> Connection::DrainBody() {
  Exchange& ex = *ex_;
  if (const auto rest = ex.parser.content_length_remaining(); rest && *rest > kDrainMax) {
    ex.closeAfter = true;
    co_return;
  }
  stream_.expires_after(Opts().headerTimeout);
  const std::uint64_t start = ex.parser.Discarded();
  while (!ex.bodyDone) {
    if (ex.parser.Discarded() - start > kDrainMax) {
      ex.closeAfter = true;
      break;
    }
    if (!co_await ReadBodyInto(nullptr, 0, true)) break;
  }
  stream_.expires_never();
}

// ---- background read watch ----

void Connection::StartBackgroundRead() {
  // Watches for the client going away while the handler runs. Bytes read here
  // belong to the next request. Upgrades are left alone: the socket may be handed over.
  if (bgReading_ || peerClosed_ || broken_ || hijacked_ || (ex_ && ex_->upgradeReq) ||
      rbuf_.size() > 0)
    return;
  bgReading_ = true;
  // The watch holds no buffer: it waits for readability and only then reads, so a
  // kept-alive connection waiting for its next request keeps no read buffer at all.
  if (rbuf_.capacity() > 0) rbuf_.shrink_to_fit();
  stream_.socket().async_wait(
      tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
        self->bgReading_ = false;
        bool gone = static_cast<bool>(ec);
        if (!ec) {
          const auto buf = self->rbuf_.prepare(self->IdleReadSize());
          const ssize_t got =
              ::recv(self->stream_.socket().native_handle(), buf.data(), buf.size(), MSG_DONTWAIT);
          if (got > 0) {
            self->rbuf_.commit(static_cast<size_t>(got));
          } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            gone = true;
          }
        }
        if (gone) {
          self->peerClosed_ = true;
          if (self->ex_ && self->ex_->running) self->ex_->cancel->Cancel();
        }
        self->bgSignal_.cancel();
      });
}

Task<bool> Connection::WaitBackgroundRead(Clock::time_point until) {
  while (bgReading_) {
    bgSignal_.expires_at(until);
    auto [ec] = co_await bgSignal_.async_wait(kTuple);
    if (!ec && bgReading_) co_return false;  // the time ran out, not the watch
  }
  co_return true;
}

}  // namespace storefront::web::detail
