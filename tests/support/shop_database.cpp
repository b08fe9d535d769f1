#include "support/shop_database.hpp"

namespace storefront::testing {

::testing::AssertionResult LoadShop(const TestDatabase& db, ShopData data,
                                    std::string_view extraSQL) {
  if (auto r = db.RunFile("scripts/sql/shop_schema.sql"); !r) return r;
  if (data == ShopData::Demo) {
    if (auto r = db.RunFile("scripts/sql/demo_shop.sql"); !r) return r;
  }
  if (!extraSQL.empty()) return db.Run(extraSQL);
  return ::testing::AssertionSuccess();
}

std::unique_ptr<TestDatabase> NewShopDatabase(ShopData data, std::string_view extraSQL) {
  auto db = std::make_unique<TestDatabase>();
  if (!db->Ok() || !LoadShop(*db, data, extraSQL)) return nullptr;
  return db;
}

}  // namespace storefront::testing
