/*
 * Checks link building and category chains on a small shop assembled in memory. Shop() builds the
 * same category tree each time and varies only rewriting and the number of languages, which decide
 * between friendly and index.php addresses and whether a language segment appears. A Links object
 * joins that data with a base address and a language id.
 */
#include "prestashop/navigation/navigation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace storefront::prestashop::navigation {
namespace {

using ::testing::ElementsAre;

// Root 1, home 2, Coffee 3 > Espresso 5 > Single estate 8; Tea 4.
ShopNavigation Shop(bool rewriting, bool twoLanguages) {
  ShopNavigation n;
  n.URLs.Rewriting = rewriting;
  n.URLs.Languages = {{1, "en"}};
  if (twoLanguages) n.URLs.Languages.push_back({2, "fr"});
  // The l and r numbers are nested-set bounds: a category lies below another when its pair lies
  // inside the other's. Espresso 4 to 7 is inside Coffee 3 to 8, while Tea 9 to 10 is outside.
  auto add = [&](std::int64_t id, std::int64_t parent, std::int64_t l, std::int64_t r,
                 std::string en, std::string slug) {
    n.Categories[id] = Category{id, parent, l, r, 0, 0, true, {{1, {std::move(en), slug}}}};
  };
  add(1, 0, 1, 14, "Root", "root");
  add(2, 1, 2, 13, "Home", "home");
  add(3, 2, 3, 8, "Coffee", "coffee");
  add(5, 3, 4, 7, "Espresso", "espresso");
  add(8, 5, 5, 6, "Single estate", "single-estate");
  add(4, 2, 9, 10, "Tea", "tea");
  // Only Coffee gets a French text, so Tea can show the fallback to another language.
  n.Categories[3].Text[2] = {"Café", "cafe"};
  n.Pages["cart"] = {{1, "cart"}, {2, "panier"}};
  // The empty name makes this page fall back to the controller address even with rewriting on.
  n.Pages["contact"] = {{1, ""}};
  n.FooterCMS = {CMSPage{4, 0, {{1, {"About us", "about-us"}}}}};
  return n;
}

TEST(Links, AreBuiltAsTheShopBuildsThem) {
  const ShopNavigation multi = Shop(true, true), single = Shop(true, false),
                       plain = Shop(false, true);
  const Category& coffee = multi.Categories.at(3);
  // The links are built while the table is initialised, and the loop only compares. The base
  // address appears with and without a final slash, and both must give a single slash before the
  // path.
  struct Case {
    const char* name;
    std::string got, want;
  } const cases[] = {
      {"friendly page, language segment", Links(multi, "https://s.test/", 2).Page("cart"),
       "https://s.test/fr/panier"},
      {"friendly page with a query", Links(multi, "", 1).Page("cart", "action=show"),
       "/en/cart?action=show"},
      {"one language: no segment", Links(single, "", 1).Page("cart"), "/cart"},
      {"no friendly name: the controller", Links(multi, "", 1).Page("contact"),
       "/index.php?controller=contact&id_lang=1"},
      {"rewriting off", Links(plain, "", 2).Page("cart", "action=show"),
       "/index.php?controller=cart&action=show&id_lang=2"},
      {"category by the rule", Links(multi, "", 2).Category(coffee), "/fr/3-cafe"},
      // A language without its own name takes the category's first.
      {"category, missing language", Links(multi, "", 3).Category(multi.Categories.at(4)),
       "/en/4-tea"},
      {"category, rewriting off", Links(plain, "", 1).Category(coffee),
       "/index.php?id_category=3&controller=category&id_lang=1"},
      {"cms by the default rule", Links(multi, "", 1).CMS(multi.FooterCMS[0]),
       "/en/content/4-about-us"},
      {"cms, rewriting off", Links(plain, "", 1).CMS(plain.FooterCMS[0]),
       "/index.php?id_cms=4&controller=cms&id_lang=1"},
      {"home", Links(multi, "https://s.test", 2).Home(), "https://s.test/fr/"},
      {"category image", Links(multi, "", 1).CategoryImage(3, "small_default"),
       "/img/c/3-small_default.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  ShopNavigation custom = Shop(true, false);
  // The text before the colon is written only together with the keyword's value, so the dash goes
  // when the rewrite is empty.
  custom.CMSRule = "info/{id}{-:rewrite}/";
  EXPECT_EQ(Links(custom, "", 1).CMS(custom.FooterCMS[0]), "/info/4-about-us/");
  // A page without a name in the language drops the keyword with its separator.
  EXPECT_EQ(Links(custom, "", 2).CMS(custom.FooterCMS[0]), "/info/4/");
}

// For 8, with bounds 5 to 6, the enclosing categories are 1, 2, 3 and 5. Root and home are left
// out and the rest runs from the outermost inwards. Home itself and an unknown id give an empty
// chain, not an error.
TEST(ShopNavigation, ChainRunsFromBelowHomeDownByTheNestedSet) {
  const ShopNavigation n = Shop(true, true);
  std::vector<std::int64_t> ids;
  for (const Category* c : n.Chain(8)) ids.push_back(c->ID);
  EXPECT_THAT(ids, ElementsAre(3, 5, 8));
  EXPECT_TRUE(n.Chain(2).empty());
  EXPECT_TRUE(n.Chain(99).empty());
}

}  // namespace
}  // namespace storefront::prestashop::navigation
