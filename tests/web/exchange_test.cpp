// The server's limits on heads, bodies, idle and stalled connections, its graceful
// shutdown at the deadline, and the record it gives of every exchange.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "web/server.hpp"

namespace storefront::web {
namespace {

using testing::HttpClient;
using testing::TestServer;
using namespace std::chrono_literals;

// What the exchange-end hook was given, copied out of the call.
struct Rec {
  std::string id, method, path, remote;
  int status = 0;
  std::uint64_t bytes = 0;
  std::chrono::steady_clock::duration duration{};
  // Stays empty when the exchange set no such note, which a plain number could not tell from a
  // note of 0.
  std::optional<std::int64_t> noteN;
  std::string noteT;
};

// Collects exchange records from the server's threads for the test's thread. The hook appends
// under the mutex and signals; At waits for an index, so a test can ask for a record before the
// server has delivered it.
class Records {
 public:
  std::function<void(const ExchangeRecord&)> Hook() {
    // The lambda holds this, so the Records object must outlive the server that calls it. Here it
    // is a fixture member and the servers are locals of the tests, which are destroyed first.
    return [this](const ExchangeRecord& r) {
      // The copy is built before the lock is taken, so the mutex is held just for the append.
      // Texts are copied into strings because the record is used only during the call.
      Rec c;
      c.id = r.requestID;
      c.method = r.method;
      c.path = r.path;
      c.remote = r.remoteAddr;
      c.status = r.status;
      c.bytes = r.bytes;
      c.duration = r.duration;
      if (const auto* n = r.notes->Find("n")) c.noteN = n->num;
      if (const auto* t = r.notes->Find("t")) c.noteT = std::string(t->text);
      std::lock_guard l(mu_);
      recs_.push_back(std::move(c));
      cv_.notify_all();
    };
  }
  // The n-th record (0-based), waiting for it a moment.
  std::optional<Rec> At(size_t n, std::chrono::milliseconds within = 3s) {
    std::unique_lock l(mu_);
    // The predicate is checked before waiting and after each wake-up, so a record that came early
    // is found at once and a spurious wake-up does no harm. A timeout gives nullopt, which tests
    // assert on rather than hang.
    if (!cv_.wait_for(l, within, [&] { return recs_.size() > n; })) return std::nullopt;
    // Returned by value while the lock is held: a later push_back may move the vector's elements,
    // so a reference would not stay valid.
    return recs_[n];
  }
  size_t Count() {
    std::lock_guard l(mu_);
    return recs_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Rec> recs_;
};

Task<void> Pause(Context& c, std::chrono::milliseconds d) {
  // The timer runs on the context's own executor, so the pause suspends the coroutine without
  // blocking a thread. With as_tuple an aborted wait comes back as an error value, dropped here,
  // and not as an exception.
  boost::asio::steady_timer t(c.Executor(), d);
  (void)co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// Makes n complete header lines with distinct names. Callers add Host themselves, so the request
// carries n + 1 fields.
std::string Fields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
  return out;
}

struct ExchangeTest : ::testing::Test {
  static inline std::atomic<int> writeFailures{0};
  static inline std::atomic<int> bodyFailures{0};
  static inline std::atomic<int> paused{0};  // /pause handlers begun
  App app;
  Records records;

  void SetUp() override {
    writeFailures = 0;
    bodyFailures = 0;
    paused = 0;
    app.GET("/hello",
            [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("hello"); });
    app.Add("HEAD", "/hello",
            [](Context& c) -> Task<Result<void>> { co_return co_await c.Write("hello"); });
    app.GET("/noted", [](Context& c) -> Task<Result<void>> {
      c.Notes().SetInt("n", 1);
      c.Notes().SetText("t", "first");
      c.Notes().SetInt("n", 7);  // a second note of a key replaces the first
      c.ResponseHeaders().Set("X-Request-Id", "chain-id");
      co_return co_await c.Write("noted");
    });
    app.GET("/throw", [](Context&) -> Task<Result<void>> {
      throw std::runtime_error("boom");
      co_return Result<void>{};
    });
    app.GET("/pause", [](Context& c) -> Task<Result<void>> {
      ++paused;
      co_await Pause(c, 2s);
      co_return co_await c.Write("late");
    });
    app.GET("/flood", [](Context& c) -> Task<Result<void>> {
      const std::string piece(1 << 20, 'x');
      for (int i = 0; i < 512; ++i) {
        if (!co_await c.Write(piece)) {
          ++writeFailures;
          co_return Result<void>{};
        }
      }
      co_return Result<void>{};
    });
    app.Add("POST", "/read", [](Context& c) -> Task<Result<void>> {
      std::array<char, 256> buf;
      for (;;) {
        auto n = co_await c.ReadBody(buf);
        if (!n) {
          ++bodyFailures;
          co_return Fail(n.error());
        }
        if (*n == 0) break;
      }
      co_return co_await c.Write("read");
    });
  }

  // Gives options with the record hook in place; tests then change single limits on the copy they
  // get.
  ServerOptions Opts() {
    ServerOptions o;
    o.onExchangeEnd = records.Hook();
    return o;
  }
};

TEST_F(ExchangeTest, RecordMatchesTheWire) {
  TestServer srv(app, Opts());
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string path;
  } cases[] = {
      {"ok", "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n", 200, "/hello"},
      {"no route", "GET /nowhere HTTP/1.1\r\nHost: a\r\n\r\n", 404, "/nowhere"},
      {"exception", "GET /throw HTTP/1.1\r\nHost: a\r\n\r\n", 500, "/throw"},
      {"expectation", "GET /hello HTTP/1.1\r\nHost: a\r\nExpect: magic\r\n\r\n", 417, "/hello"},
      {"malformed", "GET /hello HTTP/1.1\r\nHost: a\r\nNo colon\r\n\r\n", 400, ""},
      {"100 fields", "GET /hello HTTP/1.1\r\nHost: a\r\n" + Fields(99) + "\r\n", 200, "/hello"},
      {"101 fields", "GET /hello HTTP/1.1\r\nHost: a\r\n" + Fields(100) + "\r\n", 431, ""},
  };
  size_t n = 0;
  for (const auto& tc : cases) {
    HttpClient c(srv.Port());
    ASSERT_TRUE(c.SendRaw(tc.raw));
    auto res = c.ReadResponse();
    ASSERT_TRUE(res) << tc.name << ": " << res.error().Message();
    EXPECT_EQ(res->status, tc.status) << tc.name;
    const auto rec = records.At(n++);
    ASSERT_TRUE(rec) << tc.name;
    EXPECT_EQ(rec->status, res->status) << tc.name;
    EXPECT_EQ(rec->bytes, res->body.size()) << tc.name;
    if (!tc.path.empty()) {
      EXPECT_EQ(rec->path, tc.path) << tc.name;
    }
    EXPECT_EQ(rec->remote.rfind("127.0.0.1:", 0), 0u) << rec->remote;
    if (tc.status >= 400 && tc.status != 404) {
      // The HTTP layer's own answers carry a fresh request id, the record the same.
      const std::string id(res->Header("X-Request-Id"));
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << tc.name << ": " << id;
      EXPECT_EQ(rec->id, id) << tc.name;
    }
  }

  // The client's request id is repeated when fit; one with control bytes is not.
  for (const auto& [given, kept] :
       {std::pair<std::string, bool>{"client-7", true}, {std::string(201, 'i'), false}}) {
    HttpClient c(srv.Port());
    ASSERT_TRUE(c.SendRaw("GET /x HTTP/1.1\r\nHost: a\r\nX-Request-Id: " + given +
                          "\r\nExpect: magic\r\n\r\n"));
    auto res = c.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 417);
    EXPECT_EQ(res->Header("X-Request-Id") == given, kept) << res->Header("X-Request-Id");
    const auto rec = records.At(n++);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->id, res->Header("X-Request-Id"));
  }

  // Notes and the chain's request id; HEAD sends no body bytes.
  HttpClient c(srv.Port());
  auto noted = c.Do("GET", "/noted");
  ASSERT_TRUE(noted);
  auto rec = records.At(n++);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->id, "chain-id");
  EXPECT_EQ(rec->method, "GET");
  EXPECT_EQ(rec->noteN, 7);
  EXPECT_EQ(rec->noteT, "first");
  EXPECT_EQ(rec->bytes, 5u);
  auto head = c.Do("HEAD", "/hello");
  ASSERT_TRUE(head);
  rec = records.At(n++);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, 200);
  EXPECT_EQ(rec->bytes, 0u);
  EXPECT_FALSE(rec->noteN) << "notes belong to their exchange";
  // A connection that closes before a head was complete leaves no record: once the
  // server has shut down (every connection ended), there is none more.
  {
    HttpClient partial(srv.Port());
    ASSERT_TRUE(partial.SendRaw("GET /hello HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(srv.Shutdown());
  EXPECT_EQ(records.Count(), n);
}

TEST_F(ExchangeTest, ClientLeavingIsRecorded499) {
  TestServer srv(app, Opts());
  {
    HttpClient c(srv.Port());
    ASSERT_TRUE(c.Send("GET", "/pause"));
    ASSERT_TRUE(testing::Eventually([] { return paused > 0; }));
  }
  const auto rec = records.At(0, 5s);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, 499);
  EXPECT_EQ(rec->path, "/pause");
}

TEST_F(ExchangeTest, TooManyFieldsAreRefusedAtOnce) {
  TestServer srv(app, Opts());
  // 200 fields and no end of the head: the answer can only come from the 101st field.
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.SendRaw("GET /hello HTTP/1.1\r\nHost: a\r\n" + Fields(200)));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 431);

  // The limit is an option; fields already parsed count the same way.
  ServerOptions o = Opts();
  o.maxHeaderFields = 5;
  TestServer small(app, o);
  for (const auto& [fields, status] : {std::pair{4, 200}, std::pair{5, 431}}) {
    HttpClient h(small.Port());
    ASSERT_TRUE(h.SendRaw("GET /hello HTTP/1.1\r\nHost: a\r\n" + Fields(fields) + "\r\n"));
    auto r = h.ReadResponse();
    ASSERT_TRUE(r) << fields;
    EXPECT_EQ(r->status, status) << fields;
  }
}

TEST_F(ExchangeTest, IdleKeptAliveConnectionIsClosed) {
  ServerOptions o = Opts();
  o.idleTimeout = 200ms;
  TestServer srv(app, o);
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Do("GET", "/hello"));
  ASSERT_TRUE(c.Do("GET", "/hello")) << "kept alive after an answer";
  EXPECT_TRUE(c.WaitClosed(3s));
  // A request within the limit keeps the connection.
  HttpClient busy(srv.Port());
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(100ms);
    auto r = busy.Do("GET", "/hello");
    ASSERT_TRUE(r) << i << ": " << r.error().Message();
  }
}

TEST_F(ExchangeTest, StalledBodyEndsTheRequest) {
  ServerOptions o = Opts();
  o.bodyReadTimeout = 200ms;
  TestServer srv(app, o);
  HttpClient c(srv.Port());
  // Ten bytes are declared and three sent, so the handler's next read waits until the body limit
  // of 200 ms ends it.
  ASSERT_TRUE(c.SendRaw("POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"));
  // The handler's read fails and the connection closes; the record says why.
  EXPECT_TRUE(c.WaitClosed(3s));
  const auto rec = records.At(0);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, 408);
  EXPECT_EQ(bodyFailures, 1);
  // A body that keeps coming, slower than the limit in all but not per read, is read.
  HttpClient slow(srv.Port());
  ASSERT_TRUE(slow.SendRaw("POST /read HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n"));
  // The body takes about 400 ms in all, but each gap is near 100 ms, so a limit on the whole body
  // would fail here and a limit per read does not.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(slow.SendRaw("x"));
  }
  auto done = slow.ReadResponse();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->body, "read");
}

TEST_F(ExchangeTest, ClientThatStopsReadingLosesTheConnection) {
  ServerOptions o = Opts();
  o.sendTimeout = 200ms;
  TestServer srv(app, o);
  HttpClient c(srv.Port());
  ASSERT_TRUE(c.Send("GET", "/flood"));
  // The client reads nothing: once the socket buffers are full no write progresses.
  EXPECT_TRUE(testing::Eventually([] { return writeFailures > 0; }));
  EXPECT_EQ(writeFailures, 1);
  const auto rec = records.At(0);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, 499);
  EXPECT_GT(rec->bytes, 0u);
}

TEST_F(ExchangeTest, ShutdownDeadlineClosesIdleAndHalfReadConnections) {
  auto srv = std::make_unique<TestServer>(app, Opts());
  HttpClient kept(srv->Port());
  ASSERT_TRUE(kept.Do("GET", "/hello"));
  HttpClient partial(srv->Port());
  ASSERT_TRUE(partial.SendRaw("GET /hello HTTP/1.1\r\nHost: a\r\n"));
  std::this_thread::sleep_for(50ms);
  auto r = srv->Shutdown(200ms);
  EXPECT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(kept.WaitClosed(1s));
  EXPECT_TRUE(partial.WaitClosed(1s));
}

TEST_F(ExchangeTest, OpenFileLimitIsRaised) {
  TestServer srv(app, Opts());
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  // With a finite hard limit the soft one must have been raised to it once the server runs. An
  // unlimited hard limit is skipped, as the soft one may then stay lower.
  if (lim.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
  }
}

}  // namespace
}  // namespace storefront::web
