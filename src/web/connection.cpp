#include "web/connection.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include "log/logger.hpp"
#include "web/http_date.hpp"

namespace storefront::web::detail {

namespace http = beast::http;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kReadSize = 16 * 1024;
// Reads that wait for a request (or watch an idle client) take what the buffer already
// holds, at least this much: an idle kept-alive connection keeps a small buffer, and
// ordinary heads still arrive in one read. Larger heads grow the buffer as they come.
constexpr size_t kIdleRead = 2 * 1024;
constexpr size_t kHold = 8 * 1024;     // body bytes held back together with the head
constexpr size_t kOutBuf = 16 * 1024;  // answer bytes gathered before a write
constexpr std::uint64_t kDrainMax = 256 * 1024;
// Lingering close, as nginx does it: after the answer, what the client still sends is
// read and dropped until it closes, so the answer is not lost under a reset. Each read
// may wait kLingerWait (less while shutting down), the whole linger at most kLingerTime.
constexpr auto kLingerWait = std::chrono::seconds(2);
constexpr auto kLingerWaitClosing = std::chrono::milliseconds(500);
constexpr auto kLingerTime = std::chrono::seconds(10);

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (EqualFold(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
  for (const char c : std::string_view("\"(),/:;<=>?@[\\]{}"))
    t[static_cast<unsigned char>(c)] = false;
  return t;
}();

bool IsTokenChar(unsigned char c) { return kTokenChars[c]; }

bool ValidFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (const unsigned char c : n) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// A field value with CR, LF and NUL replaced by blanks, so no value can add fields.
void AppendFieldValue(std::string& out, std::string_view v) {
  if (v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
    out += v;
    return;
  }
  for (const char c : v) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

void AppendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

bool ParseLength(std::string_view v, std::uint64_t& n) {
  v = Trim(v);
  if (v.empty()) return false;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size();
}

void AppendStatusLine(std::string& out, int status) {
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  const std::string_view text = StatusText(status);
  if (text.empty()) {
    out += "status code ";
    AppendNumber(out, static_cast<std::uint64_t>(status));
  } else {
    out += text;
  }
  out += "\r\n";
}

// The current time as an HTTP date, formatted once per second and thread.
std::string_view HTTPDate() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    text.clear();
    AppendHTTPDate(text, now);
    last = now;
  }
  return text;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string out;
  if (a.is_v6()) {
    out = "[" + a.to_string() + "]";
  } else {
    out = a.to_string();
  }
  out.push_back(':');
  AppendNumber(out, ep.port());
  return out;
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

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

class RawConnImpl final : public RawConn {
 public:
  RawConnImpl(std::shared_ptr<HijackedSocket> s, std::string leftover)
      : s_(std::move(s)), leftover_(std::move(leftover)) {}
  ~RawConnImpl() override { Close(); }

  Task<Result<size_t>> ReadSome(std::span<char> buf) override {
    if (pos_ < leftover_.size()) {
      const size_t n = std::min(buf.size(), leftover_.size() - pos_);
      std::memcpy(buf.data(), leftover_.data() + pos_, n);
      pos_ += n;
      if (pos_ == leftover_.size()) {
        std::string().swap(leftover_);
        pos_ = 0;
      }
      co_return n;
    }
    if (buf.empty()) co_return size_t{0};
    auto [ec, n] = co_await s_->sock.async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return Fail(Errorf("read: {}", ec.message()));
    co_return n;
  }

  Task<Result<void>> WriteAll(std::string_view data) override {
    auto [ec, n] =
        co_await asio::async_write(s_->sock, asio::buffer(data.data(), data.size()), kTuple);
    if (ec) co_return Fail(Errorf("write: {}", ec.message()));
    co_return Result<void>{};
  }

  void ShutdownWrite() override {
    boost::system::error_code ec;
    s_->sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  void Close() override {
    boost::system::error_code ec;
    if (s_->sock.is_open()) s_->sock.close(ec);
  }

 private:
  std::shared_ptr<HijackedSocket> s_;
  std::string leftover_;
  size_t pos_ = 0;
};

Task<void> RunConnection(std::shared_ptr<Connection> c) { co_await c->Run(); }

}  // namespace

// ---- shared state and worker ----

void ServerState::ConnectionGone() {
  if (active.fetch_sub(1) == 1 && closing.load()) {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
}

void Worker::CloseIdle() {
  for (Connection* c : conns) c->CloseIfIdle();
}

void Worker::CloseAll() {
  for (Connection* c : conns) c->ForceClose();
  for (auto& weak : hijacked) {
    if (auto s = weak.lock()) {
      boost::system::error_code ec;
      s->sock.close(ec);
    }
  }
  hijacked.clear();
}

void StartConnection(Worker& w, tcp::socket sock) {
  auto c = std::make_shared<Connection>(w, std::move(sock));
  asio::co_spawn(w.io, RunConnection(std::move(c)), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::Default().Error("http connection failed", {{"error", ex.what()}});
    } catch (...) {
      log::Default().Error("http connection failed", {{"error", "unknown exception"}});
    }
  });
}

// ---- request parser ----

void RequestParser::on_request_impl(http::verb method, beast::string_view methodStr,
                                    beast::string_view target, int version, beast::error_code&) {
  req_.method.assign(methodStr.data(), methodStr.size());
  req_.target.assign(target.data(), target.size());
  req_.version = static_cast<unsigned>(version);
  connect = method == http::verb::connect;
}

void RequestParser::on_field_impl(http::field name, beast::string_view nameStr,
                                  beast::string_view value, beast::error_code&) {
  if (headerDone_) return;  // trailer fields do not become request headers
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

// ---- connection ----

Connection::Connection(Worker& w, tcp::socket sock)
    : w_(w),
      stream_(std::move(sock)),
      rbuf_(w.state.headerLimit + 2 * kReadSize),
      bgSignal_(stream_.get_executor()),
      sendSignal_(stream_.get_executor()) {
  w_.conns.insert(this);
  w_.state.ConnectionOpened();
  boost::system::error_code ec;
  const auto ep = stream_.socket().remote_endpoint(ec);
  if (!ec) remote_ = FormatEndpoint(ep);
}

Connection::~Connection() {
  w_.conns.erase(this);
  if (counted_) w_.state.ConnectionGone();
}

Task<void> Connection::Run() {
  for (bool first = true;; first = false) {
    if (!co_await WaitForBytes(first)) break;
    if (!co_await ReadHead(first)) break;
    co_await ServeRequest();
    if (hijacked_) co_return;
    if (WillClose()) break;
  }
  co_await Close();
}

size_t Connection::IdleReadSize() const {
  return std::max(kIdleRead, rbuf_.capacity() - rbuf_.size());
}

Task<bool> Connection::WaitForBytes(bool first) {
  phase_ = Phase::Idle;
  if (rbuf_.size() > 0) co_return true;
  if (w_.state.closing || peerClosed_ || broken_) co_return false;
  if (bgReading_) {
    co_await WaitBackgroundRead();
    co_return rbuf_.size() > 0;
  }
  // The first request's head must arrive within the limit from the accept on; a
  // kept-alive connection may wait for its next request without a limit.
  if (first) {
    stream_.expires_after(w_.state.headerTimeout);
  } else {
    stream_.expires_never();
  }
  auto [ec, n] = co_await stream_.async_read_some(rbuf_.prepare(IdleReadSize()), kTuple);
  rbuf_.commit(n);
  co_return n > 0;
}

Task<bool> Connection::ReadHead(bool first) {
  phase_ = Phase::Head;
  isHead_ = false;
  req_ = Request{};
  req_.headers.reserve(16);
  parser_.emplace(req_);
  parser_->header_limit(static_cast<std::uint32_t>(w_.state.headerLimit));
  parser_->body_limit(boost::none);
  parser_->eager(false);
  if (!first) stream_.expires_after(w_.state.headerTimeout);
  for (;;) {
    if (rbuf_.size() > 0) {
      beast::error_code ec;
      const size_t n = parser_->put(rbuf_.data(), ec);
      // The bytes parsed are whole lines of the head, folded continuations included.
      const std::string_view seen(static_cast<const char*>(rbuf_.data().data()), rbuf_.size());
      if ((!ec || ec == http::error::need_more) && HasFoldedLine(seen.substr(0, n)))
        ec = http::error::bad_value;
      if (ec && ec != http::error::need_more) {
        stream_.expires_never();
        co_await WriteSimpleAnswer(StatusForParseError(ec, seen));
        co_return false;
      }
      rbuf_.consume(n);
      if (!ec && parser_->is_header_done()) break;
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
  req_.remoteAddr = remote_;
  req_.tls = false;
  if (const auto len = parser_->content_length()) req_.contentLength = *len;
  req_.chunked = parser_->chunked();
  isHead_ = req_.method == "HEAD";
  http10_ = req_.version < 11;
  keepAliveReq_ = parser_->keep_alive();
  upgradeReq_ = parser_->upgrade() || parser_->connect;
  bodyDone_ = parser_->is_done();
}

void Connection::ResetResponse() {
  framing_ = Framing::Pending;
  headWritten_ = wireCommitted_ = answered_ = false;
  handlerConnHeader_ = handlerClose_ = false;
  status_ = 200;
  declared_.reset();
  bodySent_ = headDiscarded_ = 0;
  out_.clear();
  held_.clear();
  continueSent_ = bodyFailed_ = false;
}

Task<void> Connection::ServeRequest() {
  BuildRequest();
  phase_ = Phase::Active;
  ResetResponse();
  if (parser_->badExpect) {
    co_await WriteSimpleAnswer(417);
    co_return;
  }
  CancelSource cancel;
  cancel_ = &cancel;
  if (bodyDone_) StartBackgroundRead();
  std::exception_ptr failure;
  {
    Context c(std::move(req_), *this, cancel.Context());
    try {
      co_await w_.state.app.Serve(c);
      if (!hijacked_ && !c.Committed()) (void)co_await c.WriteHeader(c.Status());
    } catch (...) {
      failure = std::current_exception();
    }
  }
  cancel_ = nullptr;
  if (hijacked_) co_return;
  if (failure) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::Default().Error("http handler exception", {{"remote_addr", remote_}, {"error", what}});
    if (!wireCommitted_ && !broken_ && !aborted_) {
      co_await WriteSimpleAnswer(500);
    } else {
      closeAfter_ = true;
    }
    co_return;
  }
  if (!co_await FinishResponse()) {
    closeAfter_ = true;
    co_return;
  }
  if (!bodyDone_ && !WillClose()) co_await DrainBody();
}

Task<void> Connection::WriteSimpleAnswer(int status) {
  closeAfter_ = true;
  out_.clear();
  held_.clear();
  std::string body = "{\"error\":";
  // The same text as the central error answers for unexpected failures.
  log::AppendJSONString(body, status == 500 ? "internal server error" : StatusText(status), true);
  body += "}\n";
  AppendStatusLine(out_, status);
  out_ += "Date: ";
  out_ += HTTPDate();
  out_ += "\r\nContent-Type: application/json\r\nContent-Length: ";
  AppendNumber(out_, body.size());
  out_ += "\r\nConnection: close\r\n\r\n";
  if (!isHead_) out_ += body;
  answered_ = wireCommitted_ = true;
  (void)co_await Send(out_);
  out_.clear();
}

bool Connection::BodyAllowed() const {
  if (isHead_ || status_ < 200 || status_ == 204 || status_ == 304) return false;
  // A successful CONNECT answer is followed by the tunnel, not by a body.
  return !(parser_ && parser_->connect && status_ < 300);
}

bool Connection::WillClose() const {
  return closeAfter_ || aborted_ || broken_ || peerClosed_ || bodyFailed_ || !keepAliveReq_ ||
         handlerClose_ || framing_ == Framing::UntilClose || w_.state.closing;
}

void Connection::AppendFramed(std::string& out, std::string_view data) const {
  if (framing_ != Framing::Chunked) {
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
  if (!BodyAllowed()) {
    framing_ = Framing::NoBody;
    // As for GET, a HEAD answer states the length of what its handler wrote.
    if (final && isHead_ && !declared_ && headDiscarded_ > 0) {
      out_ += "Content-Length: ";
      AppendNumber(out_, headDiscarded_);
      out_ += "\r\n";
    }
  } else if (declared_) {
    framing_ = Framing::Identity;
  } else if (final) {
    framing_ = Framing::Identity;
    declared_ = held_.size();
    out_ += "Content-Length: ";
    AppendNumber(out_, held_.size());
    out_ += "\r\n";
  } else if (!http10_) {
    framing_ = Framing::Chunked;
    out_ += "Transfer-Encoding: chunked\r\n";
  } else {
    framing_ = Framing::UntilClose;
  }
  if (final && !bodyDone_) {
    // An unread body is drained before the next request when it is small, else the
    // connection closes; a client still waiting for "100 Continue" sent no body.
    const auto rest = parser_->content_length_remaining();
    if ((parser_->expectContinue && !continueSent_) || (rest && *rest > kDrainMax))
      closeAfter_ = true;
  }
  if (WillClose()) {
    if (!handlerConnHeader_) out_ += "Connection: close\r\n";
  } else if (http10_ && !handlerConnHeader_) {
    out_ += "Connection: keep-alive\r\n";
  }
  out_ += "\r\n";
  if (!held_.empty()) {
    bodySent_ += held_.size();
    AppendFramed(out_, held_);
    held_.clear();
  }
}

Task<void> Connection::AwaitWrites() {
  while (writing_) {
    sendSignal_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await sendSignal_.async_wait(kTuple);
  }
}

Task<Result<void>> Connection::Send(std::string_view a, std::string_view b, std::string_view c,
                                    std::string_view d) {
  // The views may point into out_: while this waits, no deferred flush takes out_.
  ++sendWaiters_;
  co_await AwaitWrites();
  --sendWaiters_;
  if (broken_) co_return Fail(writeErr_);
  if (a.data() == out_.data()) flushWanted_ = false;
  const std::array<asio::const_buffer, 4> bufs{
      asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size()),
      asio::buffer(c.data(), c.size()), asio::buffer(d.data(), d.size())};
  writing_ = true;
  auto [ec, n] = co_await asio::async_write(stream_, bufs, kTuple);
  writing_ = false;
  sendSignal_.cancel();
  if (ec) {
    broken_ = true;
    writeErr_ = "write: " + ec.message();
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
  asio::async_write(stream_, asio::buffer(sending_),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_ = false;
                      self->sending_.clear();
                      if (ec && !self->broken_) {
                        self->broken_ = true;
                        self->writeErr_ = "write: " + ec.message();
                      }
                      self->sendSignal_.cancel();
                      if (self->flushWanted_ && !self->out_.empty()) self->PostFlush();
                    });
}

Task<Result<void>> Connection::WriteHead(int status, const Headers& headers) {
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  if (headWritten_) co_return Fail("http: superfluous response head");
  headWritten_ = true;
  status_ = status;
  out_.clear();
  AppendStatusLine(out_, status);
  bool hasDate = false;
  for (const auto& [k, v] : headers) {
    if (!ValidFieldName(k) || EqualFold(k, "Transfer-Encoding")) continue;
    if (EqualFold(k, "Content-Length")) {
      std::uint64_t n = 0;
      if (declared_ || !ParseLength(v, n)) continue;
      declared_ = n;
    } else if (EqualFold(k, "Connection")) {
      handlerConnHeader_ = true;
      if (HasToken(v, "close")) handlerClose_ = true;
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
    framing_ = Framing::NoBody;
    out_ += "\r\n";
    answered_ = wireCommitted_ = true;
    auto r = co_await Send(out_);
    out_.clear();
    co_return r;
  }
  co_return Result<void>{};
}

Task<Result<void>> Connection::WriteBody(std::string_view data) {
  if (broken_) co_return Fail(writeErr_);
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  if (!headWritten_) co_return Fail("http: body before the response head");
  if (framing_ == Framing::NoBody || (framing_ == Framing::Pending && !BodyAllowed())) {
    if (isHead_) headDiscarded_ += data.size();
    co_return Result<void>{};
  }
  bool tooLong = false;
  if (declared_) {
    const std::uint64_t room = *declared_ - bodySent_ - held_.size();
    if (data.size() > room) {
      data = data.substr(0, static_cast<size_t>(room));
      tooLong = true;
    }
  }
  if (!data.empty()) {
    if (framing_ == Framing::Pending && held_.size() + data.size() <= kHold) {
      held_ += data;
    } else {
      if (framing_ == Framing::Pending) CommitHead(false);
      answered_ = wireCommitted_ = true;
      bodySent_ += data.size();
      if (out_.size() + data.size() + 24 <= kOutBuf) {
        AppendFramed(out_, data);
      } else {
        char hex[24];
        size_t hexLen = 0;
        if (framing_ == Framing::Chunked) {
          const auto [end, ec] = std::to_chars(hex, hex + sizeof hex - 2, data.size(), 16);
          end[0] = '\r';
          end[1] = '\n';
          hexLen = static_cast<size_t>(end + 2 - hex);
        }
        auto r = co_await Send(out_, std::string_view(hex, hexLen), data,
                               framing_ == Framing::Chunked ? "\r\n" : "");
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
  if (!headWritten_) co_return Result<void>{};
  if (framing_ == Framing::Pending) CommitHead(false);
  if (out_.empty()) co_return Result<void>{};
  answered_ = wireCommitted_ = true;
  if (framing_ != Framing::NoBody) {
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
  if (hijacked_ || headWritten_) co_return Fail("http: interim answer after the response head");
  if (http10_) co_return Result<void>{};  // HTTP/1.0 clients do not know 1xx answers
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
  if (status == 100) continueSent_ = true;
  co_return co_await Send(head);
}

Task<Result<size_t>> Connection::ReadBody(std::span<char> buf) {
  if (hijacked_) co_return Fail("http: connection has been hijacked");
  if (bodyDone_ || buf.empty()) co_return size_t{0};
  if (bodyFailed_) co_return Fail("read body: the request body is broken");
  if (parser_->expectContinue && !continueSent_ && !headWritten_) {
    continueSent_ = true;
    if (auto r = co_await Send("HTTP/1.1 100 Continue\r\n\r\n"); !r) co_return Fail(r.error());
  }
  co_return co_await ReadBodyInto(buf.data(), buf.size(), false);
}

Task<Result<size_t>> Connection::ReadBodyInto(char* p, size_t cap, bool discard) {
  if (discard) {
    parser_->SetDiscard();
  } else {
    parser_->SetSink(p, cap);
  }
  for (;;) {
    if (rbuf_.size() > 0) {
      beast::error_code ec;
      const size_t n = parser_->put(rbuf_.data(), ec);
      rbuf_.consume(n);
      if (ec && ec != http::error::need_more) {
        bodyFailed_ = true;
        co_return Fail(Errorf("read body: {}", ec.message()));
      }
      if (parser_->is_done()) {
        bodyDone_ = true;
        if (!discard) StartBackgroundRead();
        co_return parser_->SinkLen();
      }
      if (parser_->SinkLen() > 0 || (discard && n > 0)) co_return parser_->SinkLen();
      if (n > 0 && !ec) continue;
    }
    const size_t room = rbuf_.max_size() - rbuf_.size();
    if (room == 0) {
      bodyFailed_ = true;
      co_return Fail("read body: chunk header too long");
    }
    auto [ec, n] =
        co_await stream_.async_read_some(rbuf_.prepare(std::min(room, kReadSize)), kTuple);
    rbuf_.commit(n);
    if (ec) {
      bodyFailed_ = true;
      if (ec == asio::error::eof) co_return Fail("read body: unexpected EOF");
      co_return Fail(Errorf("read body: {}", ec.message()));
    }
  }
}

Task<void> Connection::DrainBody() {
  if (const auto rest = parser_->content_length_remaining(); rest && *rest > kDrainMax) {
    closeAfter_ = true;
    co_return;
  }
  stream_.expires_after(w_.state.headerTimeout);
  const std::uint64_t start = parser_->Discarded();
  while (!bodyDone_) {
    if (parser_->Discarded() - start > kDrainMax) {
      closeAfter_ = true;
      break;
    }
    if (!co_await ReadBodyInto(nullptr, 0, true)) break;
  }
  stream_.expires_never();
}

void Connection::StartBackgroundRead() {
  // Watches for the client going away while the handler runs. Bytes read here
  // belong to the next request. Upgrades are left alone: the socket may be handed over.
  if (bgReading_ || peerClosed_ || broken_ || hijacked_ || upgradeReq_ || rbuf_.size() > 0) return;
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
          if (self->cancel_) self->cancel_->Cancel();
        }
        self->bgSignal_.cancel();
      });
}

Task<void> Connection::WaitBackgroundRead() {
  while (bgReading_) {
    bgSignal_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await bgSignal_.async_wait(kTuple);
  }
}

Result<std::unique_ptr<RawConn>> Connection::Hijack() {
  if (hijacked_) return Fail("http: connection already hijacked");
  if (bgReading_) return Fail("http: hijack: the connection is being read");
  if ((headWritten_ && framing_ == Framing::Pending) || !out_.empty() || writing_)
    return Fail("http: hijack: flush the answer head first");
  std::string leftover = beast::buffers_to_string(rbuf_.data());
  rbuf_.consume(rbuf_.size());
  stream_.expires_never();
  auto hs = std::make_shared<HijackedSocket>(stream_.release_socket());
  std::erase_if(w_.hijacked, [](const auto& weak) { return weak.expired(); });
  w_.hijacked.push_back(hs);
  hijacked_ = true;
  if (counted_) {
    counted_ = false;
    w_.state.ConnectionGone();
  }
  return std::make_unique<RawConnImpl>(std::move(hs), std::move(leftover));
}

void Connection::CloseConnection(bool abort) {
  closeAfter_ = true;
  if (!abort || hijacked_) return;
  aborted_ = true;
  out_.clear();
  held_.clear();
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Connection::CloseIfIdle() {
  if (phase_ != Phase::Idle || hijacked_) return;
  stream_.close();
}

void Connection::ForceClose() {
  if (cancel_) cancel_->Cancel();
  if (hijacked_) return;
  aborted_ = true;
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

Task<void> Connection::Close() {
  if (hijacked_ || closed_) co_return;
  closed_ = true;
  if (bgReading_) {
    boost::system::error_code ec;
    stream_.socket().cancel(ec);
    co_await WaitBackgroundRead();
  }
  // What a handler flushed before it failed still leaves, as it would have at once.
  if (flushWanted_ && !out_.empty() && !aborted_) {
    (void)co_await Send(out_);
    out_.clear();
  }
  co_await AwaitWrites();
  boost::system::error_code ec;
  if (answered_ && !aborted_ && !peerClosed_ && !broken_ && stream_.socket().is_open()) {
    // Close our side first and read what the client still sends for a moment, so
    // that closing with unread input does not reset the connection under the answer.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    const auto until = std::chrono::steady_clock::now() + kLingerTime;
    std::uint64_t total = 0;
    while (total < kDrainMax) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      const auto wait = w_.state.closing ? kLingerWaitClosing : kLingerWait;
      stream_.expires_after(std::min<std::chrono::steady_clock::duration>(left, wait));
      rbuf_.consume(rbuf_.size());
      auto [rec, n] = co_await stream_.async_read_some(rbuf_.prepare(kReadSize), kTuple);
      if (rec) break;
      total += n;
    }
  }
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

Task<Result<void>> Connection::FinishResponse() {
  if (!headWritten_) co_return Fail("http: no response head");
  if (framing_ == Framing::Pending) CommitHead(true);
  if (framing_ == Framing::Chunked) out_ += "0\r\n\r\n";
  // A body shorter than its Content-Length: the peer can only see it by the close.
  if (framing_ == Framing::Identity && bodySent_ < *declared_) closeAfter_ = true;
  if (out_.empty()) {
    // A deferred flush may still be on its way: the answer is complete once it is out.
    co_await AwaitWrites();
    if (broken_) co_return Fail(writeErr_);
    co_return Result<void>{};
  }
  answered_ = wireCommitted_ = true;
  auto r = co_await Send(out_);
  out_.clear();
  co_return r;
}

}  // namespace storefront::web::detail
