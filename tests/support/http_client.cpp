/*
 * Writes requests to one loopback socket and parses the answers out of a receive buffer. Fill
 * moves bytes from the socket to buf_, and ReadLine, ReadExactly and ReadSome take them from its
 * front. Bytes beyond the current response stay there for the next read, which is what makes
 * keep-alive and pipelined answers work. Nothing ties an answer to its request, so callers read in
 * sending order and say which answer belongs to a HEAD. Once eof_ is set it stays set, though
 * buffered bytes can still be read.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace storefront::testing {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

HttpClient::HttpClient(unsigned port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    // Connected() tests fd_, so -1 is how a failed connect is reported; the constructor itself
    // does not throw for it.
    fd_ = -1;
    return;
  }
  // Without Nagle's delay, small pieces sent by separate SendRaw calls are not held back waiting
  // for acknowledgements.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpClient::~HttpClient() { Close(); }

void HttpClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting fd_ makes a second call harmless; the destructor calls Close again, and by then the
  // number could belong to another descriptor. buf_ is kept.
  fd_ = -1;
}

void HttpClient::ShutdownWrite() {
  // Ends the sending side alone, so the server sees end of input while its answer can still be
  // read.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

Result<void> HttpClient::SendRaw(std::string_view data) {
  if (fd_ < 0) return Fail("client: not connected");
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that would kill the test process. send may take part of the data, hence the loop.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("client: send: {}", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> HttpClient::Send(std::string_view method, std::string_view target,
                              const web::Headers& headers, std::string_view body) {
  std::string req;
  req.reserve(256 + body.size());
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (!headers.Has("Host")) req += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const auto& [k, v] : headers) req.append(k).append(": ").append(v).append("\r\n");
  // A body of "abc" gets "Content-Length: 3"; an empty one gets no length header. With
  // Transfer-Encoding the caller must pass a body that is already framed, since it is sent
  // unchanged.
  if (!body.empty() && !headers.Has("Content-Length") && !headers.Has("Transfer-Encoding"))
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n";
  req.append(body);
  return SendRaw(req);
}

Result<void> HttpClient::Fill() {
  if (fd_ < 0) return Fail("client: not connected");
  if (eof_) return Fail("client: connection closed by the server");
  pollfd p{fd_, POLLIN, 0};
  // The limit applies to one wait, not to a whole response: a server that keeps sending small
  // pieces can take longer in total.
  const int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (r == 0) return Fail("client: timeout waiting for the server");
  if (r < 0) return Fail(Errorf("client: poll: {}", std::strerror(errno)));
  char tmp[16384];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n < 0) return Fail(Errorf("client: recv: {}", std::strerror(errno)));
  if (n == 0) {
    // An orderly close is both remembered and returned as an error. Callers for which the close is
    // a normal end look at eof_ to tell it from a timeout.
    eof_ = true;
    return Fail("client: connection closed by the server");
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return {};
}

Result<std::string> HttpClient::ReadLine() {
  for (;;) {
    // The search covers the whole buffer after each Fill, so a CRLF split over two receives is
    // found. A lone LF does not end a line.
    const size_t pos = buf_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (auto r = Fill(); !r) return Fail(r.error());
  }
}

Result<std::string> HttpClient::ReadExactly(size_t n) {
  while (buf_.size() < n) {
    if (auto r = Fill(); !r) return Fail(r.error());
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

Result<std::string> HttpClient::ReadSome() {
  if (buf_.empty()) {
    if (auto r = Fill(); !r) {
      // After a timeout eof_ is still false, so the error is passed on rather than an empty
      // string.
      if (eof_) return std::string();
      return Fail(r.error());
    }
  }
  return std::exchange(buf_, {});
}

bool HttpClient::WaitClosed(std::chrono::milliseconds within) {
  if (eof_ || fd_ < 0) return true;
  // The deadline is fixed once, so data that keeps arriving cannot extend the wait.
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[16384];
    // Bytes read here are thrown away and never reach buf_, so a later ReadResponse cannot see
    // them.
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n == 0) {
      eof_ = true;
      return true;
    }
    // A reset counts as closed too: a server that closes with unread input may cause one instead
    // of an orderly end.
    if (n < 0) return errno == ECONNRESET;
  }
}

Result<HttpResponse> HttpClient::ReadResponse(bool headRequest) {
  HttpResponse res;
  // Runs once per head: interim answers are noted and skipped until a final status or 101 arrives.
  for (;;) {
    auto line = ReadLine();
    if (!line) return Fail(line.error());
    // "HTTP/1.1 200 OK"
    const std::string_view l = *line;
    const size_t sp1 = l.find(' ');
    if (sp1 == std::string_view::npos || !l.starts_with("HTTP/"))
      return Fail(Errorf("client: bad status line {:?}", l));
    res.version = std::string(l.substr(0, sp1));
    const std::string_view rest = l.substr(sp1 + 1);
    const size_t sp2 = rest.find(' ');
    // For "HTTP/1.1 200 OK", rest is "200 OK", sp2 is 3 and code is "200". Without a reason sp2 is
    // npos and code takes all of rest.
    const std::string_view code = rest.substr(0, sp2);
    if (std::from_chars(code.data(), code.data() + code.size(), res.status).ec != std::errc())
      return Fail(Errorf("client: bad status line {:?}", l));
    res.reason = sp2 == std::string_view::npos ? "" : std::string(rest.substr(sp2 + 1));
    // Drops the headers of a preceding interim answer, which would otherwise mix with the final
    // ones.
    res.headers = {};
    for (;;) {
      auto h = ReadLine();
      if (!h) return Fail(h.error());
      if (h->empty()) break;
      const size_t colon = h->find(':');
      if (colon == std::string::npos) return Fail(Errorf("client: bad header line {:?}", *h));
      res.headers.Add(Trim(std::string_view(*h).substr(0, colon)),
                      Trim(std::string_view(*h).substr(colon + 1)));
    }
    if (res.status >= 100 && res.status < 200 && res.status != 101) {
      res.interim.push_back(res.status);
      continue;
    }
    break;
  }
  if (headRequest || res.status < 200 || res.status == 204 || res.status == 304) return res;
  const std::string_view te = res.Header("Transfer-Encoding");
  // Checked before Content-Length, so chunked framing wins when both are present. Any non-empty
  // value is read as chunked.
  if (!te.empty()) {
    res.chunked = true;
    for (;;) {
      auto sizeLine = ReadLine();
      if (!sizeLine) return Fail(sizeLine.error());
      size_t n = 0;
      const std::string_view s = *sizeLine;
      // Parsing stops at the first character that is not a hex digit, so an extension is ignored:
      // "1a;x=1" gives 26.
      if (std::from_chars(s.data(), s.data() + s.size(), n, 16).ec != std::errc())
        return Fail(Errorf("client: bad chunk size {:?}", s));
      if (n == 0) {
        // Trailers are discarded, but they must be consumed, or the next ReadResponse would take
        // them for a status line.
        for (;;) {  // trailers
          auto t = ReadLine();
          if (!t) return Fail(t.error());
          if (t->empty()) break;
        }
        return res;
      }
      auto data = ReadExactly(n);
      if (!data) return Fail(data.error());
      res.body += *data;
      res.chunks.push_back(std::move(*data));
      auto crlf = ReadExactly(2);
      if (!crlf) return Fail(crlf.error());
      if (*crlf != "\r\n") return Fail("client: chunk not followed by CRLF");
    }
  }
  const std::string_view cl = res.Header("Content-Length");
  if (!cl.empty()) {
    size_t n = 0;
    if (std::from_chars(cl.data(), cl.data() + cl.size(), n).ec != std::errc())
      return Fail(Errorf("client: bad Content-Length {:?}", cl));
    auto data = ReadExactly(n);
    if (!data) return Fail(data.error());
    res.body = std::move(*data);
    return res;
  }
  res.closeDelimited = true;
  while (!eof_) {
    // Fill also fails at the awaited close; with eof_ set that is the normal end of this body, so
    // other failures alone are returned.
    if (auto r = Fill(); !r && !eof_) return Fail(r.error());
  }
  res.body = std::exchange(buf_, {});
  return res;
}

Result<HttpResponse> HttpClient::Do(std::string_view method, std::string_view target,
                                    const web::Headers& headers, std::string_view body) {
  if (auto r = Send(method, target, headers, body); !r) return Fail(r.error());
  return ReadResponse(method == "HEAD");
}

Result<HttpResponse> Fetch(unsigned port, std::string_view method, std::string_view target,
                           const web::Headers& headers, std::string_view body) {
  HttpClient c(port);
  if (!c.Connected()) return Fail("client: cannot connect");
  return c.Do(method, target, headers, body);
}

}  // namespace storefront::testing
