// What keeps statements from piling up: prepared statements bounded per connection, a
// statement deadline that ends a wait on a locked table, idle connections let go.
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sql/db.hpp"
#include "sql/pool.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestDatabase;

// Runs one task to its end on the given context and hands back its value. An exception from the
// task is rethrown in the completion handler and leaves through io.run(), so out is not read in
// that case.
template <class T>
T RunOn(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  // A context that ran out of work stays stopped, and run() would then return at once with out
  // still empty. Tests call this repeatedly on one context, so it has to be restarted each time.
  io.restart();
  io.run();
  return std::move(*out);
}

// Gives each test a fresh database with a single row in items. The tests open their own handles on
// it, because the limits under test are options of the handle.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(
        db_->Run("CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20));"
                 "INSERT INTO items VALUES (1, 'one')"));
  }

  // A failed opening is recorded here but returned as null, since ASSERT macros cannot be used in
  // a function that returns a value. Callers must therefore assert on the pointer before using it.
  std::shared_ptr<DB> Open(const Options& o) {
    auto h = DB::Open(db_->DSN(), o);
    EXPECT_TRUE(h) << h.error().Message();
    return h ? *h : nullptr;
  }

  std::unique_ptr<TestDatabase> db_;
  asio::io_context io_;
};

// Prepared on this session and not yet closed, as the server counts them.
Task<Result<std::int64_t>> OpenOnSession(const DB& db) {
  // These counters belong to one session, so the answer is right only when this query runs on the
  // same connection as the statements being counted. With 20 prepared and 16 closed it returns 4.
  auto rows = co_await db.Query(RequestContext::Background(),
                                "SHOW SESSION STATUS WHERE Variable_name IN "
                                "('Com_stmt_prepare', 'Com_stmt_close')");
  if (!rows) co_return Fail(rows.error());
  std::int64_t prepared = 0, closed = 0;
  for (const Row& r : *rows) {
    (r.Text("Variable_name") == "Com_stmt_prepare" ? prepared : closed) = r.Int64("Value");
  }
  co_return prepared - closed;
}

TEST_F(LimitsTest, PreparedStatementsStayUnderTheBound) {
  auto db = Open({.MaxStatementsPerConnection = 4});
  ASSERT_TRUE(db);
  auto run = [&]() -> Task<Result<std::vector<std::int64_t>>> {
    std::vector<std::int64_t> seen;
    // Twenty distinct texts, the first ones asked again after they were evicted.
    for (int round = 0; round < 2; ++round) {
      for (int n = 0; n < 20; ++n) {
        Params one;
        one.emplace_back(std::int64_t{1});
        const std::string text = fmt::format("SELECT ? + {} AS v", n);
        auto row = co_await db->QueryRow(RequestContext::Background(), text, std::move(one));
        if (!row) co_return Fail(row.error());
        seen.push_back((*row)->Int64("v"));
      }
      auto open = co_await OpenOnSession(*db);
      if (!open) co_return Fail(open.error());
      // The count goes in behind the twenty values of its round, so a round takes 21 slots and two
      // rounds give the 42 checked below.
      seen.push_back(*open);
    }
    co_return seen;
  };
  auto seen = RunOn(io_, run());
  ASSERT_TRUE(seen) << seen.error().Message();
  ASSERT_EQ(seen->size(), 42u);
  for (int round = 0; round < 2; ++round) {
    // Each text adds n to the bound 1, which shows that an evicted statement is prepared again
    // correctly. In round 1 with n = 3, slot 24 must hold 4.
    for (int n = 0; n < 20; ++n) EXPECT_EQ((*seen)[round * 21 + n], n + 1);
    EXPECT_LE((*seen)[round * 21 + 20], 4) << "round " << round;
    // At least one statement must still be open, otherwise closing each one after use would pass
    // as well.
    EXPECT_GE((*seen)[round * 21 + 20], 1);
  }
  EXPECT_EQ((*db->Underlying())->GetStats().Open, 1);  // all on one connection
}

TEST_F(LimitsTest, ALockedTableEndsAtTheStatementDeadline) {
  auto locker = Open({.StatementTimeout = 0ms});
  auto db = Open({.StatementTimeout = 400ms});
  ASSERT_TRUE(locker && db);
  const RequestContext bg = RequestContext::Background();
  // The lock stays with the locker's pooled connection until it unlocks.
  ASSERT_TRUE(RunOn(io_, locker->Exec(bg, "LOCK TABLES items WRITE")));

  for (const char* text : {"SELECT name FROM items WHERE id = ?", "UPDATE items SET name = ? "}) {
    SCOPED_TRACE(text);
    Params params{std::string(text).starts_with("SELECT") ? Param{std::int64_t{1}}
                                                          : Param{std::string("x")}};
    // The lock is held until after both: only the deadline can end them.
    Result<Rows> r = RunOn(io_, db->Query(bg, text, params));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrStatementTimeout())) << r.error().Message();
  }
  // A request's own earlier deadline stays the request's.
  Result<Rows> early = RunOn(
      io_,
      db->Query(bg.WithTimeout(100ms), "SELECT name FROM items WHERE id = ?", {std::int64_t{1}}));
  ASSERT_FALSE(early);
  EXPECT_FALSE(Is(early.error(), ErrStatementTimeout())) << early.error().Message();
  EXPECT_TRUE(Is(early.error(), ErrDeadlineExceeded())) << early.error().Message();

  ASSERT_TRUE(RunOn(io_, locker->Exec(bg, "UNLOCK TABLES")));
  auto after =
      RunOn(io_, db->QueryRow(bg, "SELECT name FROM items WHERE id = ?", {std::int64_t{1}}));
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ((*after)->Text("name"), "one");
  // Slower than the deadline without a lock: it ends there just the same (a sleep that
  // ran its course would answer a row).
  Result<Rows> slow = RunOn(io_, db->Query(bg, "SELECT SLEEP(30) AS s"));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(Is(slow.error(), ErrStatementTimeout())) << slow.error().Message();
}

TEST_F(LimitsTest, IdleConnectionsBeyondAFewAreClosed) {
  clock::Manual time;
  auto db = Open({.KeepIdle = 1, .IdleTimeout = 100ms, .Time = &time});
  ASSERT_TRUE(db);
  int ok = 0;
  for (int k = 0; k < 4; ++k) {
    asio::co_spawn(
        io_,
        [&]() -> Task<void> {
          if (co_await db->Query(RequestContext::Background(), "SELECT SLEEP(0.05) AS s")) ++ok;
        },
        asio::detached);
  }
  io_.run();
  ASSERT_EQ(ok, 4);
  Pool& pool = **db->Underlying();
  EXPECT_EQ(pool.GetStats().Idle, 4);
  time.Advance(100ms);  // not longer than the idle time yet
  ASSERT_TRUE(RunOn(io_, db->Ping(RequestContext::Background())));
  EXPECT_EQ(pool.GetStats().Idle, 4);
  time.Advance(1ms);
  ASSERT_TRUE(RunOn(io_, db->Ping(RequestContext::Background())));
  EXPECT_EQ(pool.GetStats().Idle, 1);
  EXPECT_EQ(pool.GetStats().Open, 1);
}

}  // namespace
}  // namespace storefront::sql
