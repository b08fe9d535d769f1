#include "prestashop/routes/shop_dispatch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace storefront::prestashop::routes {
namespace {

std::string Describe(const PagePick& p) {
  return (p.Product ? "product " + std::to_string(p.Product->ID) : std::string("-")) + " " +
         (p.Category ? "category " + std::to_string(p.Category->ID) : std::string("-"));
}

ShopDispatch Dispatch(bool withOthers) {
  auto product = CompileProductRoute("");
  auto category = CompileCategoryRoute("");
  EXPECT_TRUE(product && category);
  std::shared_ptr<const OtherRoutes> others;
  if (withOthers) {
    auto compiled = CompileOtherRoutes({}, "8.1.0");
    EXPECT_TRUE(compiled) << compiled.error().Message();
    others = std::make_shared<const OtherRoutes>(std::move(*compiled));
  }
  return ShopDispatch(std::make_shared<const ProductRoute>(std::move(*product)),
                      std::make_shared<const CategoryRoute>(std::move(*category)), others);
}

// Our rules take a path only where the shop's dispatcher, in its order, would give it
// to them; without the shop's other rules only our own shapes decide.
TEST(ShopDispatch, TheShopsRuleOrderDecides) {
  const ShopDispatch shop = Dispatch(true), alone = Dispatch(false);
  struct Case {
    std::string path, withOthers, withoutOthers;
  } const cases[] = {
      {"/en/3-coffee", "- category 3", "- category 3"},
      // Both shapes recognise it; the visit asks the product rule first.
      {"/en/coffee/6-nitro-cold-brew.html", "product 6 category 6", "product 6 category 6"},
      // A module's page: the module rule comes before the category rule.
      {"/module/ps_emailalerts/5-account", "- -", "- category 5"},
      // A brand's page: the manufacturer rule comes before the product rule.
      {"/brand/2-graphic-corner", "- -", "- category 2"},
      {"/", "- -", "- -"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(shop.Pick(c.path)), c.withOthers) << c.path;
    EXPECT_EQ(Describe(alone.Pick(c.path)), c.withoutOthers) << c.path;
  }
}

}  // namespace
}  // namespace storefront::prestashop::routes
