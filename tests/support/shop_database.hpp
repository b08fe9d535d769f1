// A test database holding a shop: the shop's schema, optionally the demo catalogue,
// and the test's own rows.
#pragma once

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "support/mysql_fixture.hpp"

namespace storefront::testing {

enum class ShopData {
  SchemaOnly,  // scripts/sql/shop_schema.sql: empty tables
  Demo,        // and scripts/sql/demo_shop.sql: the demo catalogue
};

// Loads the shop into `db`, then runs `extraSQL` (when not empty).
::testing::AssertionResult LoadShop(const TestDatabase& db, ShopData data,
                                    std::string_view extraSQL = "");

// A fresh database loaded as LoadShop does; nullptr when any step failed.
std::unique_ptr<TestDatabase> NewShopDatabase(ShopData data, std::string_view extraSQL = "");

}  // namespace storefront::testing
