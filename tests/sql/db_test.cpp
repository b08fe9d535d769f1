// The SQL layer against the private MariaDB server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sql/db.hpp"
#include "sql/diagnostics.hpp"
#include "sql/pool.hpp"
#include "support/mysql_fixture.hpp"
#include "support/output_capture.hpp"
#include "support/process.hpp"

namespace storefront::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestDatabase;

// Runs a task on the given event loop until it ends (the loop's pools persist between calls).
template <class T>
T RunOn(asio::io_context& io, Task<T> task) {
  // Optional, so T needs no default constructor; it stays empty when the task throws.
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    // The handler keeps the exception for later instead of throwing inside the loop, which lets
    // io.run() finish its remaining work first.
    failure = e;
    if (!e) out.emplace(std::move(v));
  });
  // A loop that has run out of work stays stopped. Without the restart, the second call on the
  // same loop would return at once, with the task never run.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  // Reached only without an exception, and then the handler has filled the value.
  return std::move(*out);
}

// Captures the layer's diagnostic lines for one test.
class Diagnostics {
 public:
  // Declare one before the statements to be watched. The destructor points the output back to
  // descriptor 1, standard output, and its body runs before file_ is destroyed, so the layer is
  // never left with the descriptor of a closed file.
  Diagnostics() { SetDiagnosticsFD(file_.FD()); }
  ~Diagnostics() { SetDiagnosticsFD(1); }
  std::string Text() const { return file_.Text(); }

 private:
  storefront::testing::CaptureFile file_{"sf-sql-diag-"};
};

// Lets tests check that the password stays out of messages without writing it down. A DSN that
// does not parse gives an empty text.
std::string PasswordOf(const std::string& dsn) {
  Result<DSN> d = ParseDSN(dsn);
  return d ? d->password : "";
}

// Gives each test its own database with an items table, an open handle and an event loop. When
// SetUp skips or fails an assertion, GoogleTest does not run the test body, so tests may use
// handle_ unchecked.
class DBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(db_->Ok());
    // Apart from the id every column may be NULL, which lets tests insert a single column and read
    // the others back as NULL.
    ASSERT_TRUE(db_->Run(
        "CREATE TABLE items (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
        " name VARCHAR(255) NULL, price DECIMAL(20,6) NULL, qty INT NULL, active TINYINT(1) NULL,"
        " added DATETIME NULL, note MEDIUMTEXT NULL)"));
    Result<std::shared_ptr<DB>> h = DB::Open(db_->DSN("charset=utf8mb4&parseTime=true&loc=UTC"));
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
  }

  // Members are destroyed from last to first: the event loop, then the handle, then the test
  // database that both relied on.
  std::unique_ptr<TestDatabase> db_;
  std::shared_ptr<DB> handle_;
  asio::io_context io_;
};

TEST_F(DBTest, OpenReportsTheServerKind) { EXPECT_EQ(handle_->ServerKind(), "mariadb"); }

TEST_F(DBTest, ExecQueryAndLastInsertID) {
  const auto ctx = RequestContext::Background();
  // The five parameters cover text, floating point, integer, boolean and a date passed as text, in
  // the order of the column list.
  Result<ExecResult> first = RunOn(
      io_,
      handle_->Exec(
          ctx, "INSERT INTO items (name, price, qty, active, added) VALUES (?, ?, ?, ?, ?)",
          {std::string("Mug"), 19.99, std::int64_t{3}, true, std::string("2024-01-02 03:04:05")}));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->LastInsertID, 1);
  EXPECT_EQ(first->RowsAffected, 1);
  Result<ExecResult> second =
      RunOn(io_, handle_->Exec(ctx, "INSERT INTO items (name) VALUES (?)", {std::string("Tee")}));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->LastInsertID, 2);

  // Reads both rows in id order, so index 0 is the full Mug row and index 1 the Tee row with only
  // a name.
  Result<Rows> rows = RunOn(io_, handle_->Query(ctx, "SELECT * FROM items ORDER BY id"));
  ASSERT_TRUE(rows) << rows.error().Message();
  ASSERT_EQ(rows->size(), 2u);
  const Row& mug = (*rows)[0];
  EXPECT_EQ(mug.Uint64("id"), 1u);
  EXPECT_EQ(mug.Text("name"), "Mug");
  EXPECT_DOUBLE_EQ(mug.Float64("price"), 19.99);
  // The column is DECIMAL(20,6), so the text form keeps six decimals, while Float64 gives the
  // plain number.
  EXPECT_EQ(mug.Text("price"), "19.990000");
  EXPECT_EQ(mug.Int64("qty"), 3);
  EXPECT_TRUE(mug.Bool("active"));
  EXPECT_EQ(mug.Text("added"), "2024-01-02 03:04:05");
  // NULLs read as zero values.
  const Row& tee = (*rows)[1];
  // Only IsNull tells a NULL from a stored zero; the typed getters give 0, false or an empty text
  // for both.
  EXPECT_TRUE(tee.IsNull("price"));
  EXPECT_EQ(tee.Float64("price"), 0);
  EXPECT_EQ(tee.Int64("qty"), 0);
  EXPECT_FALSE(tee.Bool("active"));
  EXPECT_EQ(tee.Text("note"), "");

  Result<ExecResult> update = RunOn(io_, handle_->Exec(ctx, "UPDATE items SET qty = ? WHERE id > ?",
                                                       {std::int64_t{7}, std::int64_t{0}}));
  ASSERT_TRUE(update);
  // The condition id > 0 matches both rows and both really change, from 3 and from NULL to 7, so
  // two rows are counted.
  EXPECT_EQ(update->RowsAffected, 2);

  Result<std::optional<Row>> none =
      RunOn(io_, handle_->QueryRow(ctx, "SELECT id FROM items WHERE id = ?", {std::int64_t{99}}));
  // Finding no row is a success with an empty optional, not an error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // Statements reused one connection of this event loop.
  EXPECT_EQ((*handle_->Underlying())->GetStats().Open, 1);
}

TEST_F(DBTest, TransactionsCommitTogetherOrNotAtAll) {
  const auto ctx = RequestContext::Background();
  // Gives -1 if the query fails, a value that no expected count can equal.
  auto count = [&] {
    Result<std::optional<Row>> r =
        RunOn(io_, handle_->QueryRow(ctx, "SELECT COUNT(*) AS n FROM items"));
    return r && *r ? (*r)->Int64("n") : -1;
  };
  // Named texts: g++ 12 cannot take string literals in a coroutine lambda's co_await.
  const std::string insert = "INSERT INTO items (name) VALUES (?)";
  const std::string select = "SELECT name FROM items WHERE id = ?";
  const std::string bad = "INSERT INTO no_such_table (x) VALUES (1)";
  const Error notVisible("first insert not visible"), gaveUp("body gave up");
  // Packs a single value into a parameter list outside the co_await expressions of the coroutines
  // below.
  auto one = [](Param p) {
    Params out;
    out.push_back(std::move(p));
    return out;
  };
  // The handle's counter also includes earlier statements, so the test compares the difference.
  const std::uint64_t before = handle_->Statements();
  std::int64_t firstID = 0;
  // The body decides the outcome: an empty success commits, while any Fail it returns rolls back
  // and becomes the result of InTransaction.
  const TxBody commits = [&](Tx& tx) -> Task<Result<void>> {
    auto a = co_await tx.Exec(insert, one(std::string("a")));
    if (!a) co_return Fail(a.error());
    firstID = a->LastInsertID;
    // The second statement sees the first: one connection, one transaction.
    auto seen = co_await tx.Query(select, one(a->LastInsertID));
    // A missing row is turned into a failure, so a second statement on another connection would
    // abort the transaction and show up in the assertion below.
    if (!seen || seen->size() != 1) co_return Fail(notVisible);
    auto b = co_await tx.Exec(insert, one(std::string("b")));
    if (!b) co_return Fail(b.error());
    co_return Result<void>{};
  };
  Result<void> ok = RunOn(io_, handle_->InTransaction(ctx, commits));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(handle_->Statements() - before, 5u);  // START, 3 statements, COMMIT
  EXPECT_EQ(firstID, 1);
  EXPECT_EQ(count(), 2);

  // A body failing after its first insert, by its own decision or by a failed statement,
  // leaves nothing behind.
  for (const bool statementFails : {false, true}) {
    // In the first round the body gives up by itself after a good insert; in the second the server
    // rejects a statement on a missing table. Either way the row "c" must vanish.
    const TxBody fails = [&](Tx& tx) -> Task<Result<void>> {
      auto a = co_await tx.Exec(insert, one(std::string("c")));
      if (!a) co_return Fail(a.error());
      if (!statementFails) co_return Fail(gaveUp);
      auto b = co_await tx.Exec(bad);
      if (!b) co_return Fail(b.error());
      co_return Result<void>{};
    };
    Result<void> failed = RunOn(io_, handle_->InTransaction(ctx, fails));
    ASSERT_FALSE(failed);
    if (!statementFails) {
      EXPECT_EQ(failed.error().Message(), "body gave up");
    }
    // Still the two committed rows; a surviving "c" would make it 3.
    EXPECT_EQ(count(), 2) << statementFails;
  }
  // The connection went back to the pool outside any transaction: a plain insert persists
  // for other connections.
  ASSERT_TRUE(RunOn(io_, handle_->Exec(ctx, "INSERT INTO items (name) VALUES ('d')")));
  // Asked through the test database helper rather than the handle: a, b and d make 3.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM items"), "3\n");
  EXPECT_EQ((*handle_->Underlying())->GetStats().Open, 1);
}

TEST_F(DBTest, ColumnsOfAnEmptyResult) {
  const auto ctx = RequestContext::Background();
  using Names = std::vector<std::string>;
  // LIMIT 0 returns no rows, so the names must come from the result's description, in table order.
  Result<Names> cols = RunOn(io_, handle_->Columns(ctx, "SELECT * FROM items LIMIT 0"));
  ASSERT_TRUE(cols) << cols.error().Message();
  EXPECT_EQ(*cols, (Names{"id", "name", "price", "qty", "active", "added", "note"}));
  // A statement without a result set has no columns.
  Result<Names> none = RunOn(io_, handle_->Columns(ctx, "DO 1"));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  // On the same connection, a changed table shows its new shape.
  ASSERT_TRUE(db_->Run("ALTER TABLE items DROP COLUMN note, ADD COLUMN sku VARCHAR(32) NULL"));
  // Same statement text as before the change. A column list remembered for that text would still
  // end in "note" instead of "sku".
  Result<Names> changed = RunOn(io_, handle_->Columns(ctx, "SELECT * FROM items LIMIT 0"));
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(*changed, (Names{"id", "name", "price", "qty", "active", "added", "sku"}));
  EXPECT_EQ((*handle_->Underlying())->GetStats().Open, 1);

  Result<Names> missing = RunOn(io_, handle_->Columns(ctx, "SELECT * FROM no_such LIMIT 0"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNoSuchTable(missing.error())) << missing.error().Message();
  // An unknown column is an error as well, but must not be mistaken for a missing table.
  Result<Names> bad = RunOn(io_, handle_->Columns(ctx, "SELECT no_such FROM items LIMIT 0"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(IsNoSuchTable(bad.error())) << bad.error().Message();
}

TEST_F(DBTest, ParameterTypesRoundTrip) {
  // Takes the integer types to their ends: UINT64_MAX read as signed would come back as -1. 0.125
  // is a power of two, so it has an exact binary form.
  Result<std::optional<Row>> r =
      RunOn(io_, handle_->QueryRow(RequestContext::Background(),
                                   "SELECT ? AS n, ? AS i, ? AS u, ? AS d, ? AS b, ? AS s",
                                   {nullptr, std::int64_t{INT64_MIN}, std::uint64_t{UINT64_MAX},
                                    0.125, false, std::string("text")}));
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->has_value());
  const Row& row = **r;
  EXPECT_TRUE(row.IsNull("n"));
  EXPECT_EQ(row.Int64("i"), INT64_MIN);
  EXPECT_EQ(row.Uint64("u"), UINT64_MAX);
  EXPECT_DOUBLE_EQ(row.Float64("d"), 0.125);
  EXPECT_FALSE(row.Bool("b"));
  EXPECT_EQ(row.Text("s"), "text");
}

// Quotes, backslashes and SQL in a parameter are only ever a value.
TEST_F(DBTest, ParametersAreNeverSpliced) {
  const auto ctx = RequestContext::Background();
  // The text with a NUL gives its length, 8, because a plain C string would end after "nul". The
  // 70000 characters would not fit a TEXT column of at most 65535 bytes, which is why the note
  // column is MEDIUMTEXT.
  const std::string nasty[] = {
      "O'Brien",
      "\\' OR '1'='1",
      "x'); DROP TABLE items; --",
      "\"double\" \\\\ back\\slash",
      "100% _wild_",
      std::string("nul\0byte", 8),
      "h\xC3\xA9llo \xF0\x9F\x98\x80",
      std::string(70000, 'z'),  // longer than any first guess of a buffer
  };
  // Everything is stored before anything is read, so each lookup below has to pick its own row out
  // of eight.
  for (const std::string& v : nasty) {
    ASSERT_TRUE(RunOn(io_, handle_->Exec(ctx, "INSERT INTO items (note) VALUES (?)", {v})));
  }
  for (const std::string& v : nasty) {
    Result<Rows> rows =
        RunOn(io_, handle_->Query(ctx, "SELECT note FROM items WHERE note = ?", {v}));
    ASSERT_TRUE(rows) << rows.error().Message();
    // Exactly one match also shows that % and _ are compared as plain characters. The message is
    // cut to 40 characters because one value is 70000 long.
    ASSERT_EQ(rows->size(), 1u) << v.substr(0, 40);
    EXPECT_EQ((*rows)[0].Text("note"), v);
  }
  // Eight rows also mean that the table survived the value containing DROP TABLE.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM items"), "8\n");
}

TEST_F(DBTest, FailedAndSlowStatementsAreReported) {
  // Created after SetUp has opened the handle, so the capture holds only lines written during this
  // test.
  Diagnostics diag;
  const auto ctx = RequestContext::Background();
  Result<Rows> bad =
      RunOn(io_, handle_->Query(ctx, "SELEC name FROM items WHERE id = ?", {std::int64_t{1}}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Error 1064 (42000): ")) << bad.error().Message();
  Result<Rows> wrongCount = RunOn(io_, handle_->Query(ctx, "SELECT ? AS a", {}));
  ASSERT_FALSE(wrongCount);
  // The text starts with "sql:" and has no server error number: the mismatch is reported by the
  // layer itself.
  EXPECT_EQ(wrongCount.error().Message(), "sql: statement expects 1 parameters, got 0");
  // A server error leaves the connection usable.
  ASSERT_TRUE(RunOn(io_, handle_->Query(ctx, "SELECT SLEEP(0.25) AS s")));
  EXPECT_EQ((*handle_->Underlying())->GetStats().Open, 1);

  // Read after all statements have finished. It must hold both the syntax error and the slow
  // query, each with its SQL, and the failed one with its ? rather than the value.
  const std::string text = diag.Text();
  EXPECT_NE(text.find("sql: statement failed after "), std::string::npos) << text;
  EXPECT_NE(text.find("Error 1064 (42000)"), std::string::npos) << text;
  EXPECT_NE(text.find("SELEC name FROM items WHERE id = ?"), std::string::npos) << text;
  EXPECT_NE(text.find("sql: slow statement ("), std::string::npos) << text;
  EXPECT_NE(text.find("SELECT SLEEP(0.25) AS s"), std::string::npos) << text;
  const std::string password = PasswordOf(db_->DSN());
  EXPECT_EQ(text.find(password), std::string::npos);
}

// Cancellation or a passing deadline abandons the statement in flight at once; the
// connection is closed and the pool goes on serving.
TEST_F(DBTest, CancellationAndDeadlineAbandonTheStatement) {
  struct Case {
    const char* name;
    bool cancel;
  };
  for (const Case c : {Case{"cancel", true}, Case{"deadline", false}}) {
    SCOPED_TRACE(c.name);
    CancelSource source;
    RequestContext ctx = source.Context();
    if (!c.cancel) ctx = ctx.WithTimeout(150ms);
    asio::steady_timer timer(io_, 150ms);
    if (c.cancel) timer.async_wait([&](auto) { source.Cancel(); });
    // A sleep that ran its course would answer a row: the statement ended on the signal.
    Result<Rows> r = RunOn(io_, handle_->Query(ctx, "SELECT SLEEP(30) AS s"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), c.cancel ? ErrCanceled() : ErrDeadlineExceeded()))
        << r.error().Message();
    EXPECT_EQ((*handle_->Underlying())->GetStats().Open, 0);  // closed, never returned

    Result<std::optional<Row>> next =
        RunOn(io_, handle_->QueryRow(RequestContext::Background(), "SELECT 42 AS v"));
    ASSERT_TRUE(next) << next.error().Message();
    EXPECT_EQ((*next)->Int64("v"), 42);
  }
}

TEST_F(DBTest, DoneContextFailsWithoutRunning) {
  CancelSource source;
  source.Cancel();
  // The source is cancelled before the statement is handed over; the row count at the end proves
  // that the insert never ran.
  Result<ExecResult> r = RunOn(
      io_,
      handle_->Exec(source.Context(), "INSERT INTO items (name) VALUES (?)", {std::string("x")}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled()));
  // A deadline one second in the past must fail in the same way, with its own error kind.
  const auto past = RequestContext::Background().WithDeadline(Clock::now() - 1s);
  Result<void> p = RunOn(io_, handle_->Ping(past));
  ASSERT_FALSE(p);
  EXPECT_TRUE(Is(p.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM items"), "0\n");
}

TEST_F(DBTest, ReadTimeoutEndsAStatement) {
  Result<std::shared_ptr<DB>> h = DB::Open(db_->DSN("readTimeout=1s"));
  ASSERT_TRUE(h);
  // A sleep that ran its course would answer a row.
  Result<Rows> r = RunOn(io_, (*h)->Query(RequestContext::Background(), "SELECT SLEEP(30) AS s"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Error 2013")) << r.error().Message();
  EXPECT_EQ((*(*h)->Underlying())->GetStats().Open, 0);
}

// Several I/O threads, each with its own event loop and pool, run many statements at once.
TEST_F(DBTest, ConcurrentStatementsFromSeveralThreads) {
  constexpr int kThreads = 4, kTasks = 40, kStatements = 10;
  std::atomic<int> ok{0};
  // One slot per thread, written only by that thread and read after the joins, so no lock is
  // needed. The success counter is shared and therefore atomic.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // starts.
    threads.emplace_back([&, t] {
      asio::io_context io;
      // The 40 tasks take turns on this one loop, so within a thread no two of them touch the
      // failure slot at the same moment.
      for (int k = 0; k < kTasks; ++k) {
        asio::co_spawn(
            io,
            [&, t, k]() -> Task<void> {
              for (int s = 0; s < kStatements; ++s) {
                // Unique for each statement: thread 3, task 39, statement 9 gives 303909. An
                // answer meant for another statement would therefore not equal v + 1.
                const std::int64_t v = t * 100000 + k * 100 + s;
                Params params;
                params.emplace_back(v);
                // The short sleep makes the tasks of a loop wait on the server at the same time,
                // so their statements overlap.
                Result<std::optional<Row>> r = co_await handle_->QueryRow(
                    RequestContext::Background(), "SELECT ? + 1 AS v, SLEEP(0.001) AS z", params);
                if (r && *r && (**r).Int64("v") == v + 1) {
                  ++ok;
                } else if (failures[t].empty()) {
                  failures[t] = r ? "wrong value" : r.error().Message();
                }
              }
            },
            asio::detached);
      }
      io.run();
    });
  }
  // Joining comes first: it makes the threads' writes to failures visible here and guarantees that
  // their loops are destroyed.
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  // 4 threads with 40 tasks of 10 statements make 1600.
  EXPECT_EQ(ok.load(), kThreads * kTasks * kStatements);
  // The event loops are gone, and their connections with them.
  EXPECT_EQ((*handle_->Underlying())->GetStats().Open, 0);
}

// One event loop never holds more than its share of server connections: statements
// beyond it wait in line, within their own deadline or cancellation, and a closed
// handle sends the waiting ones away.
TEST_F(DBTest, OpenConnectionsPerThreadAreCapped) {
  constexpr int kCap = Pool::kMaxOpenPerThread;
  // Three times the cap, so two thirds of the statements have to wait in line at first.
  constexpr int kTasks = kCap * 3;
  int ok = 0;
  std::int64_t peak = 0;
  std::string failure;
  // Queues a statement and hands its result to done. The inner lambda captures by value because
  // spawn returns before the coroutine runs and its arguments are gone by then.
  const auto spawn = [&](RequestContext ctx, std::string text,
                         std::function<void(Result<Rows>)> done) {
    asio::co_spawn(
        io_,
        [this, ctx, text, done]() -> Task<void> {
          Result<Rows> r = co_await handle_->Query(ctx, text);
          done(std::move(r));
        },
        asio::detached);
  };
  for (int k = 0; k < kTasks; ++k) {
    spawn(RequestContext::Background(), "SELECT SLEEP(0.05) AS s", [&](Result<Rows> r) {
      // Sampled at each completion, while other statements still hold connections.
      peak = std::max(peak, (*handle_->Underlying())->GetStats().Open);
      if (r)
        ++ok;
      else if (failure.empty())
        failure = r.error().Message();
    });
  }
  // Queued behind the others: its deadline passes, or it is cancelled, while it waits.
  std::optional<Error> late, cancelled;
  // The first batch sleeps 50 ms, so a 20 ms deadline passes before a connection comes free.
  spawn(RequestContext::Background().WithTimeout(20ms), "SELECT 1 AS one",
        [&](Result<Rows> r) { late = r ? std::nullopt : std::optional<Error>(r.error()); });
  CancelSource source;
  spawn(source.Context(), "SELECT 1 AS one",
        [&](Result<Rows> r) { cancelled = r ? std::nullopt : std::optional<Error>(r.error()); });
  // Cancels at 10 ms, also well before the first batch ends.
  asio::steady_timer timer(io_, 10ms);
  timer.async_wait([&](auto) { source.Cancel(); });
  io_.run();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ok, kTasks);
  // Equality checks both sides: the cap is never passed in the samples, and it is reached, so
  // statements do run side by side.
  EXPECT_EQ(peak, kCap);
  ASSERT_TRUE(late);
  EXPECT_TRUE(Is(*late, ErrDeadlineExceeded())) << late->Message();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(Is(*cancelled, ErrCanceled())) << cancelled->Message();

  // Closing the handle: statements in progress finish, those in line fail at once.
  io_.restart();
  int finished = 0, refused = 0;
  // The cap's worth of statements start at once and exactly 4 are left in line.
  for (int k = 0; k < kCap + 4; ++k) {
    spawn(RequestContext::Background(), "SELECT SLEEP(0.5) AS s", [&](Result<Rows> r) {
      if (r)
        ++finished;
      else if (Is(r.error(), ErrClosed()))
        ++refused;
    });
  }
  // The times are staggered: closed at 50 ms, probed at 200 ms, running statements done after 500
  // ms.
  asio::steady_timer closer(io_, 50ms);
  closer.async_wait([&](auto) { ASSERT_TRUE(handle_->Close()); });
  // Stays -1 if the probe never fires, so that cannot pass for a count.
  int refusedEarly = -1;
  asio::steady_timer probe(io_, 200ms);
  probe.async_wait([&](auto) { refusedEarly = refused; });
  io_.run();
  EXPECT_EQ(refusedEarly, 4);  // long before the running statements end
  EXPECT_EQ(finished, kCap);
  EXPECT_EQ(refused, 4);
}

TEST_F(DBTest, CloseEndsTheHandle) {
  // Opens a connection, so that closing has something to end.
  ASSERT_TRUE(RunOn(io_, handle_->Ping(RequestContext::Background())));
  ASSERT_TRUE(handle_->Close());
  EXPECT_FALSE(handle_->Underlying());
  Result<Rows> r = RunOn(io_, handle_->Query(RequestContext::Background(), "SELECT 1"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrClosed()));
  // The loop stopped after the last statement, so it needs a restart before it can carry out the
  // closing.
  io_.restart();
  io_.run();  // the pool closes its idle connection on its own thread
  // Asks the server itself which sessions still use this database, leaving out the one that asks.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                       db_->Name() + "' AND ID <> CONNECTION_ID()"),
            "0\n");
}

TEST(DBOpen, ResolvesHostNamesAndSockets) {
  SF_SKIP_WITHOUT_MYSQL();
  Result<DSN> root = ParseDSN(testing::TestMySQLDSN());
  ASSERT_TRUE(root);
  // Takes password and port from the shared server's DSN but names the host, so opening has to
  // resolve "localhost".
  const std::string byName =
      fmt::format("root:{}@tcp(localhost:{})/?timeout=5s", root->password, root->port);
  Result<std::shared_ptr<DB>> h = DB::Open(byName);
  ASSERT_TRUE(h) << h.error().Message();
  // The socket's place is known only when this variable is set; otherwise that half of the test is
  // left out.
  if (const char* dir = std::getenv("SF_MARIADB_DIR")) {
    const std::string bySocket = fmt::format("root:{}@unix({}/mariadb.sock)/", root->password, dir);
    Result<std::shared_ptr<DB>> s = DB::Open(bySocket);
    EXPECT_TRUE(s) << s.error().Message();
  }
}

TEST(DBOpen, BadServerCredentialsOrDatabaseFail) {
  SF_SKIP_WITHOUT_MYSQL();
  Result<DSN> root = ParseDSN(testing::TestMySQLDSN());
  ASSERT_TRUE(root);
  // A port number with no server behind it, so that connecting is refused.
  const unsigned closedPort = testing::FreePort();
  struct Case {
    std::string dsn;
    std::string error;
  };
  // Each entry pairs a DSN with the start of its error. 2002, 1045, 1049 and 2026 are the codes
  // for no connection, access denied, unknown database and a TLS failure. Names under .invalid are
  // reserved and never resolve.
  const Case cases[] = {
      {fmt::format("root:{}@tcp(127.0.0.1:{})/", root->password, closedPort), "Error 2002"},
      {fmt::format("root:wrong-{}@tcp(127.0.0.1:{})/", root->password, root->port), "Error 1045"},
      {fmt::format("root:{}@tcp(127.0.0.1:{})/no_such_db_here", root->password, root->port),
       "Error 1049"},
      {fmt::format("root:{}@tcp(127.0.0.1:{})/?bogus=1", root->password, root->port),
       "invalid dsn: unknown parameter \"bogus\""},
      {fmt::format("root:{}@tcp(no-such-host.invalid:{})/", root->password, root->port),
       "sql: resolve host no-such-host.invalid"},
      // Asked for TLS, a server without it is refused rather than spoken to in the clear.
      {fmt::format("root:{}@tcp(127.0.0.1:{})/?tls=true", root->password, root->port),
       "Error 2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A new capture per case, so the text checked below belongs to this opening alone.
    Diagnostics diag;
    Result<std::shared_ptr<DB>> h = DB::Open(c.dsn);
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().Message().starts_with(c.error)) << h.error().Message();
    // The wrong password contains the real one after "wrong-", so this search would notice either
    // of them in the message.
    EXPECT_EQ(h.error().Message().find(root->password), std::string::npos);
    const std::string text = diag.Text();
    EXPECT_NE(text.find("sql: open "), std::string::npos) << text;
    EXPECT_EQ(text.find(root->password), std::string::npos) << text;
  }
}

// A peer that accepts connections but never speaks is given up after the DSN's timeout.
TEST(DBOpen, ConnectTimeoutBoundsTheOpening) {
  // Nothing ever calls accept: the kernel completes the connection from the listen queue, so
  // connecting works and the wait is for a greeting that never comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is 0, so the system picks a free one. getsockname reads it back for the DSN
  // below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto started = Clock::now();
  Result<std::shared_ptr<DB>> h =
      DB::Open(fmt::format("root:pw@tcp(127.0.0.1:{})/?timeout=300ms", ntohs(addr.sin_port)));
  ::close(listener);
  ASSERT_FALSE(h);
  // The message repeats the DSN's 300 ms. The limit of 2 s below leaves room for a loaded machine.
  EXPECT_EQ(h.error().Message(), "sql: connect to 127.0.0.1: timed out after 300ms");
  EXPECT_LT(Clock::now() - started, 2s);
}

// A private server of its own, restarted between statements: the pooled connections
// die with it, and the next statements succeed without a new handle.
TEST(DBRestart, NextStatementsSucceedAfterARestart) {
  SF_SKIP_WITHOUT_MYSQL();
  const std::string script = testing::SourceDir() + "/scripts/mariadb.sh";
  const std::string dir = testing::BinaryDir() + "/tmp/mariadb-restart";
  // Runs one script command against the private directory and collects its standard output. It is
  // true only for exit status 0; if the shell cannot be started, rc stays -1 and the call counts
  // as failed.
  const auto sh = [&](const std::string& cmd, std::string* out = nullptr) {
    const std::string full = "SF_MARIADB_DIR='" + dir + "' '" + script + "' " + cmd;
    FILE* p = popen(full.c_str(), "r");
    std::string text;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) text += buf;
    const int rc = p ? pclose(p) : -1;
    if (out) *out = text;
    return rc == 0;
  };
  // The shared test server already proved the script; a second server that the machine
  // cannot start (its limits are shared with everything else running) is no fault here.
  if (!sh("start")) GTEST_SKIP() << "no second private MariaDB on this machine (see above)";
  std::string dsn;
  // The script ends its output with a newline, which must go before the text is used as a DSN.
  ASSERT_TRUE(sh("dsn", &dsn));
  while (!dsn.empty() && dsn.back() == '\n') dsn.pop_back();
  Result<std::shared_ptr<DB>> h = DB::Open(dsn);
  ASSERT_TRUE(h) << h.error().Message();
  // Refers to the object owned by h, so h has to live as long as db is used.
  const DB& db = **h;
  asio::io_context io;
  const auto ctx = RequestContext::Background();
  // Leaves a pooled connection behind, which the stop below then breaks.
  ASSERT_TRUE(RunOn(io, db.Query(ctx, "SELECT 1 AS one")));
  ASSERT_TRUE(RunOn(io, db.Ping(ctx)));

  ASSERT_TRUE(sh("stop"));
  // The 5 s timeout keeps the test from waiting forever if the dead connection goes unnoticed.
  Result<Rows> down = RunOn(io, db.Query(ctx.WithTimeout(5s), "SELECT 1 AS one"));
  EXPECT_FALSE(down);  // an error, not a hang
  EXPECT_FALSE(RunOn(io, db.Ping(ctx.WithTimeout(5s))));

  ASSERT_TRUE(sh("start"));
  // Uses the same handle and loop as before the stop, so a connection has to be made anew without
  // reopening.
  Result<std::optional<Row>> back = RunOn(io, db.QueryRow(ctx, "SELECT 2 AS two"));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ((*back)->Int64("two"), 2);
  // Idle connections from before a restart are noticed and replaced too.
  ASSERT_TRUE(RunOn(io, db.Ping(ctx)));
  // Stopped and started with no statement in between, so no earlier failure has warned the pool
  // that its idle connection is dead.
  ASSERT_TRUE(sh("stop"));
  ASSERT_TRUE(sh("start"));
  EXPECT_TRUE(RunOn(io, db.Ping(ctx)));
  EXPECT_TRUE(RunOn(io, db.Query(ctx, "SELECT 3 AS three")));
  // The server must be down before its directory is removed.
  sh("stop");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace storefront::sql
