// Which failures say "the database cannot serve this now" (ErrUnavailable: worth a retry,
// answered 503) and which say the statement or its data is wrong, provoked on the real
// server; and what a handle remembers of them for readiness.
#include <regex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/handlers/tcp_relay.hpp"
#include "sql/db.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestDatabase;

template <class T>
T RunOn(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.restart();
  io.run();
  return std::move(*out);
}

class UnavailableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(
        db_->Run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(5));"
                 "INSERT INTO items VALUES (1, 'one')"));
  }
  void TearDown() override {
    if (!user_.empty()) (void)db_->Run("DROP USER IF EXISTS '" + user_ + "'@'%'");
  }

  std::shared_ptr<DB> Open(const Options& o = {}, const std::string& dsn = "") {
    auto h = DB::Open(dsn.empty() ? db_->DSN() : dsn, o);
    EXPECT_TRUE(h) << h.error().Message();
    return h ? *h : nullptr;
  }
  Result<Rows> Query(const DB& db, std::string_view text) {
    return RunOn(io_, db.Query(RequestContext::Background(), text));
  }
  // The test database's DSN with another user (and password) in front.
  std::string AsUser(const std::string& user, const std::string& password) const {
    return std::regex_replace(db_->DSN(), std::regex("^[^@]*@"), user + ":" + password + "@");
  }

  std::unique_ptr<TestDatabase> db_;
  std::string user_;
  asio::io_context io_;
};

TEST_F(UnavailableTest, TheServerSayingNotNowIsTransient) {
  auto locker = Open({.StatementTimeout = 0ms});
  auto quick = Open({.StatementTimeout = 300ms});
  auto patient = Open({.StatementTimeout = 0ms});
  ASSERT_TRUE(locker && quick && patient);

  // Past the statement deadline.
  Result<Rows> slow = Query(*quick, "SELECT SLEEP(2) AS s");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(Is(slow.error(), ErrUnavailable())) << slow.error().Message();
  EXPECT_TRUE(Is(slow.error(), ErrStatementTimeout()));
  Trouble t = quick->RecentTrouble();
  EXPECT_EQ(t.Failures, 1u);
  EXPECT_EQ(t.Timeouts, 1u);
  EXPECT_EQ(t.Last, Trouble::Kind::StatementTimeout);
  ASSERT_TRUE(t.LastFailure && t.LastTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - *t.LastTimeout, 5s);

  // The server's own lock wait timeout (error 1205), without a statement deadline.
  ASSERT_TRUE(RunOn(io_, locker->Exec(RequestContext::Background(), "LOCK TABLES items WRITE")));
  Result<Rows> waited =
      Query(*patient, "SET STATEMENT lock_wait_timeout = 1 FOR SELECT name FROM items");
  ASSERT_TRUE(RunOn(io_, locker->Exec(RequestContext::Background(), "UNLOCK TABLES")));
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Message().starts_with("Error 1205 (")) << waited.error().Message();
  EXPECT_TRUE(Is(waited.error(), ErrUnavailable()));
  EXPECT_EQ(patient->RecentTrouble().Last, Trouble::Kind::StatementTimeout);
  EXPECT_EQ(patient->RecentTrouble().Timeouts, 1u);
}

TEST_F(UnavailableTest, AServerOutOfReachIsTransient) {
  static const std::regex addr(R"(@tcp\(([^:)]+):(\d+)\))");
  std::smatch m;
  const std::string dsn = db_->DSN();
  ASSERT_TRUE(std::regex_search(dsn, m, addr));
  auto relay = std::make_unique<storefront::testing::TcpRelay>(
      m[1], static_cast<unsigned short>(std::stoi(m[2])));
  auto db = Open({}, std::regex_replace(dsn, std::regex(R"(@tcp\([^)]*\))"),
                                        "@tcp(127.0.0.1:" + std::to_string(relay->Port()) + ")"));
  ASSERT_TRUE(db);
  ASSERT_TRUE(Query(*db, "SELECT 1 AS one"));
  // The server goes away: its pooled connection is dead and new ones are refused.
  relay.reset();
  Result<Rows> gone = Query(*db, "SELECT 1 AS one");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(Is(gone.error(), ErrUnavailable())) << gone.error().Message();
  EXPECT_FALSE(Is(gone.error(), ErrStatementTimeout()));
  EXPECT_EQ(db->RecentTrouble().Last, Trouble::Kind::ConnectionFailed);
  EXPECT_EQ(db->RecentTrouble().Timeouts, 0u);
  Result<void> ping = RunOn(io_, db->Ping(RequestContext::Background()));
  ASSERT_FALSE(ping);
  EXPECT_TRUE(Is(ping.error(), ErrUnavailable())) << ping.error().Message();
  EXPECT_EQ(db->RecentTrouble().Failures, 2u);
}

TEST_F(UnavailableTest, AConnectionLimitReachedIsTransient) {
  user_ = "sf_limited_" + std::to_string(::getpid());
  ASSERT_TRUE(db_->Run("CREATE USER '" + user_ +
                       "'@'%' IDENTIFIED BY 'pw' WITH "
                       "MAX_USER_CONNECTIONS 1; GRANT SELECT ON " +
                       db_->Name() + ".* TO '" + user_ + "'@'%'"));
  auto db = Open({}, AsUser(user_, "pw"));
  ASSERT_TRUE(db);
  // Two statements at once need two connections; the user may hold one.
  const RequestContext bg = RequestContext::Background();
  std::vector<Result<Rows>> results;
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io_, db->Query(bg, "SELECT SLEEP(0.3) AS s"),
                   [&](std::exception_ptr, Result<Rows> r) { results.push_back(std::move(r)); });
  }
  io_.restart();
  io_.run();
  ASSERT_EQ(results.size(), 2u);
  const Result<Rows>* refused = nullptr;
  int served = 0;
  for (const auto& r : results) {
    if (r) {
      ++served;
    } else {
      refused = &r;
    }
  }
  EXPECT_EQ(served, 1);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->error().Message().starts_with("Error 1226 (")) << refused->error().Message();
  EXPECT_TRUE(Is(refused->error(), ErrUnavailable()));
  EXPECT_EQ(db->RecentTrouble().Last, Trouble::Kind::Overloaded);
}

// Two transactions that each wait for the other's row: the server picks one to roll back.
TEST_F(UnavailableTest, ADeadlockVictimIsTransient) {
  ASSERT_TRUE(db_->Run("ALTER TABLE items ENGINE = InnoDB; INSERT INTO items VALUES (2, 'two')"));
  auto first = Open({.StatementTimeout = 0ms});
  auto second = Open({.StatementTimeout = 0ms});
  ASSERT_TRUE(first && second);
  bool firstHolds = false, secondHolds = false;
  // Waits on the calling coroutine's loop until flag is set (the other transaction's turn).
  auto until = [](const bool& flag) -> Task<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!flag) {
      t.expires_after(10ms);
      co_await t.async_wait(kAsTuple);
    }
  };
  const TxBody takeOneThenTwo = [&](Tx& tx) -> Task<Result<void>> {
    if (auto r = co_await tx.Exec("UPDATE items SET name = 'a' WHERE id = 1"); !r)
      co_return Fail(r.error());
    firstHolds = true;
    co_await until(secondHolds);
    if (auto r = co_await tx.Exec("UPDATE items SET name = 'a' WHERE id = 2"); !r)
      co_return Fail(r.error());
    co_return Result<void>{};
  };
  const TxBody takeTwoThenOne = [&](Tx& tx) -> Task<Result<void>> {
    co_await until(firstHolds);
    if (auto r = co_await tx.Exec("UPDATE items SET name = 'b' WHERE id = 2"); !r)
      co_return Fail(r.error());
    secondHolds = true;
    // Long enough for the first to be waiting on row 2.
    asio::steady_timer t(co_await asio::this_coro::executor, 200ms);
    co_await t.async_wait(kAsTuple);
    if (auto r = co_await tx.Exec("UPDATE items SET name = 'b' WHERE id = 1"); !r)
      co_return Fail(r.error());
    co_return Result<void>{};
  };
  const RequestContext bg = RequestContext::Background();
  std::vector<std::pair<const DB*, Result<void>>> done;
  asio::co_spawn(io_, first->InTransaction(bg, takeOneThenTwo),
                 [&](std::exception_ptr, Result<void> r) { done.emplace_back(first.get(), r); });
  asio::co_spawn(io_, second->InTransaction(bg, takeTwoThenOne),
                 [&](std::exception_ptr, Result<void> r) { done.emplace_back(second.get(), r); });
  io_.restart();
  io_.run();
  ASSERT_EQ(done.size(), 2u);
  int victims = 0;
  for (const auto& [db, r] : done) {
    if (r) continue;
    ++victims;
    EXPECT_TRUE(r.error().Message().starts_with("Error 1213 (")) << r.error().Message();
    EXPECT_TRUE(Is(r.error(), ErrUnavailable()));
    EXPECT_EQ(db->RecentTrouble().Last, Trouble::Kind::Deadlock);
  }
  EXPECT_EQ(victims, 1);
}

// A statement, its data or the credentials wrong: a retry meets the same, so none of these
// is transient, and none counts as trouble of the server's.
TEST_F(UnavailableTest, WrongStatementsAndDataAreNot) {
  auto db = Open();
  ASSERT_TRUE(db);
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"syntax", "SELEKT 1"},
      {"no such table", "SELECT * FROM nowhere"},
      {"duplicate key", "INSERT INTO items VALUES (1, 'again')"},
      {"too long", "INSERT INTO items VALUES (2, 'far too long')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Rows> r =
        Query(*db, "SET STATEMENT sql_mode = 'STRICT_ALL_TABLES' FOR " + std::string(c.text));
    ASSERT_FALSE(r);
    EXPECT_FALSE(Is(r.error(), ErrUnavailable())) << r.error().Message();
  }
  EXPECT_EQ(db->RecentTrouble().Failures, 0u);
  EXPECT_FALSE(db->RecentTrouble().LastFailure);

  auto refused = DB::Open(AsUser("root", "not-the-password"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("Error 1045 (")) << refused.error().Message();
  EXPECT_FALSE(Is(refused.error(), ErrUnavailable()));
}

}  // namespace
}  // namespace storefront::sql
