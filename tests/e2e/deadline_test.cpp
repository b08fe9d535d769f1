// A page whose statements wait on a locked table answers 503 with the error page at the
// statement deadline, instead of holding the visitor until the lock goes; a page whose
// rows were read before is served from them, and says so.
#include <thread>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"
#include "support/eventually.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;

using DeadlineTest = E2E;

TEST_F(DeadlineTest, ALockedTableAnswers503AtTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(UseOwnShop());
  env_["PRESTASHOP_DB_STATEMENT_TIMEOUT"] = "600ms";
  // Every view reads the database: the statements, not kept rows, meet the lock.
  env_["CATALOG_MAX_AGE"] = "0";
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string page = "/coffee/2-colombia-huila-whole-beans-250g.html";
  const web::Headers headers = H({{"Host", "shop.example.test"}});
  auto warm = Get(page, headers);
  ASSERT_TRUE(warm);
  ASSERT_EQ(warm->status, 200);

  // Another session holds the product table for longer than the deadline.
  std::thread locker([this] {
    (void)Shop().Run("LOCK TABLES ps_product WRITE; SELECT SLEEP(4); UNLOCK TABLES;");
  });
  // The page is asked for once the lock is held.
  ASSERT_TRUE(storefront::testing::Eventually([&] {
    return !Shop().Query("SHOW OPEN TABLES WHERE `Table` = 'ps_product' AND In_use > 0").empty();
  }));
  web::Headers h = headers;
  h.Add("X-Request-Id", "locked");
  // The lock lasts 4 s: a page that waited for it would answer 200 then.
  auto r = Get(page, h);
  locker.join();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->headers.Get("Retry-After"), "5");
  EXPECT_THAT(r->body, HasSubstr("<html"));
  EXPECT_THAT(r->body, HasSubstr("try again"));
  auto rec = RequestComplete("locked");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("status")), "503");

  // Once the lock is gone the same page answers again.
  auto after = Get(page, headers);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// Through a database that times out, a page read a moment before is served from its last
// rows (and not kept as a page), the access record says how many were stale and how old,
// readiness says "degraded" and why, and a page never read answers 503 with Retry-After.
TEST_F(DeadlineTest, ALockedTableServesTheLastRowsAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(UseOwnShop());
  env_["PRESTASHOP_DB_STATEMENT_TIMEOUT"] = "400ms";
  // Rows past their age at once: the next view reads them again, and meets the lock.
  env_["CATALOG_MAX_AGE"] = "1ms";
  env_["CATALOG_STALE_IF_ERROR"] = "5m";
  // The age bound alone: a change feed would keep the rows, and no reload would meet the lock.
  env_["CHANGE_FEED"] = "off";
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string warm = "/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html";
  const std::string cold = "/coffee/2-colombia-huila-whole-beans-250g.html";
  auto get = [&](const std::string& target, const char* id) {
    web::Headers h = H({{"Host", "shop.example.test"}, {"X-Request-Id", id}});
    return Get(target, h);
  };
  auto first = get(warm, "first");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  auto ready = get("/readyz", "ready");
  ASSERT_TRUE(ready);
  EXPECT_THAT(ready->body, HasSubstr("{\"status\":\"ready\""));

  std::thread locker([this] {
    (void)Shop().Run("LOCK TABLES ps_product WRITE; SELECT SLEEP(4); UNLOCK TABLES;");
  });
  ASSERT_TRUE(storefront::testing::Eventually([&] {
    return !Shop().Query("SHOW OPEN TABLES WHERE `Table` = 'ps_product' AND In_use > 0").empty();
  }));
  auto stale = get(warm, "stale");
  auto missing = get(cold, "cold");
  auto degraded = get("/readyz", "degraded");
  locker.join();

  ASSERT_TRUE(stale && missing && degraded);
  EXPECT_EQ(stale->status, 200);
  EXPECT_THAT(stale->body, HasSubstr(">Ethiopia Yirgacheffe whole beans 250 g</h1>"));
  auto rec = RequestComplete("stale");
  ASSERT_TRUE(rec);
  EXPECT_GE(std::stoi(Str(rec->if_contains("stale_rows"))), 1);
  // At least the statement deadline old: the reload gave up that long after the view began.
  EXPECT_GE(std::stoi(Str(rec->if_contains("stale_age_ms"))), 400);
  auto fresh = RequestComplete("first");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->if_contains("stale_rows"), nullptr);

  EXPECT_EQ(missing->status, 503);
  EXPECT_EQ(missing->headers.Get("Retry-After"), "5");
  EXPECT_EQ(degraded->status, 200);
  EXPECT_THAT(
      degraded->body,
      HasSubstr("\"status\":\"degraded\",\"reason\":\"prestashop db: statement timeouts\""));

  // The lock gone, the page is read again: no stale rows in its record.
  auto back = get(warm, "back");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  auto after = RequestComplete("back");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->if_contains("stale_rows"), nullptr);
}

}  // namespace
}  // namespace storefront::e2e
