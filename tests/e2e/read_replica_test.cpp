// With PRESTASHOP_DB_READ_DSN the catalogue is read from the replica while the visitor's
// rows are written to the primary; readiness asks both.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using ReadReplicaTest = E2E;

TEST_F(ReadReplicaTest, CatalogueFromTheReplicaVisitorsOnThePrimary) {
  ASSERT_NO_FATAL_FAILURE(UseOwnShop());
  // The replica tells itself apart by a product name the primary does not have.
  auto replica =
      NewShopDatabase("UPDATE ps_product_lang SET name = 'Replica Roast' WHERE id_product = 2");
  ASSERT_NE(replica, nullptr);
  env_["PRESTASHOP_DB_READ_DSN"] = replica->DSN();
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string guestsBefore = Shop().Query("SELECT COUNT(*) FROM ps_guest");
  const std::string replicaGuests = replica->Query("SELECT COUNT(*) FROM ps_guest");

  auto r =
      Get("/coffee/2-colombia-huila-whole-beans-250g.html", H({{"Host", "shop.example.test"}}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("Replica Roast"));
  EXPECT_NE(Shop().Query("SELECT COUNT(*) FROM ps_guest"), guestsBefore);
  EXPECT_EQ(replica->Query("SELECT COUNT(*) FROM ps_guest"), replicaGuests);

  auto ready = Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
}

TEST_F(ReadReplicaTest, AReplicaThatDoesNotOpenStopsTheStart) {
  env_["PRESTASHOP_DB_READ_DSN"] =
      fmt::format("root:x@tcp(127.0.0.1:{})/shop?timeout=1s", storefront::testing::FreePort());
  Launch();
  EXPECT_EQ(ExitStatus(), 1);
  const auto fatal = service_->RecordsWithMsg("fatal");
  ASSERT_FALSE(fatal.empty());
  EXPECT_THAT(Str(fatal[0].if_contains("error")), HasSubstr("PRESTASHOP_DB_READ_DSN"));
  EXPECT_THAT(Str(fatal[0].if_contains("error")), Not(HasSubstr("root:x")));
}

}  // namespace
}  // namespace storefront::e2e
