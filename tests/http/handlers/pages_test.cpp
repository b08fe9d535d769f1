#include "http/handlers/pages.hpp"

#include <gtest/gtest.h>

#include "support/routes.hpp"

namespace storefront::http::handlers {
namespace {

namespace routes = prestashop::routes;

TEST(PageHelpers, LinksUseTheCategorySlugAndLanguagePrefix) {
  const auto productRoute = testing::CompiledProductRoute(testing::kShopProductRule);
  const auto categoryRoute = testing::CompiledCategoryRoute("{id}-{rewrite}");

  viewmodel::CategoryPageData page;
  page.Category.Slug = "clothes";
  page.Category.Products = {{1, "Tee", "hummingbird-tee", "", 19.0, "", ""},
                            {2, "Mug", "mug", "", 9.0, "", "1234567890123"}};
  assignCategoryProductLinks("/en", &productRoute, &page);
  EXPECT_EQ(page.Category.Products[0].URL, "/en/clothes/1-hummingbird-tee.html");
  EXPECT_EQ(page.Category.Products[1].URL, "/en/clothes/2-mug-1234567890123.html");

  prestashop::catalog::ProductPageData product;
  product.CategoryID = 3;
  product.CategorySlug = "clothes";
  EXPECT_EQ(productCategoryURL("/en", &categoryRoute, &product), "/en/3-clothes");
  product.CategoryID = 0;
  EXPECT_EQ(productCategoryURL("/en", &categoryRoute, &product), "");
}

}  // namespace
}  // namespace storefront::http::handlers
