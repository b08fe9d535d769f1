/*
 * Checks the helpers that put URLs on page data: each link is built from a compiled route rule,
 * the language prefix and the item's own fields, then compared as a whole string.
 */
#include "http/handlers/pages.hpp"

#include <gtest/gtest.h>

#include "support/routes.hpp"

namespace storefront::http::handlers {
namespace {

namespace routes = prestashop::routes;

TEST(PageHelpers, LinksUseTheDefaultCategoryAndLanguagePrefix) {
  const auto productRoute = testing::CompiledProductRoute(testing::kShopProductRule);
  const auto categoryRoute = testing::CompiledCategoryRoute("{id}-{rewrite}");

  // Listed under "gifts", filed under "clothes" and "home-deco": each link names the
  // product's own default category, as the shop's links do.
  viewmodel::CategoryPageData page;
  page.Category.Slug = "gifts";
  // The empty code of product 1 leaves no trace in its link, while product 2 gets its code after a
  // dash: "2-mug-1234567890123".
  page.Category.Products = {{1, "Tee", "hummingbird-tee", "", 19.0, "", "", "clothes", "", {}},
                            {2, "Mug", "mug", "", 9.0, "", "1234567890123", "home-deco", "", {}}};
  assignCategoryProductLinks("/en", &productRoute, &page);
  EXPECT_EQ(page.Category.Products[0].URL, "/en/clothes/1-hummingbird-tee.html");
  EXPECT_EQ(page.Category.Products[1].URL, "/en/home-deco/2-mug-1234567890123.html");

  // The slash belongs to the categories part and goes with it: "tableware/cups" gives
  // "/tableware/cups/3-cup.html", but an empty path gives "/4-box.html", with neither a double
  // slash nor the category "home".
  const auto parents = testing::CompiledProductRoute("{categories:/}{id}-{rewrite}.html");
  page.Category.Products = {{3, "Cup", "cup", "", 9.0, "", "", "cups", "tableware/cups", {}},
                            {4, "Box", "box", "", 9.0, "", "", "home", "", {}}};
  assignCategoryProductLinks("", &parents, &page);
  EXPECT_EQ(page.Category.Products[0].URL, "/tableware/cups/3-cup.html");
  EXPECT_EQ(page.Category.Products[1].URL, "/4-box.html");

  prestashop::catalog::ProductPageData product;
  product.CategoryID = 3;
  product.CategorySlug = "clothes";
  EXPECT_EQ(productCategoryURL("/en", &categoryRoute, &product), "/en/3-clothes");
  // An ID of 0 means no category and yields an empty link, even though the slug is still set.
  product.CategoryID = 0;
  EXPECT_EQ(productCategoryURL("/en", &categoryRoute, &product), "");
}

}  // namespace
}  // namespace storefront::http::handlers
