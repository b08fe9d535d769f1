/*
 * Runs a coroutine against a web::Context whose transport stores the answer in memory. MakeRequest
 * builds the input, and RunHandler wraps a handler for RunWithContext, which owns the event loop,
 * transport and context for one call. The transport's methods fill `response`, which is copied out
 * at the end, after `inspect` has seen the still living context.
 */
#include "fake_transport.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace storefront::testing {

web::Task<Result<void>> FakeTransport::WriteHead(int status, const web::Headers& headers) {
  response.headWritten = true;
  response.status = status;
  response.headers = headers;
  co_return Result<void>{};
}

web::Task<Result<void>> FakeTransport::WriteBody(std::string_view data) {
  // The check comes before the append, so a write crossing the limit is refused whole. With a
  // limit of 10 and 8 bytes stored, 2 more pass, but 3 fail and the body stays at 8.
  if (failWritesAfter && response.body.size() + data.size() > *failWritesAfter) {
    co_return Fail("write: broken pipe");
  }
  response.body.append(data);
  response.pieces.emplace_back(data);
  co_return Result<void>{};
}

web::Task<Result<void>> FakeTransport::Flush() {
  ++response.flushes;
  co_return Result<void>{};
}

web::Task<Result<void>> FakeTransport::WriteInterim(int status, const web::Headers&) {
  // headWritten stays false here, because a final head is still to come.
  response.interim.push_back(status);
  co_return Result<void>{};
}

web::Task<Result<size_t>> FakeTransport::ReadBody(std::span<char> buf) {
  // Returns 0 once the body is used up: "hello" read through a 3-byte buffer gives 3, 2, then 0.
  const size_t n = std::min(buf.size(), body_.size() - bodyPos_);
  std::memcpy(buf.data(), body_.data() + bodyPos_, n);
  bodyPos_ += n;
  co_return n;
}

Result<std::unique_ptr<web::RawConn>> FakeTransport::Hijack() {
  return Fail("hijack not supported by the test transport");
}

void FakeTransport::CloseConnection(bool abort) {
  response.closed = true;
  response.aborted = response.aborted || abort;
}

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A broken or cut escape is copied as it stands, and '+' is not turned into a space. "%20"
    // gives 2 * 16 + 0 = 32, a space.
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
}  // namespace

web::Request MakeRequest(std::string method, std::string target, web::Headers headers) {
  web::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  // The split comes before decoding, so an escaped '?' stays in the path: "/a%3Fb?x=1" gives
  // rawPath "/a%3Fb", rawQuery "x=1" and path "/a?b".
  const size_t q = r.target.find('?');
  r.rawPath = r.target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = r.target.substr(q + 1);
  r.path = PercentDecode(r.rawPath);
  r.headers = std::move(headers);
  r.host = std::string(r.headers.Get("Host"));
  if (r.host.empty()) {
    r.host = "shop.test";
    r.headers.Add("Host", r.host);
  }
  r.remoteAddr = "192.0.2.10:40000";
  return r;
}

RecordedResponse RunWithContext(web::Request req,
                                const std::function<web::Task<void>(web::Context&)>& fn,
                                const std::function<void(web::Context&)>& inspect,
                                RequestContext rc) {
  boost::asio::io_context io;
  FakeTransport t(io);
  web::Context c(std::move(req), t, std::move(rc));
  std::exception_ptr failure;
  // As the server does: a compressed body is ended once the handler is done.
  auto serve = [&]() -> web::Task<void> {
    co_await fn(c);
    (void)co_await c.Finish();
  };
  // The exception is kept and rethrown after the loop, so it reaches the calling test. `serve` has
  // to be a named local: its coroutine reaches the captures through the closure until io.run()
  // returns.
  boost::asio::co_spawn(io, serve(), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  // As the server does for a handler that wrote nothing: the head goes out at the end.
  if (!t.response.headWritten) {
    // headWritten is left false, so a test can still tell that the handler wrote no head.
    t.response.status = c.Status();
    t.response.headers = c.ResponseHeaders();
  }
  if (inspect) inspect(c);
  return t.response;
}

RecordedResponse RunHandler(const web::Handler& h, web::Request req, Result<void>* result,
                            const std::function<void(web::Context&)>& inspect) {
  return RunWithContext(
      std::move(req),
      [&](web::Context& c) -> web::Task<void> {
        auto r = co_await h(c);
        // An error returned by the handler goes nowhere but here; with a null `result` it is
        // dropped. If the handler throws, *result keeps its old value.
        if (result) *result = std::move(r);
      },
      inspect);
}

}  // namespace storefront::testing
