// Fuzz target: raw bytes into a connection of the real HTTP server. One server runs on
// a loopback port for the whole process, with a small app behind it: an answer of
// 200 that reads the cookies and the query, a handler that reads the body, a streamed
// (chunked) answer, an interim answer, a large answer, a protocol upgrade that echoes
// the raw stream, and static files (ranges, conditional requests) from a directory
// next to a secret file. Each input is sent on a new connection, which is then
// half-closed; the server must close it in bounded time, without resetting it,
// everything it sent must be a well-framed sequence of HTTP/1.1 answers with nothing
// after one that announced the close, and the secret file never shows.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz_support.hpp"
#include "web/app.hpp"
#include "web/json.hpp"
#include "web/server.hpp"

namespace {

namespace web = storefront::web;
namespace http = boost::beast::http;
using storefront::Error;
using storefront::Fail;
using storefront::Result;
using storefront::fuzz::Check;
using web::Context;
using web::Task;

// Every answer of the app names the request's method, so the checker knows which
// answers carry no body (those to HEAD).
constexpr std::string_view kMethodHeader = "X-Fuzz-Method";
constexpr auto kDeadline = std::chrono::seconds(5);

Task<Result<void>> Plain(Context& c) {
  c.ResponseHeaders().Set(kMethodHeader, c.Req().method);
  c.ResponseHeaders().Set("Content-Type", "text/plain");
  c.ResponseHeaders().Set("X-Fuzz-Cookies", std::to_string(c.Req().Cookies().size()));
  if (c.Req().HasQueryParam("id")) (void)c.Req().QueryParam("id");
  co_return co_await c.Write("ok\n");
}

// Reads the whole body, then answers with its length.
Task<Result<void>> Body(Context& c) {
  c.ResponseHeaders().Set(kMethodHeader, c.Req().method);
  std::array<char, 4096> buf;
  std::uint64_t total = 0;
  for (;;) {
    auto n = co_await c.ReadBody(buf);
    if (!n) co_return Fail(n.error());
    if (*n == 0) break;
    total += *n;
  }
  co_return co_await c.Write(std::to_string(total) + "\n");
}

// Head first, then the body in flushed pieces: a chunked answer for HTTP/1.1.
Task<Result<void>> Stream(Context& c) {
  c.ResponseHeaders().Set(kMethodHeader, c.Req().method);
  if (auto r = co_await c.WriteHeader(200); !r) co_return r;
  for (int i = 0; i < 3; ++i) {
    if (auto r = co_await c.Write(std::string(100 * (i + 1), 'a' + i)); !r) co_return r;
    if (auto r = co_await c.Flush(); !r) co_return r;
  }
  co_return Result<void>{};
}

// "103 Early Hints" before the answer, and the body read in between.
Task<Result<void>> Interim(Context& c) {
  web::Headers hints;
  hints.Add("Link", "</dist/app.css>; rel=preload; as=style");
  if (auto r = co_await c.WriteInterim(103, hints); !r) co_return r;
  co_return co_await Body(c);
}

// More than the server holds back with the head, with a declared length.
Task<Result<void>> Big(Context& c) {
  c.ResponseHeaders().Set(kMethodHeader, c.Req().method);
  const std::string body(64 * 1024, 'b');
  c.ResponseHeaders().Set("Content-Length", std::to_string(body.size()));
  co_return co_await c.Write(body);
}

// With "Upgrade: echo": 101, then the raw stream is echoed until the client ends it.
Task<Result<void>> Upgrade(Context& c) {
  if (!web::EqualFold(c.Req().headers.Get("Upgrade"), "echo")) co_return co_await Plain(c);
  c.ResponseHeaders().Set("Connection", "Upgrade");
  c.ResponseHeaders().Set("Upgrade", "echo");
  if (auto r = co_await c.WriteHeader(101); !r) co_return r;
  auto raw = c.Hijack();
  if (!raw) co_return Fail(raw.error());
  std::array<char, 4096> buf;
  for (;;) {
    auto n = co_await (*raw)->ReadSome(buf);
    if (!n || *n == 0) break;
    if (auto w = co_await (*raw)->WriteAll(std::string_view(buf.data(), *n)); !w) break;
  }
  (*raw)->Close();
  co_return Result<void>{};
}

Task<void> OnError(const Error& err, Context& c) {
  if (c.Committed()) co_return;
  int status = 500;
  if (const auto he = storefront::AsHTTP(err)) status = he->HTTPStatus();
  c.ResponseHeaders().Set(kMethodHeader, c.Req().method);
  (void)co_await web::JSONText(c, status, "error", err.Message());
}

// A text that must never reach a client: the content of a file beside the static
// directory, one "../" away from it. Made at start, so it is not a constant of the
// program that the fuzzer could copy into a request (which the answers then echo).
const std::string& Secret() {
  static const std::string secret =
      "secret-" + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return secret;
}

// The static directory ("public", holding "app.css") and the secret file beside it,
// removed when the process ends.
class StaticTree {
 public:
  StaticTree() : root_(storefront::fuzz::ScratchPath("static")) {
    std::filesystem::create_directories(root_ + "/public/css");
    Write(root_ + "/public/app.css", "body{color:#222}\n");
    Write(root_ + "/public/css/site.css", std::string(3000, 'x'));
    Write(root_ + "/secret.txt", Secret());
  }
  ~StaticTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Public() const { return root_ + "/public"; }

 private:
  static void Write(const std::string& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  std::string root_;
};

// The server and its app live until the process ends; the port is known once bound.
unsigned ServerPort() {
  static const StaticTree tree;
  static const unsigned port = [] {
    auto* app = new web::App();
    web::Handler files = web::StaticFiles("/dist", tree.Public());
    for (const char* m : {"GET", "HEAD"}) {
      app->Add(m, "/*", Plain);
      app->Add(m, "/dist*", [files](Context& c) {
        c.ResponseHeaders().Set(kMethodHeader, c.Req().method);
        return files(c);
      });
      app->Add(m, "/stream*", Stream);
      app->Add(m, "/big", Big);
      app->Add(m, "/upgrade", Upgrade);
    }
    for (const char* m : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
      app->Add(m, "/*", Body);
      app->Add(m, "/interim", Interim);
    }
    app->SetErrorHandler(OnError);
    auto bound = std::make_shared<std::promise<unsigned>>();
    auto* server = new web::Server(
        web::ServerOptions{.addr = "127.0.0.1:0",
                           .headerTimeout = std::chrono::milliseconds(2000),
                           .headerLimit = 16 * 1024,
                           .threads = 1,
                           .onListen = [bound](unsigned p) { bound->set_value(p); }},
        *app);
    std::thread([server] { (void)server->ListenAndServe(); }).detach();
    return bound->get_future().get();
  }();
  return port;
}

enum class End { Closed, Reset, Timeout };

// Sends the input, half-closes, and collects everything until the server closes.
End Exchange(std::string_view input, std::string& received) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "a client socket opens");
  // The server closes first, so each exchange leaves a connection in TIME_WAIT: the
  // client's address cycles through 127.0.0.2-254 so that tens of thousands of
  // exchanges a minute do not run out of ports.
  static unsigned next = static_cast<unsigned>(::getpid());
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + (next++ % 253));
  Check(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0,
        "the client binds a loopback address");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(ServerPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Non-blocking from the start: libFuzzer's timer signal would interrupt a blocking
  // connect. The connection is complete once the socket is writable.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Check(errno == EINPROGRESS || errno == EINTR, "the client connects");
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&p, 1, 1000) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (!(p.revents & POLLOUT) || err != 0) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(err));
      Check(false, "the client connects");
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::size_t sent = 0;
  bool halfClosed = false;
  End end = End::Timeout;
  char buf[16 * 1024];
  while (std::chrono::steady_clock::now() < deadline) {
    if (!halfClosed && sent == input.size()) {
      ::shutdown(fd, SHUT_WR);
      halfClosed = true;
    }
    pollfd p{
        .fd = fd, .events = static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), .revents = 0};
    if (::poll(&p, 1, 50) < 0 && errno != EINTR) break;
    if (!halfClosed && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        sent = input.size();  // the server stopped reading; its answer still counts
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        received.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        end = End::Closed;
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        end = End::Reset;
        break;
      }
    }
  }
  ::close(fd);
  return end;
}

// What the server sent, printed before a failed property about it.
void Dump(std::string_view received) {
  std::string text;
  for (const unsigned char c : received) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  std::fprintf(stderr, "received (%zu bytes):\n%s\n", received.size(), text.c_str());
}

// The answers must follow each other without gaps: each one complete, framed by its
// length, chunks or the close; after a 101 the raw stream follows and is not checked.
void CheckAnswers(std::string_view out) {
  const std::string_view all = out;
  const auto Check = [all](bool ok, const char* what) {
    if (!ok) Dump(all);
    storefront::fuzz::Check(ok, what);
  };
  while (!out.empty()) {
    Check(out.starts_with("HTTP/1.1 "), "an answer starts with its HTTP/1.1 status line");
    const std::size_t headEnd = out.find("\r\n\r\n");
    Check(headEnd != std::string_view::npos, "an answer head is complete");
    const std::string_view head = out.substr(0, headEnd + 4);
    const bool marked = head.contains(std::string(kMethodHeader) + ": ");
    const bool toHead = head.contains(std::string(kMethodHeader) + ": HEAD\r\n");

    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    parser.header_limit(1 << 20);  // the answers echo the method, which may be long
    if (toHead) parser.skip(true);
    boost::beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(out.data(), out.size()), ec);
    Check(!ec || ec == http::error::need_more, "an answer parses");
    if (!parser.is_done() && parser.is_header_done() && used == out.size()) {
      // Only an answer framed by the close, or one without marker that may be the
      // bodiless answer to a HEAD, ends with the stream.
      const bool untilClose = !parser.content_length() && !parser.chunked();
      const bool maybeHead = !marked && !parser.keep_alive() && used == head.size();
      Check(untilClose || maybeHead, "an answer's body is complete");
      if (untilClose) {
        parser.put_eof(ec);
        Check(!ec, "an answer framed by the close ends cleanly");
      }
      return;
    }
    Check(parser.is_done(), "an answer is complete");
    const unsigned status = parser.get().result_int();
    Check(status >= 100 && status <= 599, "the status is a status");
    if (status == 101) return;
    out.remove_prefix(used);
    if (status >= 200) Check(parser.keep_alive() || out.empty(), "nothing follows a close");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string received;
  const End end = Exchange(input, received);
  // SF_FUZZ_DUMP=1 shows every exchange, for looking at what a seed does.
  static const bool dump = std::getenv("SF_FUZZ_DUMP") != nullptr;
  if (dump) Dump(received);
  Check(end != End::Timeout, "the server closes the connection in time");
  // Closing with unread input would reset the connection under the answer; the server
  // drains what a client still sends (up to a limit far above these inputs) first.
  if (size < 128 * 1024) Check(end != End::Reset, "the server does not reset the connection");
  CheckAnswers(received);
  if (!input.contains(Secret()))
    Check(!received.contains(Secret()), "no file outside the static directory is served");
  return 0;
}
