/*
 * Fills a test database in a fixed order: schema, demo data if asked for, then the caller's SQL,
 * which can therefore refer to rows already loaded. The first step that fails ends the load, and
 * NewShopDatabase() turns its result into a test failure and a null pointer.
 */
#include "support/shop_database.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace storefront::testing {

::testing::AssertionResult LoadShop(const TestDatabase& db, ShopData data,
                                    std::string_view extraSQL) {
  if (auto r = db.RunFile("scripts/sql/shop_schema.sql"); !r) return r;
  if (data == ShopData::Demo) {
    if (auto r = db.RunFile("scripts/sql/demo_shop.sql"); !r) return r;
    // The topic files the demo loader adds, in the same (name) order.
    std::vector<std::filesystem::path> extras;
    // With an error code, a directory that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("scripts/sql/demo.d", ec)) {
      if (e.path().extension() == ".sql") extras.push_back(e.path());
    }
    // Directory iteration has no defined order.
    std::sort(extras.begin(), extras.end());
    for (const auto& p : extras) {
      if (auto r = db.RunFile(p.string()); !r) return r;
    }
  }
  if (!extraSQL.empty()) return db.Run(extraSQL);
  return ::testing::AssertionSuccess();
}

std::unique_ptr<TestDatabase> NewShopDatabase(ShopData data, std::string_view extraSQL) {
  auto db = std::make_unique<TestDatabase>();
  if (!db->Ok()) return nullptr;
  if (auto loaded = LoadShop(*db, data, extraSQL); !loaded) {
    ADD_FAILURE() << "load shop data: " << loaded.message();
    return nullptr;
  }
  return db;
}

}  // namespace storefront::testing
