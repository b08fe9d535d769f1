/*
 * Checks the item total of a cart against a real MySQL database. Each test gets a new database
 * with three cart lines, and the helper runs the service's coroutine to its end on the calling
 * thread. Changing the table prefix is how a database error is provoked.
 */
#include "prestashop/cart/cart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/shop_database.hpp"

namespace storefront::prestashop::cart {
namespace {

using storefront::testing::LoadShop;
using storefront::testing::ShopData;
using ::testing::HasSubstr;

class CartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
    // Cart 5: two lines of quantities 1 and 2 (one of them a second variant of the
    // same product). Cart 6: another visitor's line.
    ASSERT_TRUE(LoadShop(*db_, ShopData::SchemaOnly, R"(
      INSERT INTO ps_cart_product (id_cart, id_product, id_product_attribute, quantity) VALUES
        (5, 7, 0, 1), (5, 7, 3, 2), (6, 7, 0, 40);
    )"));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
  }

  Result<Summary> summary(std::int64_t id, std::string prefix = "ps_") {
    return sql::RunSync(NewService(handle_, prefix).SummaryByID(RequestContext::Background(), id));
  }

  // Declared before the handle, so the handle is released first and the database goes last.
  std::optional<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
};

TEST_F(CartTest, SumsTheQuantitiesOfTheCartsLines) {
  struct Case {
    // Cart 5 adds 1 + 2 across two variants. Carts 7 and 0 have no lines and give a total of 0,
    // not an error.
    std::int64_t id, items;
  } cases[] = {{5, 3}, {6, 40}, {7, 0}, {0, 0}};
  for (const Case& c : cases) {
    auto s = summary(c.id);
    ASSERT_TRUE(s) << c.id << ": " << s.error().Message();
    EXPECT_EQ(s->ID, c.id);
    EXPECT_EQ(s->TotalItems, c.items) << c.id;
  }
}

TEST_F(CartTest, DatabaseErrorsPassUnchanged) {
  // No table carries this prefix, so the server's own message must name it.
  auto s = summary(5, "zz_");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), HasSubstr("zz_cart_product"));
}

}  // namespace
}  // namespace storefront::prestashop::cart
