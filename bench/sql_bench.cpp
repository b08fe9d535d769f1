// A primary-key lookup through the SQL layer (one at a time, and many at once on one
// event loop), next to the same prepared statement run with the client library's
// blocking calls, which is the floor for one statement at a time.
// Needs a server: SF_TEST_MYSQL_DSN (scripts/mariadb.sh start; scripts/mariadb.sh dsn).
#include <benchmark/benchmark.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "sql/db.hpp"

namespace {

namespace asio = boost::asio;
using storefront::RequestContext;
using storefront::sql::DB;
using storefront::sql::Params;
using storefront::sql::Task;

// Must match the sequence table in the fixture's INSERT, because the lookups use ids 1 to kRows
// and expect each to exist.
constexpr int kRows = 10000;
constexpr const char* kLookup = "SELECT id, name, price FROM products WHERE id = ?";

// A database of its own with kRows products, dropped at exit.
struct Fixture {
  std::string rootDSN, dsn, name;
  std::shared_ptr<DB> db;
  std::string error;

  // On failure it stores the message and leaves db null instead of throwing; the benchmarks test
  // db and skip with that message.
  Fixture() {
    const char* env = std::getenv("SF_TEST_MYSQL_DSN");
    if (!env || !*env) {
      error = "SF_TEST_MYSQL_DSN is not set";
      return;
    }
    rootDSN = env;
    // The process id keeps benchmark runs on the same server from sharing a database.
    name = "sf_bench_" + std::to_string(getpid());
    const auto ctx = RequestContext::Background();
    auto root = DB::Open(rootDSN);
    if (!root) {
      error = root.error().Message();
      return;
    }
    if (auto r = storefront::sql::RunSync((*root)->Exec(ctx, "CREATE DATABASE `" + name + "`"));
        !r) {
      error = r.error().Message();
      return;
    }
    // Keeps the DSN up to and including the last ")/" and puts the new name after it, so
    // "user@tcp(host:3306)/test?x=1" becomes "user@tcp(host:3306)/sf_bench_42". The old database
    // name and its options are dropped.
    dsn = rootDSN.substr(0, rootDSN.rfind(")/") + 2) + name;
    auto opened = DB::Open(dsn);
    if (!opened) {
      error = opened.error().Message();
      return;
    }
    db = *opened;
    for (const char* sql :
         {"CREATE TABLE products (id INT UNSIGNED NOT NULL PRIMARY KEY, name VARCHAR(128) NOT NULL,"
          " price DECIMAL(20,6) NOT NULL)",
          "INSERT INTO products SELECT seq, CONCAT('Product ', seq), seq / 7 FROM "
          "seq_1_to_10000"}) {
      // Runs in list order, as the table must exist before it is filled. seq_1_to_10000 is a
      // MariaDB sequence table, so the ids have no gaps.
      if (auto r = storefront::sql::RunSync(db->Exec(ctx, sql)); !r) {
        error = r.error().Message();
        return;
      }
    }
  }

  ~Fixture() {
    // Both are empty when the variable was not set, and then nothing was created. In other cases
    // the drop is tried even after a failed setup, and IF EXISTS covers a database that never came
    // to be.
    if (name.empty() || rootDSN.empty()) return;
    if (auto root = DB::Open(rootDSN)) {
      (void)storefront::sql::RunSync(
          (*root)->Exec(RequestContext::Background(), "DROP DATABASE IF EXISTS `" + name + "`"));
    }
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_LayerLookup(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.db) return state.SkipWithError(f.error.c_str());
  asio::io_context io;
  const int concurrency = static_cast<int>(state.range(0));
  std::int64_t next = 0, failures = 0;
  for (auto _ : state) {
    for (int c = 0; c < concurrency; ++c) {
      // The coroutines use the locals by reference. That holds because io.run() below returns only
      // when they have all finished, and on this one thread, so the counters need no atomics.
      asio::co_spawn(
          io,
          [&]() -> Task<void> {
            Params p;
            // Cycles through the ids: 0 gives 1, 9999 gives 10000, and 10000 gives 1 again.
            p.emplace_back(std::int64_t{next++ % kRows + 1});
            auto row = co_await f.db->QueryRow(RequestContext::Background(), kLookup, std::move(p));
            if (!row || !*row) ++failures;
            benchmark::DoNotOptimize(row);
          },
          asio::detached);
    }
    // Once run() has drained its work the io_context counts as stopped, and a further run() would
    // return at once without this restart.
    io.restart();
    io.run();
  }
  if (failures) state.SkipWithError("lookups failed");
  // One iteration is a whole batch, so with an argument of 16 it counts as 16 lookups.
  state.SetItemsProcessed(state.iterations() * concurrency);
}
BENCHMARK(BM_LayerLookup)->Arg(1)->Arg(16)->UseRealTime();

void BM_BlockingLookup(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.db) return state.SkipWithError(f.error.c_str());
  // Uses the fixture's own DSN, so both benchmarks read the same table.
  auto dsn = storefront::sql::ParseDSN(f.dsn);
  MYSQL* m = mysql_init(nullptr);
  if (!mysql_real_connect(m, dsn->host.c_str(), dsn->user.c_str(), dsn->password.c_str(),
                          dsn->database.c_str(), dsn->port, nullptr, 0)) {
    mysql_close(m);
    return state.SkipWithError("connect failed");
  }
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  mysql_stmt_prepare(stmt, kLookup, std::strlen(kLookup));
  long long id = 0;
  MYSQL_BIND in;
  std::memset(&in, 0, sizeof in);
  in.buffer_type = MYSQL_TYPE_LONGLONG;
  // The binding keeps the address of id, so changing id in the loop changes the parameter without
  // binding again.
  in.buffer = &id;
  mysql_stmt_bind_param(stmt, &in);
  char buf[3][64];
  unsigned long len[3];
  MYSQL_BIND out[3];
  std::memset(out, 0, sizeof out);
  // All three columns are fetched as text into 64-byte buffers; the client library converts the
  // numeric ones.
  for (int i = 0; i < 3; ++i) {
    out[i].buffer_type = MYSQL_TYPE_STRING;
    out[i].buffer = buf[i];
    out[i].buffer_length = sizeof buf[i];
    out[i].length = &len[i];
  }
  for (auto _ : state) {
    id = id % kRows + 1;
    mysql_stmt_execute(stmt);
    mysql_stmt_bind_result(stmt, out);
    // Copies the complete result to the client. It is freed after the fetch loop, before the
    // statement is executed again.
    mysql_stmt_store_result(stmt);
    while (mysql_stmt_fetch(stmt) == 0) benchmark::DoNotOptimize(buf);
    mysql_stmt_free_result(stmt);
  }
  // The statement belongs to the connection, so it is closed first.
  mysql_stmt_close(stmt);
  mysql_close(m);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockingLookup)->UseRealTime();

}  // namespace
