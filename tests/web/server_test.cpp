#include "web/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "web/json.hpp"

namespace storefront::web {
namespace {

using testing::Fetch;
using testing::HttpClient;
using testing::TestServer;
using namespace std::chrono_literals;

// Waits `d`, or less when the request is cancelled; true when it was.
Task<bool> Sleep(Context& c, std::chrono::milliseconds d) {
  // The wait is cut into steps of 5 ms, so a cancellation is noticed within about one step and not
  // after the full time. The timer suspends the coroutine and leaves the thread free for other
  // connections.
  boost::asio::steady_timer t(c.Executor());
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (c.Ctx().Cancelled()) co_return true;
    t.expires_after(5ms);
    (void)co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  // Asked once more, as the cancellation may have come during the last step.
  co_return c.Ctx().Cancelled();
}

Headers H(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  Headers h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

// A missing "ms" counts as 0. A value that is not a number makes std::stoi throw, so tests pass
// digits.
int Millis(const Context& c) {
  const auto v = c.Req().QueryParam("ms");
  return v ? std::stoi(*v) : 0;
}

struct Fixture : ::testing::Test {
  static inline std::atomic<bool> release{false};
  static inline std::atomic<bool> sawCancel{false};
  static inline std::atomic<int> started{0};  // /slow and /wait-cancel handlers begun

  App app;

  void SetUp() override {
    release = false;
    sawCancel = false;
    started = 0;
    app.GET("/hello",
            [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("hello"); });
    app.GET("/empty", [](Context&) -> Task<Result<void>> { co_return Result<void>{}; });
    app.GET("/request", [](Context& c) -> Task<Result<void>> {
      const Request& r = c.Req();
      std::string out = r.method + "|" + r.target + "|" + r.rawPath + "|" + r.path + "|" +
                        r.rawQuery + "|" + r.host + "|" + std::to_string(r.version) + "|" +
                        (r.tls ? "tls" : "plain") + "\n" + r.remoteAddr + "\n";
      for (const auto& [k, v] : r.headers) out += k + "=" + v + "\n";
      co_return co_await c.Write(out);
    });
    app.GET("/length", [](Context& c) -> Task<Result<void>> {
      c.ResponseHeaders().Set("Content-Length", "5");
      auto r = co_await c.Write("hel");
      if (!r) co_return r;
      co_return co_await c.Write("lo");
    });
    app.GET("/overlong", [](Context& c) -> Task<Result<void>> {
      c.ResponseHeaders().Set("Content-Length", "3");
      auto r = co_await c.Write("abcdef");
      const std::string note = r ? "no error" : r.error().Message();
      co_return co_await c.Write(note);
    });
    app.GET("/stream", [](Context& c) -> Task<Result<void>> {
      (void)co_await c.Write("first");
      (void)co_await c.Flush();
      for (int i = 0; i < 400 && !release; ++i) (void)co_await Sleep(c, 5ms);
      co_return co_await c.Write("second");
    });
    app.GET("/big", [](Context& c) -> Task<Result<void>> {
      const std::string piece(4096, 'x');
      for (int i = 0; i < 256; ++i) {
        if (auto r = co_await c.Write(piece); !r) co_return r;
      }
      co_return Result<void>{};
    });
    app.GET("/inject", [](Context& c) -> Task<Result<void>> {
      c.ResponseHeaders().Set("X-Note", "a\r\nX-Evil: 1");
      co_return co_await c.Write("ok");
    });
    app.GET("/hints", [](Context& c) -> Task<Result<void>> {
      Headers hints;
      hints.Add("Link", "</dist/app.css>; rel=preload");
      (void)co_await c.WriteInterim(103, hints);
      co_return co_await c.Write("ok");
    });
    app.GET("/slow", [](Context& c) -> Task<Result<void>> {
      ++started;
      const bool cancelled = co_await Sleep(c, std::chrono::milliseconds(Millis(c)));
      const std::string_view note = cancelled ? "cancelled" : "done";
      co_return co_await c.Write(note);
    });
    app.GET("/wait-cancel", [](Context& c) -> Task<Result<void>> {
      ++started;
      if (co_await Sleep(c, 5s)) sawCancel = true;
      co_return co_await c.Write("x");
    });
    app.GET("/throw", [](Context&) -> Task<Result<void>> {
      throw std::runtime_error("boom");
      co_return Result<void>{};
    });
    app.Add("POST", "/echo", [](Context& c) -> Task<Result<void>> {
      std::string body;
      std::array<char, 1000> buf;
      for (;;) {
        auto n = co_await c.ReadBody(buf);
        if (!n) co_return Fail(n.error());
        if (*n == 0) break;
        body.append(buf.data(), *n);
      }
      c.ResponseHeaders().Set("Content-Length", std::to_string(body.size()));
      co_return co_await c.Write(body);
    });
    app.Add("POST", "/count", [](Context& c) -> Task<Result<void>> {
      std::uint64_t total = 0;
      std::vector<char> buf(64 * 1024);
      for (;;) {
        auto n = co_await c.ReadBody(buf);
        if (!n) co_return Fail(n.error());
        if (*n == 0) break;
        total += *n;
      }
      co_return co_await c.Write(std::to_string(total));
    });
    app.Add("POST", "/ignore",
            [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("ignored"); });
    app.GET("/upgrade", [](Context& c) -> Task<Result<void>> {
      c.ResponseHeaders().Set("Connection", "Upgrade");
      c.ResponseHeaders().Set("Upgrade", "echo");
      if (auto r = co_await c.WriteHeader(101); !r) co_return r;
      auto raw = c.Hijack();
      if (!raw) co_return Fail(raw.error());
      std::array<char, 256> buf;
      for (;;) {
        auto n = co_await (*raw)->ReadSome(buf);
        if (!n || *n == 0) break;
        if (!co_await (*raw)->WriteAll(std::string_view(buf.data(), *n))) break;
      }
      co_return Result<void>{};
    });
  }
};

TEST_F(Fixture, RequestBecomesContextRequest) {
  TestServer srv(app);
  auto res = Fetch(srv.Port(), "GET", "/request?x=1&y",
                   H({{"Host", "shop.test"}, {"X-A", "1"}, {"x-a", "2"}}));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  auto lines = std::vector<std::string>{};
  std::string line;
  // Splits the echoed text at line ends. Five lines are expected: the request, the peer and the
  // headers Host, X-A and x-a.
  for (char ch : res->body) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "GET|/request?x=1&y|/request|/request|x=1&y|shop.test|11|plain");
  EXPECT_THAT(lines[1], ::testing::StartsWith("127.0.0.1:"));
  EXPECT_THAT(lines, ::testing::Contains("X-A=1"));
  // The two spellings stay separate fields in the order sent, although a lookup by name treats
  // them as the same.
  EXPECT_EQ(lines[3], "X-A=1");
  EXPECT_EQ(lines[4], "x-a=2");

  // Percent-decoding of the path, absolute-form targets and HTTP/1.0.
  App echo;
  // The wildcard route takes paths of more than one segment, so the handler can show what parsing
  // made of each target.
  echo.GET("/*", [](Context& c) -> Task<Result<void>> {
    const Request& r = c.Req();
    co_return co_await c.Write(r.rawPath + "|" + r.path + "|" + r.rawQuery + "|" + r.host + "|" +
                               std::to_string(r.version));
  });
  TestServer srv2(echo);
  HttpClient cl(srv2.Port());
  ASSERT_TRUE(cl.SendRaw("GET /a%20b/%E2%82%AC?q=%20 HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The raw path keeps its escapes while the path is decoded, so %E2%82%AC becomes the three bytes
  // of the euro sign. The query stays as sent, since decoding it first could turn an escaped "&"
  // into a separator.
  EXPECT_EQ(cl.ReadResponse()->body, "/a%20b/%E2%82%AC|/a b/\xE2\x82\xAC|q=%20|h|11");
  ASSERT_TRUE(cl.SendRaw("GET http://example.com:81/p?q HTTP/1.1\r\nHost: other\r\n\r\n"));
  // The host inside an absolute target wins over the Host field, and scheme and host are cut from
  // the path.
  EXPECT_EQ(cl.ReadResponse()->body, "/p|/p|q|example.com:81|11");
  ASSERT_TRUE(cl.SendRaw("GET /old HTTP/1.0\r\n\r\n"));
  // HTTP/1.0 needs no Host field, so both the query and the host are empty here, which leaves
  // three bars in a row.
  EXPECT_EQ(cl.ReadResponse()->body, "/old|/old|||10");
}

TEST_F(Fixture, KeepAliveAndPipelining) {
  TestServer srv(app);
  HttpClient c(srv.Port());
  // All three requests use one client and so one connection. An answer with a wrong length would
  // disturb the reading of the next.
  for (int i = 0; i < 3; ++i) {
    auto res = c.Do("GET", "/hello");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->body, "hello");
    EXPECT_EQ(res->Header("Content-Length"), "5");
    EXPECT_FALSE(res->Header("Date").empty());
  }
  // Three requests in one write, answered in order.
  ASSERT_TRUE(
      c.SendRaw("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"
                "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
                "GET /request?n=3 HTTP/1.1\r\nHost: a\r\n\r\n"));
  // The second request has a body, so the answers come out right only if the server takes exactly
  // three bytes of it and reads the third request from the next one.
  EXPECT_EQ(c.ReadResponse()->body, "hello");
  EXPECT_EQ(c.ReadResponse()->body, "abc");
  EXPECT_THAT(c.ReadResponse()->body, ::testing::StartsWith("GET|/request?n=3|"));
  // The client asks to close: answered with "Connection: close", then closed.
  auto last = c.Do("GET", "/hello", H({{"Connection", "close"}}));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Header("Connection"), "close");
  EXPECT_TRUE(c.WaitClosed(2s));
}

// Idle connections give their exchange and answer buffers back to the thread, and the
// next request on any connection reuses them: nothing of an earlier answer or request
// may show in a later one.
TEST_F(Fixture, ConnectionsTakingTurnsShareNothing) {
  TestServer srv(app);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<HttpClient>(srv.Port()));
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < clients.size(); ++i) {
      // The client and the kind of request come from the same number, so a given connection
      // repeats its kind in each round. What changes is the order: round 0 runs 0, 1, 2, 3 and
      // round 1 runs 1, 2, 3, 0. Reused buffers therefore pass between connections of different
      // kinds.
      HttpClient& c = *clients[(i + static_cast<size_t>(round)) % clients.size()];
      switch ((i + static_cast<size_t>(round)) % 4) {
        case 0: {
          auto big = c.Do("GET", "/big");
          ASSERT_TRUE(big) << big.error().Message();
          EXPECT_TRUE(big->chunked);
          EXPECT_EQ(big->body, std::string(256 * 4096, 'x'));
          break;
        }
        case 1: {
          auto empty = c.Do("GET", "/empty");
          ASSERT_TRUE(empty) << empty.error().Message();
          // Even an empty answer states its length, so the client knows at once that it is
          // complete and can send again.
          EXPECT_EQ(empty->Header("Content-Length"), "0");
          EXPECT_EQ(empty->body, "");
          break;
        }
        case 2: {
          ASSERT_TRUE(c.SendRaw("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nok"));
          auto echo = c.ReadResponse();
          ASSERT_TRUE(echo) << echo.error().Message();
          EXPECT_EQ(echo->body, "ok");
          break;
        }
        default: {
          auto req = c.Do("GET", "/request?r=" + std::to_string(round), H({{"X-Only", "1"}}));
          ASSERT_TRUE(req) << req.error().Message();
          EXPECT_THAT(req->body, ::testing::StartsWith("GET|/request?r=" + std::to_string(round)));
          EXPECT_THAT(req->body, ::testing::HasSubstr("X-Only=1"));
          // The echo request before this one carried a Content-Length and this one has none, so
          // the name could appear only as a leftover of an earlier request.
          EXPECT_THAT(req->body, ::testing::Not(::testing::HasSubstr("Content-Length")));
          break;
        }
      }
    }
  }
}

TEST_F(Fixture, ResponseFraming) {
  TestServer srv(app);
  HttpClient c(srv.Port());

  auto empty = c.Do("GET", "/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->Header("Content-Length"), "0");

  auto length = c.Do("GET", "/length");
  ASSERT_TRUE(length);
  // Two writes, "hel" and "lo", fill the declared five bytes. The length was known, so the body is
  // not chunked.
  EXPECT_EQ(length->body, "hello");
  EXPECT_FALSE(length->chunked);

  // Larger than what is held back with the head: chunked.
  auto big = c.Do("GET", "/big");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->chunked);
  EXPECT_EQ(big->body, std::string(256 * 4096, 'x'));

  // Writing past the declared length fails in the handler; the peer gets exactly it.
  auto over = c.Do("GET", "/overlong");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->body, "abc");

  // Field values cannot add fields.
  auto inject = c.Do("GET", "/inject");
  ASSERT_TRUE(inject);
  EXPECT_EQ(inject->Header("X-Evil"), "");
  // CR and LF each become a space, which is why two stand before "X-Evil". The text stays part of
  // the value and no field of that name exists.
  EXPECT_EQ(inject->Header("X-Note"), "a  X-Evil: 1");

  auto hints = c.Do("GET", "/hints");
  ASSERT_TRUE(hints);
  // The 103 head comes before the final one and is collected apart, so the final answer still
  // reads as usual.
  EXPECT_THAT(hints->interim, ::testing::ElementsAre(103));
  EXPECT_EQ(hints->body, "ok");

  // HTTP/1.0: no chunking; a kept-alive 1.0 connection is told so.
  HttpClient old(srv.Port());
  ASSERT_TRUE(old.SendRaw("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto kept = old.ReadResponse();
  ASSERT_TRUE(kept);
  // HTTP/1.0 closes by default, so a client that asked for keep-alive needs this field to know
  // that it may send again.
  EXPECT_EQ(kept->Header("Connection"), "keep-alive");
  EXPECT_EQ(kept->body, "hello");
  ASSERT_TRUE(old.SendRaw("GET /big HTTP/1.0\r\n\r\n"));
  auto untilClose = old.ReadResponse();
  ASSERT_TRUE(untilClose) << untilClose.error().Message();
  // The size is unknown and chunks do not exist in 1.0, so the end of the connection marks the end
  // of the body. The total size then shows that nothing was cut off.
  EXPECT_TRUE(untilClose->closeDelimited);
  EXPECT_EQ(untilClose->body.size(), 256u * 4096);
}

TEST_F(Fixture, StreamedAnswerArrivesInPieces) {
  TestServer srv(app);
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET", "/stream"));
  // The first piece arrives while the handler still waits.
  auto first = c.ReadSome();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_THAT(*first, ::testing::HasSubstr("Transfer-Encoding: chunked"));
  // The flush puts "first" on the wire as a chunk of its own, 5 bytes, while the handler is still
  // waiting for the flag.
  EXPECT_THAT(*first, ::testing::HasSubstr("5\r\nfirst\r\n"));
  EXPECT_THAT(*first, ::testing::Not(::testing::HasSubstr("second")));
  release = true;
  std::string rest;
  // TCP may deliver the rest in several parts, so reading goes on until the zero chunk that ends
  // the body has arrived.
  while (rest.find("0\r\n\r\n") == std::string::npos) {
    auto more = c.ReadSome();
    ASSERT_TRUE(more && !more->empty());
    rest += *more;
  }
  // An exact match shows that the second write became one chunk of 6 bytes and that nothing else
  // was sent.
  EXPECT_EQ(rest, "6\r\nsecond\r\n0\r\n\r\n");
}

TEST_F(Fixture, HeadSendsNoBody) {
  App headApp;
  // HEAD routes are registered explicitly and write real bodies, so it is up to the server to
  // suppress them.
  headApp.Add("HEAD", "/length", [](Context& c) -> Task<Result<void>> {
    c.ResponseHeaders().Set("Content-Length", "5");
    co_return co_await c.Write("hello");
  });
  headApp.Add("HEAD", "/written",
              [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("hello"); });
  headApp.Add("HEAD", "/big", [](Context& c) -> Task<Result<void>> {
    const std::string piece(4096, 'x');
    for (int i = 0; i < 64; ++i) (void)co_await c.Write(piece);
    co_return Result<void>{};
  });
  headApp.GET("/hello", [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("hi"); });
  TestServer hs(headApp);
  HttpClient h(hs.Port());
  for (const char* path : {"/length", "/written", "/big"}) {
    auto res = h.Do("HEAD", path);
    ASSERT_TRUE(res) << path << ": " << res.error().Message();
    EXPECT_EQ(res->status, 200);
    // The other two answers have a known size: one declares it and one is small enough to be
    // measured. The 256 KiB of /big are not held back, so no length is asked of it here.
    if (std::string_view(path) != "/big") {
      EXPECT_EQ(res->Header("Content-Length"), "5") << path;
    }
    EXPECT_EQ(res->Header("Transfer-Encoding"), "") << path;
  }
  // Had any body byte gone out, this answer would not parse.
  auto after = h.Do("GET", "/hello");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(after->body, "hi");
}

TEST_F(Fixture, MalformedRequestsAreRefusedAndClosed) {
  TestServer srv(app);
  struct Case {
    const char* name;
    std::string raw;
    // A status of 0 marks a case where just the closing is checked: a bad chunk size appears after
    // a good head, when the handler is already reading the body.
    int status;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nHost: a\r\nNo colon here\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"CL and TE",
       "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"TE and CL",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       400},
      {"differing CL",
       "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"CL list", "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 4\r\n\r\nabcd", 400},
      {"TE gzip", "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"TE twice", "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
       400},
      {"TE two fields",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n\r\n",
       400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"relative target", "GET hello HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"bad chunk size",
       "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0},
  };
  for (const auto& tc : cases) {
    // Each case needs a new connection, because the server closes it after a request it cannot
    // frame. Going on could read leftover bytes as another request.
    HttpClient c(srv.Port());
    ASSERT_TRUE(c.SendRaw(tc.raw));
    if (tc.status != 0) {
      auto res = c.ReadResponse();
      ASSERT_TRUE(res) << tc.name << ": " << res.error().Message();
      EXPECT_EQ(res->status, tc.status) << tc.name;
      EXPECT_EQ(res->Header("Connection"), "close") << tc.name;
    }
    EXPECT_TRUE(c.WaitClosed(2s)) << tc.name;
  }
  // Same Content-Length twice is one length.
  HttpClient same(srv.Port());
  // Equal repeats leave no doubt about where the body ends, unlike the 3 and 4 in the table, so
  // the request is accepted.
  ASSERT_TRUE(same.SendRaw(
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(same.ReadResponse()->body, "abc");
  // And the server goes on serving.
  auto res = Fetch(srv.Port(), "GET", "/hello");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "hello");
}

TEST_F(Fixture, HeaderSizeLimit) {
  TestServer srv(app);
  HttpClient ok(srv.Port());
  // Half a MiB in one field is still accepted and 2 MiB below is not, so the default limit for a
  // head lies between the two.
  auto fine = ok.Do("GET", "/hello", H({{"X-Big", std::string(512 * 1024, 'a')}}));
  ASSERT_TRUE(fine) << fine.error().Message();
  EXPECT_EQ(fine->status, 200);

  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET", "/hello", H({{"X-Big", std::string(2 * 1024 * 1024, 'a')}})));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 431);
  EXPECT_TRUE(c.WaitClosed(2s));
}

// A refused head answered while the client is still sending: the server lingers, reading
// what still comes, so the answer is not lost under a reset even when the client's rest
// arrives late (a loaded machine, a slow link).
TEST_F(Fixture, RefusedHeadSurvivesALateRestOfTheRequest) {
  ServerOptions opts;
  opts.headerLimit = 16 * 1024;
  TestServer srv(app, opts);
  HttpClient c(srv.Port());
  // The value of 20,000 bytes passes the limit of 16,384 before the head is complete, so the
  // server answers while more is still to come.
  ASSERT_TRUE(c.SendRaw("GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a')));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 431);
  // A second later the server still reads: the rest of the request does not meet a
  // closed socket (which would answer it with a reset, and a second send would fail).
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(c.SendRaw(std::string(4000, 'a')));
  std::this_thread::sleep_for(50ms);
  // The second send is the telling one: a send to a closed socket can succeed locally, and the
  // reset it causes shows up at the next send.
  EXPECT_TRUE(c.SendRaw("\r\n\r\n"));
  c.ShutdownWrite();
  auto rest = c.ReadSome();
  ASSERT_TRUE(rest) << "the connection was reset: " << rest.error().Message();
  // An empty read is an orderly end of the stream, where a reset would have been an error.
  EXPECT_EQ(*rest, "");
}

TEST_F(Fixture, HeadTimeLimit) {
  ServerOptions opts;
  opts.headerTimeout = 300ms;
  TestServer srv(app, opts);
  // A partial head, and a connection that sends nothing: both closed.
  HttpClient partial(srv.Port());
  ASSERT_TRUE(partial.SendRaw("GET /hello HTTP/1.1\r\nHost: a\r\n"));
  HttpClient silent(srv.Port());
  EXPECT_TRUE(partial.WaitClosed(3s));
  EXPECT_TRUE(silent.WaitClosed(3s));
  // A kept-alive connection waiting for its next request has the idle limit instead.
  HttpClient kept(srv.Port());
  ASSERT_TRUE(kept.Do("GET", "/hello"));
  // After 700 ms, more than twice the head limit of 300 ms, the connection is still open because
  // no new head has begun.
  EXPECT_FALSE(kept.WaitClosed(700ms));
  auto again = kept.Do("GET", "/hello");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->body, "hello");
}

TEST_F(Fixture, RequestBodies) {
  TestServer srv(app);
  HttpClient c(srv.Port());
  auto plain = c.Do("POST", "/echo", {}, "name=value");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "name=value");

  ASSERT_TRUE(
      c.SendRaw("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\n"));
  auto chunked = c.ReadResponse();
  ASSERT_TRUE(chunked) << chunked.error().Message();
  // The chunks hold 4 and 5 bytes. The extension after the second size and the trailer field are
  // read past and do not reach the handler's body.
  EXPECT_EQ(chunked->body, "Wikipedia");

  // "Expect: 100-continue": the interim answer comes when the handler reads.
  ASSERT_TRUE(c.SendRaw(
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto cont = c.ReadSome();
  ASSERT_TRUE(cont);
  // The exact match shows that nothing but the interim head was sent. The client holds its body
  // back until then, so without this answer both sides would wait for each other.
  EXPECT_EQ(*cont, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.SendRaw("body"));
  auto expected = c.ReadResponse();
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->body, "body");

  // A body the handler leaves unread: drained when small, the connection goes on.
  auto ignored = c.Do("POST", "/ignore", {}, std::string(100 * 1024, 'z'));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->body, "ignored");
  // No "close" is announced: the server reads off the 100 KiB the handler left, so the next
  // request starts at the right byte.
  EXPECT_EQ(ignored->Header("Connection"), "");
  auto next = c.Do("GET", "/hello");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "hello");

  // A large unread body closes the connection instead.
  HttpClient large(srv.Port());
  ASSERT_TRUE(
      large.SendRaw("POST /ignore HTTP/1.1\r\nHost: a\r\nContent-Length: 10000000\r\n\r\n"));
  // Ten million bytes are declared and none are sent. The answer must come without waiting for
  // them, and closing is cheaper than draining that much.
  auto closing = large.ReadResponse();
  ASSERT_TRUE(closing);
  EXPECT_EQ(closing->Header("Connection"), "close");
  EXPECT_TRUE(large.WaitClosed(3s));

  // Another expectation is refused.
  HttpClient odd(srv.Port());
  auto refused = odd.Do("POST", "/echo", H({{"Expect", "something"}}), "x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 417);
}

// A chunked body whose framing has a line ended by a bare LF fails its read at once, and
// the connection closes: the parser would otherwise wait for a CRLF until the body's time
// limit, longer than the client waits here. Chunk data may hold any byte, LF included.
TEST_F(Fixture, BareLineFeedInChunkedFramingFailsAtOnce) {
  app.Add("POST", "/strict", [](Context& c) -> Task<Result<void>> {
    std::string body;
    std::array<char, 1000> buf;
    for (;;) {
      auto n = co_await c.ReadBody(buf);
      if (!n) {
        c.ResponseHeaders().Set("Content-Length", std::to_string(n.error().Message().size()));
        if (auto r = co_await c.WriteHeader(400); !r) co_return r;
        co_return co_await c.Write(n.error().Message());
      }
      if (*n == 0) break;
      body.append(buf.data(), *n);
    }
    c.ResponseHeaders().Set("Content-Length", std::to_string(body.size()));
    co_return co_await c.Write(body);
  });
  ServerOptions opts;
  opts.bodyReadTimeout = 20s;
  TestServer srv(app, opts);
  const std::string head = "POST /strict HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"every line", "4\nWiki\n0\n\n", "bare LF"},
      {"the last chunk", "4\r\nWiki\r\n0\n\r\n", "bare LF"},
      {"the last line", "4\r\nWiki\r\n0\r\n\n", "bare LF"},
      {"a trailer field", "4\r\nWiki\r\n0\r\nX-T: 1\n\r\n", "bare LF"},
      {"the size line, nothing after", "4\nWiki", "bare LF"},
      // The parser itself refuses a chunk's data not followed by CRLF.
      {"after the data", "4\r\nWiki\n0\n\n", "bad chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(srv.Port(), 5s);
    ASSERT_TRUE(client.SendRaw(head + c.body));
    auto res = client.ReadResponse();
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 400);
    EXPECT_THAT(res->body, ::testing::HasSubstr(c.error));
    EXPECT_EQ(res->Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed(2s));
  }
  // CRLF framing around data that holds bare LFs is an ordinary body.
  HttpClient fine(srv.Port());
  ASSERT_TRUE(fine.SendRaw(head + "5\r\na\nb\nc\r\n0\r\n\r\n"));
  auto ok = fine.ReadResponse();
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "a\nb\nc");
}

TEST_F(Fixture, LargeUploadIsStreamed) {
  TestServer srv(app);
  // A longer client timeout than elsewhere, since the answer comes only after the whole upload has
  // been read.
  HttpClient c(srv.Port(), 20s);
  constexpr size_t kTotal = 64u << 20;
  ASSERT_TRUE(c.SendRaw(
      "POST /count HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n"));
  const std::string block(1 << 20, 'u');
  // 64 blocks of 1 MiB are sent from one string, so the test does not hold the full upload in
  // memory either.
  for (size_t sent = 0; sent < kTotal; sent += block.size()) ASSERT_TRUE(c.SendRaw(block));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, std::to_string(kTotal));
}

TEST_F(Fixture, HandlerExceptionIsAnswered500) {
  testing::LogCapture logs;
  // The default logger is swapped before the server starts, so the record written on its threads
  // is captured.
  log::SetDefault(logs.logger());
  TestServer srv(app);
  HttpClient c(srv.Port());
  auto res = c.Do("GET", "/throw");
  // Put back before the first assertion: a failing ASSERT leaves the test, and the default logger
  // must not go on using a capture that has been destroyed.
  log::SetDefault(log::Logger(1));
  const auto recs = logs.WithMsg("http handler exception");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("level"), "ERROR");
  EXPECT_EQ(recs[0].at("error"), "boom");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 500);
  // The exception's text goes to the log only; the client gets a general message without "boom".
  EXPECT_EQ(res->body, "{\"error\":\"internal server error\"}\n");
  EXPECT_TRUE(c.WaitClosed(2s));
  auto after = Fetch(srv.Port(), "GET", "/hello");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hello");
}

TEST_F(Fixture, ClientGoingAwayCancelsTheRequest) {
  TestServer srv(app);
  {
    HttpClient c(srv.Port());
    ASSERT_TRUE(c.Send("GET", "/wait-cancel"));
    ASSERT_TRUE(testing::Eventually([] { return started > 0; }));
  }
  // The handler's own wait is 5 s: it ends sooner only by the cancellation.
  EXPECT_TRUE(testing::Eventually([] { return sawCancel.load(); }));
}

TEST_F(Fixture, HijackAfterUpgrade) {
  TestServer srv(app);
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET", "/upgrade", H({{"Connection", "Upgrade"}, {"Upgrade", "echo"}})));
  auto head = c.ReadResponse(true);
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->status, 101);
  EXPECT_EQ(head->Header("Upgrade"), "echo");
  ASSERT_TRUE(c.SendRaw("ping"));
  std::string got;
  // The echo may arrive in parts, so reads are added up until the four bytes are there.
  while (got.size() < 4) {
    auto more = c.ReadSome();
    ASSERT_TRUE(more && !more->empty());
    got += *more;
  }
  EXPECT_EQ(got, "ping");
}

TEST_F(Fixture, ShutdownClosesIdleConnectionsAndRefusesNewOnes) {
  auto srv = std::make_unique<TestServer>(app);
  const unsigned port = srv->Port();
  HttpClient idle(port);
  ASSERT_TRUE(idle.Do("GET", "/hello"));
  HttpClient fresh(port);  // connected, nothing sent yet
  auto r = srv->Shutdown(5s);
  EXPECT_TRUE(r) << r.error().Message();
  // The outer value says that serving has returned, the inner one how it ended. An orderly
  // shutdown still ends with an error, the one that means the server was closed.
  ASSERT_TRUE(srv->ServeResult().has_value());
  ASSERT_FALSE(srv->ServeResult()->has_value());
  EXPECT_EQ(srv->ServeResult()->error().Message(), "http: Server closed");
  EXPECT_TRUE(idle.WaitClosed(1s));
  EXPECT_TRUE(fresh.WaitClosed(1s));
  HttpClient late(port);
  // The port was noted before the shutdown, and connecting to it now must fail because the
  // listening socket is gone.
  EXPECT_FALSE(late.Connected());
}

TEST_F(Fixture, ShutdownLetsRunningRequestsFinish) {
  TestServer srv(app);
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET", "/slow?ms=400"));
  ASSERT_TRUE(testing::Eventually([] { return started > 0; }));
  std::thread stopper([&] { EXPECT_TRUE(srv.Shutdown(5s)); });
  auto res = c.ReadResponse();
  stopper.join();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "done");
  EXPECT_EQ(res->Header("Connection"), "close");
}

TEST_F(Fixture, ShutdownDeadlinePasses) {
  TestServer srv(app);
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET", "/slow?ms=10000"));
  ASSERT_TRUE(testing::Eventually([] { return started > 0; }));
  // The request runs 10 s: a shutdown that waited for it would not end at its deadline.
  auto r = srv.Shutdown(200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(c.WaitClosed(2s));
}

TEST(ServerTest, BindFailureHasTheSystemText) {
  App app;
  TestServer first(app);
  const std::string port = std::to_string(first.Port());
  // The first server holds the port, so both forms must fail: the loopback address itself and the
  // one that names every address.
  for (const std::string& addr : {"127.0.0.1:" + port, ":" + port}) {
    ServerOptions opts;
    opts.addr = addr;
    opts.threads = 2;
    bool listened = false;
    opts.onListen = [&](unsigned) { listened = true; };
    Server s(opts, app);
    auto r = s.ListenAndServe();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "listen tcp " + addr + ": bind: address already in use");
    // The callback must not run when binding fails, as callers take it to mean that the port is
    // open.
    EXPECT_FALSE(listened);
  }
  ServerOptions badOpts;
  badOpts.addr = "nonsense";
  Server bad(badOpts, app);
  auto r = bad.ListenAndServe();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "listen tcp nonsense: address nonsense: missing port in address");
}

TEST(ServerTest, EveryAddressIncludesIPv4Loopback) {
  App app;
  app.GET("/x", [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("x"); });
  std::promise<unsigned> bound;
  ServerOptions opts;
  opts.addr = ":0";
  opts.threads = 3;
  // With port 0 the system picks the port, and this callback is how the test learns it. The
  // promise can be set once, so a second call would throw.
  opts.onListen = [&](unsigned port) { bound.set_value(port); };
  Server s(opts, app);
  std::thread t([&] { (void)s.ListenAndServe(); });
  const unsigned port = bound.get_future().get();
  // Six new connections for three threads: each has to be answered, whichever thread takes it.
  for (int i = 0; i < 6; ++i) {
    auto res = Fetch(port, "GET", "/x");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->body, "x");
  }
  // ListenAndServe blocks its thread until the server is shut down, so this has to come before the
  // join.
  EXPECT_TRUE(s.Shutdown(std::chrono::steady_clock::now() + 5s));
  t.join();
}

TEST(ServerTest, ShutdownBeforeServing) {
  App app;
  ServerOptions opts;
  opts.addr = "127.0.0.1:0";
  Server s(opts, app);
  // The deadline is already reached, but nothing runs yet, so the shutdown succeeds. It is
  // remembered: the call below returns with the closed error instead of starting to serve.
  EXPECT_TRUE(s.Shutdown(std::chrono::steady_clock::now()));
  auto r = s.ListenAndServe();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrServerClosed()));
}

}  // namespace
}  // namespace storefront::web
