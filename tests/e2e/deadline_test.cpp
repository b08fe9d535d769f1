// A page whose statements wait on a locked table answers 503 with the error page at the
// statement deadline, instead of holding the visitor until the lock goes.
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

}  // namespace
}  // namespace storefront::e2e
