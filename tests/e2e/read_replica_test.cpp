// With PRESTASHOP_DB_READ_DSN the catalogue is read from the replica while the visitor's
// rows are written to the primary; readiness asks both.
#include <regex>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"
#include "http/handlers/tcp_relay.hpp"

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

// The replica frozen, then gone: pages come from the primary, and the instance stays in
// the balancer, degraded, while the replica is left alone within its back-off.
TEST_F(ReadReplicaTest, AReplicaOutageReadsFromThePrimaryAndStaysReady) {
  ASSERT_NO_FATAL_FAILURE(UseOwnShop());
  auto replica =
      NewShopDatabase("UPDATE ps_product_lang SET name = 'Replica Roast' WHERE id_product = 2");
  ASSERT_NE(replica, nullptr);
  static const std::regex addr(R"(@tcp\(([^:)]+):(\d+)\))");
  std::smatch m;
  const std::string dsn = replica->DSN();
  ASSERT_TRUE(std::regex_search(dsn, m, addr));
  auto relay = std::make_unique<storefront::testing::TcpRelay>(
      m[1], static_cast<unsigned short>(std::stoi(m[2])));
  env_["PRESTASHOP_DB_READ_DSN"] = std::regex_replace(
      dsn, std::regex(R"(@tcp\([^)]*\))"), fmt::format("@tcp(127.0.0.1:{})", relay->Port()));
  env_["PRESTASHOP_DB_STATEMENT_TIMEOUT"] = "500ms";
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto host = H({{"Host", "shop.example.test"}});
  auto r = Get("/coffee/2-colombia-huila-whole-beans-250g.html", host);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("Replica Roast"));

  relay->SetStalled(true);
  for (const char* path : {"/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html",
                           "/tea/7-darjeeling-first-flush-100g.html"}) {
    auto page = Get(path, host);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200) << path;
  }
  const auto connections = relay->Connections();
  for (int i = 0; i < 20; ++i) {
    auto ready = Get("/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    EXPECT_THAT(ready->body, HasSubstr("\"degraded\""));
    EXPECT_THAT(ready->body, HasSubstr("prestashop read db: unavailable, reading from the primary"));
  }
  // At most a probe or two as the back-off ends, never one per request.
  EXPECT_LE(relay->Connections(), connections + 2);

  relay.reset();  // now refusing connections
  auto page = Get("/coffee/6-cold-brew-coarse-grind-500g.html", host);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto ready = Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  EXPECT_THAT(ready->body, HasSubstr("reading from the primary"));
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
