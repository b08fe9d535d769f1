#include "prestashop/customer/customer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/shop_database.hpp"

namespace storefront::prestashop::customer {
namespace {

using storefront::testing::LoadShop;
using storefront::testing::ShopData;
using ::testing::HasSubstr;

class CustomerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(LoadShop(*db_, ShopData::SchemaOnly, R"(
      INSERT INTO ps_customer (id_customer, firstname, lastname, email) VALUES
        (1, 'Camille', 'Laurent', 'camille@example.com'),
        (2, 'O''Brien', 'Back\\slash "quoted"', 'x''; DROP TABLE ps_customer; --@example.com');
    )"));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
  }

  Result<Profile> get(std::int64_t id, std::string prefix = "ps_") {
    return sql::RunSync(NewService(handle_, prefix).GetByID(RequestContext::Background(), id));
  }

  std::optional<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
};

TEST_F(CustomerTest, ReadsTheProfile) {
  auto p = get(1);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->ID, 1);
  EXPECT_EQ(p->FirstName, "Camille");
  EXPECT_EQ(p->LastName, "Laurent");
  EXPECT_EQ(p->Email, "camille@example.com");

  auto odd = get(2);
  ASSERT_TRUE(odd) << odd.error().Message();
  EXPECT_EQ(odd->FirstName, "O'Brien");
  EXPECT_EQ(odd->LastName, "Back\\slash \"quoted\"");
  EXPECT_EQ(odd->Email, "x'; DROP TABLE ps_customer; --@example.com");
}

TEST_F(CustomerTest, MissingCustomerIsTheCatalogueNotFoundError) {
  for (std::int64_t id : {0, 3, -1}) {
    auto p = get(id);
    ASSERT_FALSE(p) << id;
    EXPECT_TRUE(Is(p.error(), catalog::ErrNotFound())) << id;
  }
}

TEST_F(CustomerTest, DatabaseErrorsPassUnchanged) {
  auto p = get(1, "zz_");
  ASSERT_FALSE(p);
  EXPECT_FALSE(Is(p.error(), ErrNotFound()));
  EXPECT_THAT(p.error().Message(), HasSubstr("zz_customer"));
}

}  // namespace
}  // namespace storefront::prestashop::customer
