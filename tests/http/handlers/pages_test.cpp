#include "http/handlers/pages.hpp"

#include <gtest/gtest.h>

#include "support/fake_transport.hpp"
#include "support/routes.hpp"

namespace storefront::http::handlers {
namespace {

namespace routes = prestashop::routes;

TEST(PageHelpers, LanguagePrefixOfThePath) {
  struct {
    std::string target, want;
  } const cases[] = {
      {"/en/3-clothes", "/en"},
      {"/EN/3-clothes", "/EN"},
      {"/3-clothes", ""},
      {"//fr-ca//x", "/fr-ca"},
      {"/", ""},
      {"/en", "/en"},
      {"/a/b", ""},
      {"/abcdef/x", ""},
  };
  for (const auto& c : cases) {
    const auto r = testing::MakeRequest("GET", c.target);
    EXPECT_EQ(requestLanguagePrefix(&r), c.want) << c.target;
  }
  EXPECT_EQ(requestLanguagePrefix(nullptr), "");
}

TEST(PageHelpers, Int64Default) {
  EXPECT_EQ(int64Default(std::nullopt, 1), 1);
  EXPECT_EQ(int64Default(0, 1), 1);
  EXPECT_EQ(int64Default(4, 1), 4);
}

TEST(PageHelpers, LinksUseTheCategorySlugAndLanguagePrefix) {
  const auto productRoute = testing::CompiledProductRoute(testing::kShopProductRule);
  const auto categoryRoute = testing::CompiledCategoryRoute("{id}-{rewrite}");
  const auto req = testing::MakeRequest("GET", "/en/3-clothes");

  viewmodel::CategoryPageData page;
  page.Category.Slug = "clothes";
  page.Category.Products = {{1, "Tee", "hummingbird-tee", "", 19.0, "", ""},
                            {2, "Mug", "mug", "", 9.0, "", "1234567890123"}};
  assignCategoryProductLinks(&req, &productRoute, &page);
  EXPECT_EQ(page.Category.Products[0].URL, "/en/clothes/1-hummingbird-tee.html");
  EXPECT_EQ(page.Category.Products[1].URL, "/en/clothes/2-mug-1234567890123.html");

  prestashop::catalog::ProductPageData product;
  product.CategoryID = 3;
  product.CategorySlug = "clothes";
  EXPECT_EQ(productCategoryURL(&req, &categoryRoute, &product), "/en/3-clothes");
  product.CategoryID = 0;
  EXPECT_EQ(productCategoryURL(&req, &categoryRoute, &product), "");
}

}  // namespace
}  // namespace storefront::http::handlers
