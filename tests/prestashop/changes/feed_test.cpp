#include "prestashop/changes/feed.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "core/mutex.hpp"
#include "prestashop/model/tags.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::prestashop::changes {
namespace {

using namespace std::chrono_literals;
using StrCache = cache::Cache<std::string>;

// Polls `done` until it holds or `limit` passes; true when it held.
template <class Fn>
bool eventually(Fn done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

cache::Options rowOptions() {
  cache::Options o;
  o.maxAge = 1s;
  o.maxBytes = 1 << 20;
  return o;
}

class FeedTest : public ::testing::Test {
 protected:
  // Sets up the shop's tables; false without a test server.
  bool Shop() {
    if (storefront::testing::TestMySQLDSN().empty()) return false;
    db = std::make_unique<storefront::testing::TestDatabase>();
    auto& db_ = *db;
    EXPECT_TRUE(db_.Ok());
    EXPECT_TRUE(db_.RunFile("scripts/sql/shop_schema.sql"));
    EXPECT_TRUE(db_.Run(R"(
      INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, price, active)
        VALUES (1, 1, 3, 10, 1), (2, 1, 4, 20, 1);
      INSERT INTO ps_category_product (id_category, id_product, position) VALUES (3, 1, 0), (4, 2, 0);
    )"));
    auto lookups = sql::DB::Open(db_.DSN());
    EXPECT_TRUE(lookups) << lookups.error().Message();
    if (lookups) lookups_ = *lookups;
    return lookups.has_value();
  }

  std::unique_ptr<Feed> open(std::chrono::milliseconds retry = 50ms, bool binlog = true) {
    FeedOptions o{.dsn = db->DSN(), .prefix = "ps_"};
    o.heartbeat = 200ms;
    o.retry = retry;
    o.poll = 50ms;
    o.binlog = binlog;
    auto feed = Feed::Open(o, lookups_);
    EXPECT_TRUE(feed) << feed.error().Message();
    return feed ? std::move(*feed) : nullptr;
  }

  // Keeps the rows of products 1 and 2 and the listings of categories 3 and 4, as loaded
  // five seconds ago (past their own bound: only a live feed keeps them fresh).
  void keep() {
    const auto made = cache_.Now();
    const cache::Stamp old{made.at - 5s, made.generation};
    cache_.Put("product-1", std::make_shared<const std::string>("p1"), old, {tags::Product(1)});
    cache_.Put("product-2", std::make_shared<const std::string>("p2"), old, {tags::Product(2)});
    cache_.Put("listing-3", std::make_shared<const std::string>("c3"), old, {tags::Category(3)});
    cache_.Put("listing-4", std::make_shared<const std::string>("c4"), old, {tags::Category(4)});
  }

  std::set<std::string> kept() const {
    std::set<std::string> out;
    for (const char* k : {"product-1", "product-2", "listing-3", "listing-4"})
      if (cache_.Fresh(k)) out.insert(k);
    return out;
  }

  std::unique_ptr<storefront::testing::TestDatabase> db;
  std::shared_ptr<sql::DB> lookups_;
  StrCache cache_{rowOptions(), [](const std::string& s) { return s.size(); }};
};

// A row written by a client drops exactly the rows and listings it touches; the rest stay,
// kept past their own bound while the feed follows the log.
TEST_F(FeedTest, AWrittenRowDropsWhatItTouches) {
  SF_SKIP_WITHOUT_MYSQL();
  ASSERT_TRUE(Shop());
  auto& db_ = *db;
  auto feed = open();
  ASSERT_TRUE(feed);
  feed->Follow(cache_);
  Mutex mu;
  std::set<std::string> tables;
  feed->Subscribe([&](const std::set<std::string>& t) {
    const MutexLock lock(mu);
    tables.insert(t.begin(), t.end());
  });
  feed->Start();
  keep();
  EXPECT_EQ(kept().size(), 4u) << "kept by change while the feed is live";

  ASSERT_TRUE(db_.Run("UPDATE ps_product_shop SET price = 11 WHERE id_product = 1"));
  ASSERT_TRUE(eventually([&] { return !cache_.Fresh("product-1"); }));
  ASSERT_TRUE(eventually([&] { return !cache_.Fresh("listing-3"); }))
      << "the product's listing is dropped too (its price orders it)";
  EXPECT_EQ(kept(), (std::set<std::string>{"product-2", "listing-4"}));
  {
    const MutexLock lock(mu);
    EXPECT_TRUE(tables.contains("product_shop"));
  }

  ASSERT_TRUE(db_.Run("UPDATE ps_category_product SET position = 1 WHERE id_product = 2"));
  ASSERT_TRUE(eventually([&] { return !cache_.Fresh("listing-4"); }));
  EXPECT_TRUE(feed->Read().live);
  feed->Stop();
  EXPECT_EQ(kept(), std::set<std::string>{}) << "without the feed, rows keep their own bound";
}

// The feed's connection cut by the server: rows fall back to their own bound meanwhile,
// and the feed resumes where it stopped, so a change made while it was away is dropped.
TEST_F(FeedTest, AfterADisconnectItResumesWhereItStopped) {
  SF_SKIP_WITHOUT_MYSQL();
  ASSERT_TRUE(Shop());
  auto& db_ = *db;
  // Long enough between attempts for the change below to land while it is away.
  auto feed = open(1500ms);
  ASSERT_TRUE(feed);
  feed->Follow(cache_);
  feed->Start();
  keep();
  // The feed's binlog dump thread, ended as an operator's KILL ends it.
  ASSERT_TRUE(eventually([&] { return feed->Read().connectionID != 0; }));
  const std::uint64_t conn = feed->Read().connectionID;
  ASSERT_TRUE(db_.Run("KILL CONNECTION " + std::to_string(conn)));
  ASSERT_TRUE(eventually([&] { return feed->Read().connectionID != conn; }));
  EXPECT_FALSE(feed->Read().live);
  EXPECT_EQ(kept(), std::set<std::string>{}) << "while it is away, rows keep their own bound";
  ASSERT_TRUE(db_.Run("UPDATE ps_product_shop SET price = 12 WHERE id_product = 2"));
  ASSERT_TRUE(eventually([&] { return feed->Read().live; })) << feed->Read().lastError;
  EXPECT_TRUE(kept().contains("product-1")) << "what the change did not touch is kept again";
  EXPECT_FALSE(kept().contains("product-2"));
}

// Without the log: the tables' update times, polled. A change to a table no kept row is
// read from (the configuration, visits, carts) keeps everything; one to a table they are
// read from drops everything (which of its rows changed is not known).
TEST_F(FeedTest, WithoutTheLogItPollsTheTablesUpdateTimes) {
  SF_SKIP_WITHOUT_MYSQL();
  ASSERT_TRUE(Shop());
  auto& db_ = *db;
  auto feed = open(50ms, false);
  ASSERT_TRUE(feed);
  EXPECT_TRUE(feed->Read().polling);
  feed->Follow(cache_);
  Mutex mu;
  std::set<std::string> tables;
  feed->Subscribe([&](const std::set<std::string>& t) {
    const MutexLock lock(mu);
    tables.insert(t.begin(), t.end());
  });
  feed->Start();
  // The tables were just filled: their second counts as changed at the polls within it.
  const std::int64_t filled = std::stoll(db_.Query("SELECT UNIX_TIMESTAMP()"));
  ASSERT_TRUE(eventually([&] { return feed->Read().polledAt > filled; }));
  keep();
  ASSERT_TRUE(
      db_.Run("INSERT INTO ps_configuration (name, value, date_add, date_upd) "
              "VALUES ('PS_FEED_TEST', '1', NOW(), NOW())"));
  ASSERT_TRUE(eventually([&] {
    const MutexLock lock(mu);
    return tables.contains("configuration");
  }));
  EXPECT_EQ(kept().size(), 4u) << "the configuration is no kept row's";
  ASSERT_TRUE(db_.Run("UPDATE ps_product_shop SET price = 13 WHERE id_product = 1"));
  ASSERT_TRUE(eventually([&] { return kept().empty(); }));
  EXPECT_TRUE(feed->Read().live);
}

}  // namespace
}  // namespace storefront::prestashop::changes
