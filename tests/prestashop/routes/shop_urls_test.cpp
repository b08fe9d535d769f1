#include "prestashop/routes/shop_urls.hpp"

#include <gtest/gtest.h>

namespace storefront::prestashop::routes {
namespace {

// The default is 2, not the first entry, so a fallback to the default can be told from a fallback
// to the head of the list.
URLSettings TwoLanguages() {
  return URLSettings{
      .Languages = {{1, "en"}, {2, "fr"}}, .DefaultLanguageID = 2, .Rewriting = true};
}

TEST(URLSettings, LanguageOfPathIsAnActiveLanguage) {
  const URLSettings urls = TwoLanguages();
  const std::pair<const char*, std::int64_t> cases[] = {
      {"/en/3-coffee", 1}, {"/EN/3-coffee", 1}, {"//fr", 2}, {"/fr/", 2}, {"/4-tea", 0},
      {"/de/3-coffee", 0}, {"/en-us/x", 0},     {"/", 0},    {"", 0},     {"/tea/7-x.html", 0},
  };
  for (const auto& [path, want] : cases) {
    // No match is a null pointer, which the check turns into 0, an ID neither fixture language
    // has. The whole first segment must match: en-us is not en, while letter case and a doubled
    // leading slash make no difference.
    const Language* l = urls.LanguageOfPath(path);
    EXPECT_EQ(l ? l->ID : 0, want) << path;
  }
}

TEST(URLSettings, LinkPrefixOnlyForAMultilingualShopWithFriendlyURLs) {
  URLSettings urls = TwoLanguages();
  EXPECT_EQ(urls.LinkPrefix(1), "/en");
  EXPECT_EQ(urls.LinkPrefix(2), "/fr");
  EXPECT_EQ(urls.LinkPrefix(9), "/fr") << "an unknown language: the default one";
  urls.Rewriting = false;
  EXPECT_EQ(urls.LinkPrefix(1), "");
  const URLSettings single{.Languages = {{1, "en"}}, .Rewriting = true};
  EXPECT_EQ(single.LinkPrefix(1), "");
  EXPECT_EQ(URLSettings{}.LinkPrefix(1), "");
}

TEST(OtherRoutes, TheShopsOwnPages) {
  auto routes = CompileOtherRoutes({}, "8.1.0");
  ASSERT_TRUE(routes) << routes.error().Message();
  const std::pair<const char*, std::optional<ShopRule>> cases[] = {
      {"/en/brand/1-acme", ShopRule::Manufacturer},
      {"/brand/1-acme", ShopRule::Manufacturer},
      {"/en/supplier/3-acme", ShopRule::Supplier},
      {"/en/module/ps_emailalerts/3-account", ShopRule::Module},
      {"/module/ps_emailalerts", ShopRule::Module},
      {"/en/content/4-about-us", ShopRule::CMS},
      {"/en/content/category/2-help", ShopRule::CMSCategory},
      {"/upload/3-x.html", ShopRule::Upload},
      {"/en/3-coffee", std::nullopt},
      {"/en/coffee/1-x.html", std::nullopt},
      {"/en/3-coffee/price-1-2", std::nullopt},  // no layered rule in 8
      {"/en/brand/x-acme", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(routes->FirstMatch(path), want) << path;
  // FirstMatch gives Manufacturer for this path. That rule is tried ahead of the product rule but
  // not ahead of the category rule, so the two answers differ.
  EXPECT_TRUE(routes->MatchesBefore(ShopRule::Product, "/en/brand/1-acme"));
  EXPECT_FALSE(routes->MatchesBefore(ShopRule::Category, "/en/brand/1-acme"));
}

TEST(OtherRoutes, VersionsAndStoredRules) {
  auto old = CompileOtherRoutes({}, "1.7.3.4");
  ASSERT_TRUE(old) << old.error().Message();
  EXPECT_EQ(old->FirstMatch("/3__acme"), ShopRule::Supplier);
  EXPECT_EQ(old->FirstMatch("/3_acme"), ShopRule::Manufacturer);
  EXPECT_EQ(old->FirstMatch("/3-coffee/price-1-2"), ShopRule::Layered);
  EXPECT_EQ(old->FirstMatch("/brand/1-acme"), std::nullopt);

  auto stored = CompileOtherRoutes(
      {{"manufacturer_rule", "makers/{id}/{rewrite}"}, {"cms_rule", "  "}, {"module", "m/{x}"}},
      "8.1.0");
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(stored->FirstMatch("/makers/1/acme"), ShopRule::Manufacturer);
  // A stored rule replaces the default instead of adding to it, so the default brand path stops
  // matching.
  EXPECT_EQ(stored->FirstMatch("/brand/1-acme"), std::nullopt);
  EXPECT_EQ(stored->FirstMatch("/content/4-about-us"), ShopRule::CMS) << "blank: the default";
  // A keyword the rule does not define stays literal text, as in the shop.
  EXPECT_EQ(stored->FirstMatch("/m/{x}"), ShopRule::Module);
  EXPECT_EQ(stored->FirstMatch("/m/abc"), std::nullopt);
  EXPECT_EQ(OtherRuleIDs("8.1.0").front(), "upload");
}

}  // namespace
}  // namespace storefront::prestashop::routes
