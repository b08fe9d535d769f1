// URL rules compiled for test fixtures. Header-only: only the test programs that use
// routes link the routes module.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "prestashop/routes/route.hpp"

namespace storefront::testing {

// The shop's own product rule, so links carry category, id and EAN-13.
inline constexpr std::string_view kShopProductRule =
    "{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html";

// The compiled rule; a rule that does not compile fails the test and gives an empty route.
inline prestashop::routes::ProductRoute CompiledProductRoute(std::string_view rule) {
  auto r = prestashop::routes::CompileProductRoute(rule);
  EXPECT_TRUE(r) << rule << ": " << r.error().Message();
  return r.value_or(prestashop::routes::ProductRoute{});
}

inline prestashop::routes::CategoryRoute CompiledCategoryRoute(std::string_view rule) {
  auto r = prestashop::routes::CompileCategoryRoute(rule);
  EXPECT_TRUE(r) << rule << ": " << r.error().Message();
  return r.value_or(prestashop::routes::CategoryRoute{});
}

}  // namespace storefront::testing
