#include "http/handlers/probes.hpp"

#include <chrono>
#include <optional>
#include <regex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/handlers/tcp_relay.hpp"
#include "support/fake_transport.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::http::handlers {
namespace {

using namespace std::chrono_literals;
using storefront::testing::MakeRequest;
using storefront::testing::RecordedResponse;
using storefront::testing::TcpRelay;

TEST(Healthz, AnswersOKWithoutLookingAtAnything) {
  Result<void> result;
  RecordedResponse resp =
      storefront::testing::RunHandler(Healthz(), MakeRequest("GET", "/healthz"), &result);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(resp.body, "{\"status\":\"ok\"}\n");
}

// A failed check shows up in result and not in resp: the handler returns its error, and no error
// handler stage runs here to turn it into an answer.
struct Outcome {
  RecordedResponse resp;
  Result<void> result;
  std::chrono::steady_clock::duration elapsed;
};

// Runs the readiness handler once; with cancelAfter, the request's client goes away
// after that long.
Outcome ready(std::shared_ptr<sql::DB> app, std::shared_ptr<sql::DB> shop, std::string target,
              std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
  web::Handler h = Readyz(std::move(app), std::move(shop), std::move(target));
  Outcome out;
  CancelSource source;
  const auto start = std::chrono::steady_clock::now();
  out.resp = storefront::testing::RunWithContext(
      MakeRequest("GET", "/readyz"),
      [&](web::Context& c) -> web::Task<void> {
        if (cancelAfter) {
          // The timer is a coroutine of its own, started before the handler is awaited, so it can
          // fire while the handler is suspended on a database that does not answer.
          boost::asio::co_spawn(
              c.Executor(),
              [&source, d = *cancelAfter, ex = c.Executor()]() -> boost::asio::awaitable<void> {
                boost::asio::steady_timer t(ex, d);
                co_await t.async_wait(boost::asio::use_awaitable);
                source.Cancel();
              },
              boost::asio::detached);
        }
        out.result = co_await h(c);
      },
      {}, source.Context());
  out.elapsed = std::chrono::steady_clock::now() - start;
  return out;
}

// The HTTP error 503 with exactly this message and no cause attached.
void expectUnavailable(const Outcome& o, const std::string& message) {
  // A fatal assertion leaves this helper but not the calling test; it keeps error() from being
  // read on a successful result.
  ASSERT_FALSE(o.result) << "expected " << message;
  const std::optional<Error> http = AsHTTP(o.result.error());
  ASSERT_TRUE(http) << o.result.error().Message();
  EXPECT_EQ(http->HTTPStatus(), 503);
  EXPECT_EQ(http->HTTPMessage(), std::optional<std::string>(message));
  EXPECT_EQ(o.result.error().Message(), "code=503, message=" + message);
  // The database's own error must not travel along as a cause, and the response must still be
  // unstarted.
  EXPECT_FALSE(o.result.error().Cause().has_value());
  EXPECT_FALSE(o.resp.headWritten);
}

class ReadyzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    // Emplaced after the skip check instead of being built with the fixture, so a skipped test
    // sets up no database.
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
    static const std::regex addr(R"(@tcp\(([^:)]+):(\d+)\))");
    std::smatch m;
    // The match results point into this string, so it needs a name and must outlive the reads of m
    // below.
    const std::string dsn = db_->DSN();
    ASSERT_TRUE(std::regex_search(dsn, m, addr)) << "the test server is reached over TCP";
    host_ = m[1];
    port_ = static_cast<unsigned short>(std::stoi(m[2]));
  }

  std::shared_ptr<sql::DB> open(const std::string& dsn) {
    auto h = sql::DB::Open(dsn);
    // A non-fatal check, because fatal ones cannot be used in a function that returns a value; the
    // caller gets null and has to test for it.
    EXPECT_TRUE(h) << h.error().Message();
    return h ? *h : nullptr;
  }
  std::shared_ptr<sql::DB> open() { return open(db_->DSN()); }
  std::shared_ptr<sql::DB> closed() {
    auto h = open();
    if (h) {
      EXPECT_TRUE(h->Close());
    }
    return h;
  }
  // A relay in front of the test server and a handle that connects through it.
  std::pair<std::unique_ptr<TcpRelay>, std::shared_ptr<sql::DB>> relayed() {
    auto relay = std::make_unique<TcpRelay>(host_, port_);
    // Swaps the address part of the DSN alone, so user, database and options stay. The port is
    // read here because relay is moved away in the return statement.
    const std::string dsn =
        std::regex_replace(db_->DSN(), std::regex(R"(@tcp\([^)]*\))"),
                           "@tcp(127.0.0.1:" + std::to_string(relay->Port()) + ")");
    return {std::move(relay), open(dsn)};
  }

  std::optional<storefront::testing::TestDatabase> db_;
  std::string host_;
  unsigned short port_ = 0;
};

TEST_F(ReadyzTest, ReadyWhenBothDatabasesAnswerAndATargetIsSet) {
  Outcome o = ready(open(), open(), "http://shop.internal:8080");
  ASSERT_TRUE(o.result) << o.result.error().Message();
  EXPECT_EQ(o.resp.status, 200);
  EXPECT_EQ(o.resp.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(o.resp.body, "{\"status\":\"ready\"}\n");
}

TEST_F(ReadyzTest, EachFailureHasItsOwnMessage) {
  // The rows with two faults fix the order of the checks: own database, then shop database, then
  // proxy target. A closed shop with no target therefore reports the shop.
  struct Case {
    const char* name;
    std::shared_ptr<sql::DB> app, shop;
    std::string target, message;
  } cases[] = {
      {"own database closed", closed(), open(), "http://shop", "app db unavailable"},
      {"both closed", closed(), closed(), "http://shop", "app db unavailable"},
      {"no own handle", nullptr, open(), "http://shop", "app db unavailable"},
      {"shop database closed", open(), closed(), "http://shop", "prestashop db unavailable"},
      {"no shop handle", open(), nullptr, "http://shop", "prestashop db unavailable"},
      {"no proxy target", open(), open(), "", "prestashop proxy target unavailable"},
      {"no target, shop closed", open(), closed(), "", "prestashop db unavailable"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectUnavailable(ready(c.app, c.shop, c.target), c.message);
  }
}

TEST_F(ReadyzTest, TheShopIsNotPingedWhenTheOwnDatabaseFailed) {
  auto [relay, shop] = relayed();
  ASSERT_TRUE(shop);
  // Traffic from opening the handle may still be on its way; reading the counters before it
  // settles would charge it to the check.
  relay->Settle();
  const auto connections = relay->Connections();
  const auto bytes = relay->BytesToServer();
  expectUnavailable(ready(closed(), shop, "http://shop"), "app db unavailable");
  EXPECT_EQ(relay->Connections(), connections);
  EXPECT_EQ(relay->BytesToServer(), bytes);
}

TEST_F(ReadyzTest, AHangingOwnDatabaseFailsWithinTheDeadlineAndRecovers) {
  auto [appRelay, app] = relayed();
  auto [shopRelay, shop] = relayed();
  ASSERT_TRUE(app && shop);
  ASSERT_TRUE(ready(app, shop, "http://shop").result);

  appRelay->SetStalled(true);
  shopRelay->Settle();
  const auto shopBytes = shopRelay->BytesToServer();
  // The relay holds the traffic until told otherwise: only the check's deadline ends it.
  Outcome o = ready(app, shop, "http://shop");
  expectUnavailable(o, "app db unavailable");
  EXPECT_EQ(shopRelay->BytesToServer(), shopBytes);

  // Once the server answers again, the next check succeeds without a new handle.
  appRelay->SetStalled(false);
  Outcome back = ready(app, shop, "http://shop");
  EXPECT_TRUE(back.result) << back.result.error().Message();
}

TEST_F(ReadyzTest, AHangingShopDatabaseFailsWithinTheDeadline) {
  auto [shopRelay, shop] = relayed();
  ASSERT_TRUE(shop);
  shopRelay->SetStalled(true);
  Outcome o = ready(open(), shop, "http://shop");
  expectUnavailable(o, "prestashop db unavailable");
}

TEST_F(ReadyzTest, AClientThatGoesAwayEndsTheCheckEarly) {
  auto [appRelay, app] = relayed();
  ASSERT_TRUE(app);
  appRelay->SetStalled(true);
  Outcome o = ready(app, open(), "http://shop", 100ms);
  expectUnavailable(o, "app db unavailable");
  // Much tighter than the 4 s allowed in the deadline tests, to tell an early end by cancellation
  // from a slow one.
  EXPECT_LT(o.elapsed, 1500ms);
}

// Statements that timed out a moment ago: ready but "degraded", with the reason, until
// the window passes without another failure (the probe's clock is moved on, not waited).
TEST_F(ReadyzTest, RecentStatementTimeoutsAreDegradedUntilTheyStop) {
  auto app = open();
  auto shop = sql::DB::Open(db_->DSN(), {.StatementTimeout = 200ms});
  ASSERT_TRUE(app && shop);
  auto probe = [](const web::Handler& h) {
    Result<void> result;
    RecordedResponse resp =
        storefront::testing::RunHandler(h, MakeRequest("GET", "/readyz"), &result);
    EXPECT_TRUE(result) << result.error().Message();
    return resp;
  };
  EXPECT_EQ(probe(Readyz(app, *shop, "http://shop")).body, "{\"status\":\"ready\"}\n");

  const RequestContext bg = RequestContext::Background();
  ASSERT_FALSE(sql::RunSync((*shop)->Query(bg, "SELECT SLEEP(1) AS s")));
  clock::Manual time;
  const web::Handler h =
      Readyz(app, *shop, "http://shop", nullptr, nullptr, {.degradedFor = 30s, .time = &time});
  RecordedResponse degraded = probe(h);
  EXPECT_EQ(degraded.status, 200) << "still serving: a balancer keeps it";
  EXPECT_EQ(degraded.body,
            "{\"status\":\"degraded\",\"reason\":\"prestashop db: statement timeouts\","
            "\"seconds_ago\":0}\n");
  time.Advance(12s);
  EXPECT_NE(probe(h).body.find("\"seconds_ago\":12}"), std::string::npos);
  time.Advance(19s);
  EXPECT_EQ(probe(h).body, "{\"status\":\"ready\"}\n");
}

}  // namespace
}  // namespace storefront::http::handlers
