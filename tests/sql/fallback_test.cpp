// A handle over a replica and a primary (DB::WithFallback): reads from the replica while
// it answers, from the primary while it is frozen or refuses connections, the replica
// tried again after a growing back-off, one probe at a time, on an injected clock.
#include <regex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/time_source.hpp"
#include "http/handlers/tcp_relay.hpp"
#include "sql/db.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestDatabase;

class FallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    for (auto* db : {&primaryData_, &replicaData_}) {
      *db = std::make_unique<TestDatabase>();
      ASSERT_TRUE((*db)->Ok());
    }
    ASSERT_TRUE(primaryData_->Run(
        "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(10));"
        "INSERT INTO items VALUES (1, 'primary')"));
    ASSERT_TRUE(replicaData_->Run(
        "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(10));"
        "INSERT INTO items VALUES (1, 'replica')"));
    // The replica is reached through a relay that can freeze or go away.
    static const std::regex addr(R"(@tcp\(([^:)]+):(\d+)\))");
    std::smatch m;
    const std::string dsn = replicaData_->DSN();
    ASSERT_TRUE(std::regex_search(dsn, m, addr));
    relay_ = std::make_unique<storefront::testing::TcpRelay>(
        m[1], static_cast<unsigned short>(std::stoi(m[2])));
    const std::string viaRelay = std::regex_replace(
        dsn, std::regex(R"(@tcp\([^)]*\))"),
        "@tcp(127.0.0.1:" + std::to_string(relay_->Port()) + ")");
    // A short statement deadline bounds each try on a frozen replica.
    const Options quick{.StatementTimeout = 300ms};
    auto replica = DB::Open(viaRelay, quick);
    auto primary = DB::Open(primaryData_->DSN(), quick);
    ASSERT_TRUE(replica && primary);
    primary_ = *primary;
    db_ = DB::WithFallback(*replica, *primary,
                           {.FirstBackOff = 1s, .MaxBackOff = 4s, .Time = &clock_});
  }

  // The names `n` statements read at once.
  std::vector<std::string> Read(int n = 1) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      Params params{std::int64_t{1}};
      asio::co_spawn(io_, db_->QueryRow(bg_, "SELECT name FROM items WHERE id = ?", params),
                     [&](std::exception_ptr e, Result<std::optional<Row>> r) {
                       if (e) std::rethrow_exception(e);
                       names.push_back(!r ? "error: " + r.error().Message()
                                       : *r ? (*r)->Text("name")
                                            : "none");
                     });
    }
    io_.restart();
    io_.run();
    return names;
  }
  std::string ReadOne() { return Read(1).at(0); }
  std::uint64_t Attempts() const { return db_->FallbackState()->ReplicaAttempts; }
  bool OnPrimary() const { return db_->FallbackState()->ReadingFromPrimary; }

  std::unique_ptr<TestDatabase> primaryData_, replicaData_;
  std::unique_ptr<storefront::testing::TcpRelay> relay_;
  clock::Manual clock_;
  std::shared_ptr<DB> primary_, db_;
  asio::io_context io_;
  const RequestContext bg_ = RequestContext::Background();
};

TEST_F(FallbackTest, AFrozenReplicaIsAvoidedWithAGrowingBackOffAndUsedAgainOnceItAnswers) {
  EXPECT_EQ(ReadOne(), "replica");
  EXPECT_FALSE(OnPrimary());
  EXPECT_EQ(Attempts(), 1u);

  relay_->SetStalled(true);
  // The statement that meets the frozen replica is served by the primary.
  EXPECT_EQ(ReadOne(), "primary");
  EXPECT_TRUE(OnPrimary());
  EXPECT_EQ(db_->FallbackState()->BackOff, 1s);
  EXPECT_EQ(Attempts(), 2u);
  // Within the back-off the replica is not tried at all.
  for (const auto& name : Read(20)) EXPECT_EQ(name, "primary");
  EXPECT_EQ(Attempts(), 2u);

  // Each failed probe doubles the interval, up to its bound.
  for (const auto want : {2s, 4s, 4s}) {
    clock_.Advance(db_->FallbackState()->BackOff - 1ms);
    EXPECT_EQ(ReadOne(), "primary");
    const auto before = Attempts();
    clock_.Advance(1ms);
    EXPECT_EQ(ReadOne(), "primary");
    EXPECT_EQ(Attempts(), before + 1);
    EXPECT_EQ(db_->FallbackState()->BackOff, want);
  }

  // Back: the next probe finds it and reads return to it.
  relay_->SetStalled(false);
  EXPECT_EQ(ReadOne(), "primary");  // still within the back-off
  clock_.Advance(4s);
  EXPECT_EQ(ReadOne(), "replica");
  EXPECT_FALSE(OnPrimary());
  for (const auto& name : Read(5)) EXPECT_EQ(name, "replica");
}

TEST_F(FallbackTest, ARefusingReplicaIsProbedOnceAtATime) {
  EXPECT_EQ(ReadOne(), "replica");
  relay_.reset();  // connections refused, the pooled one cut

  // Statements sent together before the failure was known each fall back.
  for (const auto& name : Read(10)) EXPECT_EQ(name, "primary");
  const auto afterFirst = Attempts();
  EXPECT_LE(afterFirst, 11u);
  for (const auto& name : Read(50)) EXPECT_EQ(name, "primary");
  EXPECT_EQ(Attempts(), afterFirst);

  // Once the back-off passed, of many statements at once only one probes.
  clock_.Advance(1s);
  for (const auto& name : Read(50)) EXPECT_EQ(name, "primary");
  EXPECT_EQ(Attempts(), afterFirst + 1);
  EXPECT_EQ(db_->FallbackState()->BackOff, 2s);

  // A ping (readiness) within the back-off fails at once as unavailable, untried.
  std::optional<Result<void>> ping;
  asio::co_spawn(io_, db_->Ping(bg_), [&](std::exception_ptr, Result<void> r) { ping = r; });
  io_.restart();
  io_.run();
  ASSERT_TRUE(ping && !*ping);
  EXPECT_TRUE(Is(ping->error(), ErrUnavailable()));
  EXPECT_EQ(Attempts(), afterFirst + 1);
}

TEST_F(FallbackTest, AnErrorOfTheStatementItselfIsNotRetriedOnThePrimary) {
  const auto before = primary_->Statements();
  asio::co_spawn(io_, db_->Query(bg_, "SELECT nope FROM items"),
                 [&](std::exception_ptr, Result<Rows> r) {
                   ASSERT_FALSE(r);
                   EXPECT_FALSE(Is(r.error(), ErrUnavailable()));
                 });
  io_.restart();
  io_.run();
  EXPECT_EQ(primary_->Statements(), before);
  EXPECT_FALSE(OnPrimary());
}

}  // namespace
}  // namespace storefront::sql
