// One client connection of the stand-in shop: keep-alive HTTP/1.1 with Beast's
// parser, hand-written answers (cheap to serialise), and a WebSocket echo.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "shop.hpp"

namespace stubshop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Makes each co_await return its error code in a tuple instead of throwing, so a client that
// leaves is handled as an ordinary result.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);

// Accepts a string only if all of it is a decimal number. "12x" stops before the end, "-1" and ""
// have no digits to start with, and a value beyond 64 bits reports an overflow; each gives
// nullopt.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The value of a query parameter, or nullopt (no decoding: the shop's own tests use plain values).
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  // The first match wins. For "piece=5&drop" the first round looks at "piece=5" and keeps "drop"
  // for the second.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = part.find('=');
    // Without '=', eq is npos and the whole part is the name. The value is then empty but present,
    // which is enough for switches such as drop and reject.
    if (part.substr(0, eq) == name) {
      return eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    }
  }
  return std::nullopt;
}

std::string_view Reason(unsigned status) {
  const auto r = http::obsolete_reason(static_cast<http::status>(status));
  return r.empty() ? std::string_view("Status") : std::string_view(r.data(), r.size());
}

// What remains of a request body after reading: its size and digest. The bytes are not kept, so a
// large upload takes no more memory than a small one.
struct Body {
  std::uint64_t length = 0;
  std::string sha256;
};

// Serves one connection, one request after another, in a single coroutine. Run parses a head and
// passes it to Handle, which reads the body, picks an answer and says whether to go on. The read
// buffer outlives each parser, while head_ and keepAlive_ describe the current request and steer
// how fmt and Answer write.
class Session {
 public:
  explicit Session(tcp::socket sock) : sock_(std::move(sock)) {}

  asio::awaitable<void> Run() {
    for (;;) {
      // A Beast parser handles a single message, so each request needs a new one.
      http::request_parser<http::buffer_body> parser;
      parser.header_limit(1 << 20);
      // Beast's default limit for request bodies is 1 MB, which would make larger uploads fail.
      parser.body_limit(boost::none);
      const auto ec = co_await Feed(parser, true);
      if (ec == http::error::header_limit) {
        // The refused request never reached Handle, so both flags still describe the one before.
        // If that was a HEAD, the old head_ would suppress this answer's text.
        keepAlive_ = false;
        head_ = false;
        co_await Answer(431, "text/plain", "request header fields too large\n");
        co_return;
      }
      // Also the normal end: a client that closes between requests gives eof here.
      if (ec) co_return;
      GlobalStats().requests++;
      auto& req = parser.get();
      // Checked before Handle, because after an upgrade the socket no longer carries HTTP.
      if (websocket::is_upgrade(req)) {
        co_await WebSocketEcho(parser);
        co_return;
      }
      if (!co_await Handle(parser)) co_return;
    }
  }

 private:
  using Parser = http::request_parser<http::buffer_body>;

  // Feeds the parser from the socket until the head (headOnly) or the message is done,
  // or the body buffer is full (need_buffer). Beast's fields refuse a name or value over
  // 64 KiB by throwing std::length_error from put(); called here rather than inside
  // Beast's read operation (where the throw escaped the event loop and aborted the
  // process), it becomes header_limit.
  asio::awaitable<beast::error_code> Feed(Parser& p, bool headOnly) {
    for (;;) {
      // Tested before reading: a request without a body is complete once its head is, and waiting
      // for more bytes would hang.
      if (headOnly ? p.is_header_done() : p.is_done()) co_return beast::error_code{};
      // Leftover bytes come first. They may already hold the rest of the body or a pipelined
      // request.
      if (buf_.size() > 0) {
        beast::error_code ec;
        size_t used = 0;
        try {
          used = p.put(buf_.data(), ec);
        } catch (const std::length_error&) {
          co_return http::error::header_limit;
        }
        // Consumed before the error is looked at, since need_buffer also comes with bytes used;
        // keeping them would parse them twice.
        buf_.consume(used);
        if (ec == http::error::need_buffer) co_return ec;
        if (ec && ec != http::error::need_more) co_return ec;
        // Progress without an error means another round on the buffer. If nothing was used, the
        // code falls through to read more rather than spin.
        if (!ec && used > 0) continue;
      }
      auto [ec, n] = co_await sock_.async_read_some(buf_.prepare(64 * 1024), kTok);
      // Once the head is done, the parser judges the end of the stream: put_eof reports an error
      // if the body was cut short. Before that, eof is returned as it is.
      if (ec == asio::error::eof && p.is_header_done()) {
        beast::error_code pec;
        p.put_eof(pec);
        co_return pec;
      }
      if (ec) co_return ec;
      // Only the n bytes that arrived become readable, not the 64 KiB prepared.
      buf_.commit(n);
    }
  }

  // Returns false when the connection must end.
  asio::awaitable<bool> Handle(Parser& parser) {
    auto& req = parser.get();
    // These views point into the parser's request, so they hold only as long as the parser does.
    // The path is not percent-decoded.
    const std::string_view target(req.target().data(), req.target().size());
    const size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
    // Both flags must be set before the first answer, as fmt and Answer read them.
    head_ = req.method() == http::verb::head;
    keepAlive_ = parser.keep_alive();
    // Kept apart from keepAlive_, so the answer carries no "Connection: close" and the closing
    // comes unannounced.
    const bool drop = QueryValue(query, "drop").has_value();

    const bool expect = beast::iequals(req[http::field::expect], "100-continue");
    // Refused before the body is read. Body bytes may still follow and would be taken for the next
    // request, so the connection has to end.
    if (expect && path == "/continue" && QueryValue(query, "reject")) {
      keepAlive_ = false;
      co_await Answer(417, "text/plain", "expectation refused\n");
      co_return false;
    }
    // Skipped when the message is already complete, as there is no body left to ask for.
    if (expect && !parser.is_done()) {
      auto [ec, n] = co_await asio::async_write(
          sock_, asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), kTok);
      if (ec) co_return false;
    }
    // Read in full before the routes below answer, so the next request on the connection starts at
    // the right byte.
    auto body = co_await ReadBody(parser);
    if (!body) co_return false;

    bool ok = true;
    if (path.starts_with("/bytes/") || path.starts_with("/chunked/")) {
      const bool chunked = path.starts_with("/chunked/");
      // 9 and 7 are the lengths of the two prefixes: "/bytes/300" leaves "300".
      const auto n = ParseUint(path.substr(chunked ? 9 : 7));
      if (!n) {
        ok = co_await Answer(400, "text/plain", "bad size\n");
      } else {
        // A missing or malformed piece falls back to 16384. The clamp matters at both ends: 0
        // would keep Generated from ever advancing, and more than kPatternBlock is beyond what
        // Pattern can supply in one view.
        const auto piece = ParseUint(QueryValue(query, "piece").value_or("16384")).value_or(16384);
        ok = co_await Generated(*n, chunked, std::clamp<std::uint64_t>(piece, 1, kPatternBlock));
      }
    } else if (path == "/slow") {
      const auto ms = ParseUint(QueryValue(query, "ms").value_or("1000")).value_or(1000);
      // Suspends only this coroutine; other connections on the same loop carry on.
      asio::steady_timer t(sock_.get_executor(), std::chrono::milliseconds(ms));
      co_await t.async_wait(kTok);
      ok = co_await Answer(200, "text/plain", "slow\n");
    } else if (path == "/truncate") {
      // Promises 1000 bytes, sends 500 and closes.
      std::string head = fmt(200, "Content-Type: application/octet-stream\r\n");
      // Written by hand because Answer would send the true length.
      head += "Content-Length: 1000\r\n\r\n";
      head += Pattern(0, 500);
      co_await Write(head);
      co_return false;
    } else if (path == "/stall") {
      co_await Stall();
      co_return false;
    } else if (path == "/cookies") {
      ok = co_await Answer(200, "text/plain", "cookies\n",
                           "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Path=/; HttpOnly\r\n");
    } else if (path.starts_with("/status/")) {
      const auto s = ParseUint(path.substr(8));
      // 1xx is refused because those are interim answers, and the client would keep waiting for a
      // final one.
      if (!s || *s < 200 || *s > 599) {
        ok = co_await Answer(400, "text/plain", "bad status\n");
      } else if (*s == 204 || *s == 304) {
        ok = co_await Write(fmt(*s, "") + "\r\n");
      } else {
        ok = co_await Answer(static_cast<unsigned>(*s), "text/plain",
                             "status " + std::to_string(*s) + "\n");
      }
    } else if (path == "/hints") {
      // Goes straight to the socket, without fmt, because it is only an interim answer; the final
      // 200 follows on the same connection.
      auto [ec, n] = co_await asio::async_write(
          sock_,
          asio::buffer(std::string_view(
              "HTTP/1.1 103 Early Hints\r\nLink: </app.css>; rel=preload\r\n\r\n")),
          kTok);
      ok = !ec && co_await Answer(200, "text/plain", "hinted\n");
    } else if (path == "/close") {
      // Set before Answer, so that fmt adds the header; the return below then ends the connection.
      keepAlive_ = false;
      ok = co_await Answer(200, "text/plain", "closing\n");
    } else if (path == "/gzipped") {
      // An answer the shop compressed itself: a proxy passes these bytes as they are.
      static constexpr std::string_view kGzipped(
          "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86"
          "\xa6\x10\x36\x05\x00\x00\x00",
          25);
      // The view has an explicit length because the bytes contain zeros, where a length counted as
      // for a C string would stop.
      ok = co_await Answer(200, "text/html; charset=utf-8", kGzipped,
                           "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n");
    } else if (path == "/stats") {
      ok = co_await Answer(200, "application/json", StatsJSON());
    } else if (auto image = ImageFile(path); !image.empty()) {
      ok = co_await Answer(200, "image/png", image, "Cache-Control: max-age=3600\r\n");
    } else if (auto page = Page(path);
               !page.empty() && req[http::field::accept] != "application/json") {
      ok = co_await Answer(200, "text/html; charset=utf-8", page);
    } else if (auto file = StaticBody(path); !file.empty()) {
      ok = co_await Answer(200, "application/octet-stream", file);
    } else {
      ok = co_await Answer(200, "application/json", EchoJSON(req, path, query, *body));
    }
    // A failed write, a close asked for by either side or ?drop each end the connection.
    co_return ok&& keepAlive_ && !drop;
  }

  template <class Req>
  static std::string EchoJSON(const Req& req, std::string_view path, std::string_view query,
                              const Body& body) {
    std::string out;
    out.reserve(512);
    const auto method = req.method_string();
    out += "{\"method\":" + JsonString(std::string_view(method.data(), method.size()));
    // Beast keeps the version as a number: HTTP/1.1 is 11.
    out += ",\"version\":" + std::to_string(req.version());
    out += ",\"path\":" + JsonString(path);
    out += ",\"query\":" + JsonString(query);
    // An array of pairs rather than an object, so that repeated names and their order survive.
    out += ",\"headers\":[";
    bool first = true;
    for (const auto& f : req) {
      if (!first) out += ',';
      first = false;
      const auto n = f.name_string();
      const auto v = f.value();
      out += "[" + JsonString(std::string_view(n.data(), n.size())) + "," +
             JsonString(std::string_view(v.data(), v.size())) + "]";
    }
    out += "],\"body_length\":" + std::to_string(body.length);
    out += ",\"body_sha256\":" + JsonString(body.sha256) + "}\n";
    return out;
  }

  // Each counter is loaded by itself, so under load the values may come from slightly different
  // moments.
  static std::string StatsJSON() {
    const Stats& s = GlobalStats();
    return "{\"connections_open\":" + std::to_string(s.connectionsOpen.load()) +
           ",\"connections_total\":" + std::to_string(s.connectionsTotal.load()) +
           ",\"requests\":" + std::to_string(s.requests.load()) +
           ",\"aborted_writes\":" + std::to_string(s.abortedWrites.load()) +
           ",\"stalls_open\":" + std::to_string(s.stallsOpen.load()) +
           ",\"stalls_released\":" + std::to_string(s.stallsReleased.load()) + "}\n";
  }

  // Reads the body in pieces of up to 64 KiB, feeding each to the digest, and returns nullopt if
  // the connection fails before the end. Without a body the loop is skipped, leaving length 0 and
  // the digest of no bytes.
  asio::awaitable<std::optional<Body>> ReadBody(Parser& parser) {
    Sha256 sha;
    Body body;
    std::array<char, 64 * 1024> chunk;
    while (!parser.is_done()) {
      // Set again on each round, because the parser moves the pointer and lowers the size as it
      // fills the chunk.
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      auto ec = co_await Feed(parser, false);
      // Only says that the chunk is full; the next round offers it again.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return std::nullopt;
      // The parser leaves the unused space in size: with 65000 of 65536 left, 536 bytes arrived.
      const size_t got = chunk.size() - parser.get().body().size;
      sha.Update(std::string_view(chunk.data(), got));
      body.length += got;
    }
    body.sha256 = sha.HexDigest();
    co_return body;
  }

  // Builds the status line and first headers but not the blank line, so callers can add more and
  // must end the block themselves. Each line in extra has to bring its own CRLF.
  std::string fmt(std::uint64_t status, std::string_view extra) const {
    std::string h =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(Reason(status)) + "\r\n";
    h += extra;
    if (!keepAlive_) h += "Connection: close\r\n";
    return h;
  }

  // The data is not copied, so it must live until the co_await returns; a temporary in the calling
  // expression does.
  asio::awaitable<bool> Write(std::string_view data) {
    auto [ec, n] = co_await asio::async_write(sock_, asio::buffer(data), kTok);
    co_return !ec;
  }

  asio::awaitable<bool> Answer(unsigned status, std::string_view type, std::string_view body,
                               std::string_view extra = {}) {
    std::string head = fmt(status, extra);
    head += "Content-Type: ";
    head += type;
    // The length is taken before the body is dropped for HEAD, so HEAD reports the same
    // Content-Length as GET.
    head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (head_) body = {};
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(sock_, bufs, kTok);
    co_return !ec;
  }

  // Sends n pattern bytes in writes of at most piece bytes. With n 10 and piece 4 these are
  // "abcd", "efgh" and "ij". With n 0 the loop is skipped, and a chunked answer consists of the
  // final chunk alone.
  asio::awaitable<bool> Generated(std::uint64_t n, bool chunked, std::uint64_t piece) {
    std::string head = fmt(200, "Content-Type: application/octet-stream\r\n");
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                    : "Content-Length: " + std::to_string(n) + "\r\n\r\n";
    if (!co_await Write(head)) co_return false;
    if (head_) co_return true;
    for (std::uint64_t off = 0; off < n;) {
      const size_t len = static_cast<size_t>(std::min<std::uint64_t>(piece, n - off));
      const std::string_view data = Pattern(off, len);
      char size[32];
      // A chunk starts with its size in hex: 16384 gives "4000". In the plain form sl is 0 and the
      // framing buffers are empty, so the same write serves both.
      const int sl = chunked ? std::snprintf(size, sizeof size, "%zx\r\n", len) : 0;
      std::array<asio::const_buffer, 3> bufs{asio::buffer(size, static_cast<size_t>(sl)),
                                             asio::buffer(data),
                                             asio::buffer(chunked ? "\r\n" : "", chunked ? 2 : 0)};
      auto [ec, w] = co_await asio::async_write(sock_, bufs, kTok);
      // The client left in the middle of the body; /stats reports the count.
      if (ec) {
        GlobalStats().abortedWrites++;
        co_return false;
      }
      off += len;
    }
    // The zero-length chunk marks the end; without it the client would wait for more.
    if (chunked) co_return co_await Write("0\r\n\r\n");
    co_return true;
  }

  // Half of a 128 KiB body, then nothing until the peer goes away (at most two minutes).
  asio::awaitable<void> Stall() {
    constexpr size_t kTotal = 128 * 1024;
    std::string head = fmt(200, "Content-Type: application/octet-stream\r\n");
    head += "Content-Length: " + std::to_string(kTotal) + "\r\n\r\n";
    std::array<asio::const_buffer, 2> bufs{asio::buffer(head),
                                           asio::buffer(Pattern(0, kTotal / 2))};
    auto [ec, n] = co_await asio::async_write(sock_, bufs, kTok);
    if (ec) co_return;
    GlobalStats().stallsOpen++;
    asio::steady_timer limit(sock_.get_executor(), std::chrono::minutes(2));
    // Closing the socket makes the pending read below fail, which ends the loop. After cancel()
    // the handler gets an error and leaves the socket alone.
    limit.async_wait([this](boost::system::error_code e) {
      if (!e) sock_.close();
    });
    char b[512];
    // Whatever the client still sends is thrown away; only an error or the end of the stream gets
    // out of here.
    for (;;) {
      auto [rec, got] = co_await sock_.async_read_some(asio::buffer(b), kTok);
      if (rec) break;
    }
    limit.cancel();
    GlobalStats().stallsOpen--;
    GlobalStats().stallsReleased++;
  }

  asio::awaitable<void> WebSocketEcho(Parser& parser) {
    // Works on a reference, so the session still owns the socket.
    websocket::stream<tcp::socket&> ws(sock_);
    // The handshake request has already been parsed, so it is handed over rather than read again.
    auto [ec] = co_await ws.async_accept(parser.release(), kTok);
    if (ec) co_return;
    beast::flat_buffer msg;
    for (;;) {
      auto [rec, n] = co_await ws.async_read(msg, kTok);
      if (rec) co_return;
      // Answers text with text and binary with binary.
      ws.text(ws.got_text());
      auto [wec, w] = co_await ws.async_write(msg.data(), kTok);
      if (wec) co_return;
      // async_read appends to the buffer; without this the next echo would repeat the earlier
      // messages.
      msg.consume(msg.size());
    }
  }

  tcp::socket sock_;
  // Bytes received but not yet parsed. It belongs to the session and not to a request, so that
  // pipelined requests are not lost with the old parser.
  beast::flat_buffer buf_;
  bool head_ = false;
  // The starting values matter only if the first head is refused, since Handle sets both for each
  // request.
  bool keepAlive_ = true;
};

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket sock) {
  boost::system::error_code ignored;
  // Turns off Nagle's delay, so small writes go out at once. A failure is ignored because the
  // connection works without it.
  sock.set_option(tcp::no_delay(true), ignored);
  GlobalStats().connectionsOpen++;
  GlobalStats().connectionsTotal++;
  Session s(std::move(sock));
  // Returns when the connection is finished. The socket, now owned by the session, closes when s
  // is destroyed, after the open count has gone down.
  co_await s.Run();
  GlobalStats().connectionsOpen--;
}

}  // namespace stubshop
