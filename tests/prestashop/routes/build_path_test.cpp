#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "prestashop/routes/internal.hpp"
#include "prestashop/routes/route.hpp"
#include "support/routes.hpp"

namespace storefront::prestashop::routes {
namespace {

using storefront::testing::kShopProductRule;

ProductRoute product(std::string_view rule) {
  return storefront::testing::CompiledProductRoute(rule);
}
CategoryRoute category(std::string_view rule) {
  return storefront::testing::CompiledCategoryRoute(rule);
}

TEST(BuildPath, CategoryLinks) {
  // A blank rule compiles to the category default "/{id}-{rewrite}", so the wanted paths below
  // follow that shape.
  const CategoryRoute route = category("");
  struct Case {
    CategoryURLData data;
    const char* want;
  };
  // White space and outer slashes around the language prefix are dropped, and a prefix with
  // nothing left adds no segment. Id 0 counts as no value, but the "-" is literal text of the rule
  // and stays, giving "/-clothes"; a negative id is written with its sign. A slug loses its outer
  // slashes and keeps inner ones, so 3 and "/a/b/" give "/3-a/b".
  const Case cases[] = {
      {{3, "clothes", ""}, "/3-clothes"},
      {{3, "clothes", "en"}, "/en/3-clothes"},
      {{3, "clothes", "/en"}, "/en/3-clothes"},
      {{3, "clothes", "en/"}, "/en/3-clothes"},
      {{3, "clothes", " /en/ "}, "/en/3-clothes"},
      {{3, "clothes", "   "}, "/3-clothes"},
      {{3, "clothes", "/"}, "/3-clothes"},
      {{3, "clothes", "///"}, "/3-clothes"},
      {{0, "clothes", ""}, "/-clothes"},
      {{0, "", ""}, "/-"},
      {{-5, "x", ""}, "/-5-x"},
      {{3, "/a/b/", ""}, "/3-a/b"},
      {{3, "v\xC3\xAAtements", "fr-CA"}, "/fr-CA/3-v\xC3\xAAtements"},
      {{9223372036854775807, "max", ""}, "/9223372036854775807-max"},
  };
  for (const auto& c : cases) EXPECT_EQ(route.BuildPath(c.data), c.want) << c.want;
  // A default-constructed route holds no rule, yet it still builds by the default one.
  EXPECT_EQ(CategoryRoute{}.BuildPath({3, "clothes", ""}), "/3-clothes") << "absent route";
  // Product-only keywords have no value in a category link.
  EXPECT_EQ(category("/{x:id_product:y}{ean13}{id_category}-{rewrite}").BuildPath({3, "c", ""}),
            "/3-c");
}

TEST(BuildPath, ProductLinks) {
  const ProductRoute shop = product(kShopProductRule);
  struct Case {
    // Points at one of the routes declared around the table, which have to stay alive until the
    // loop has run.
    const ProductRoute* route;
    ProductURLData data;
    const char* want;
  };
  const ProductRoute slugOnly = product("/product/{rewrite}");
  const ProductRoute byDefault = product("");
  const ProductRoute absent;
  // An optional part comes and goes with its dash: attribute 5 turns "12" into "12-5", and an
  // EAN13 of white space counts as empty and leaves no dash before ".html". Without a category
  // path the "/" that belongs to that token goes as well, so the link starts "/12" and not "//12".
  const Case cases[] = {
      {&slugOnly, {.Slug = "blue-shirt"}, "/product/blue-shirt"},
      {&byDefault,
       {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men"},
       "/men/12-blue-shirt.html"},
      {&absent, {.ID = 12, .Slug = "/blue-shirt/"}, "/12-blue-shirt.html"},
      {&shop, {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men"}, "/men/12-blue-shirt.html"},
      {&shop,
       {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "/men/", .EAN13 = " 3760000000001 "},
       "/men/12-blue-shirt-3760000000001.html"},
      {&shop, {.ID = 12, .Slug = "blue-shirt"}, "/12-blue-shirt.html"},
      {&shop,
       {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men", .ProductAttributeID = 5},
       "/men/12-5-blue-shirt.html"},
      {&shop,
       {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men", .LanguagePrefix = "en"},
       "/en/men/12-blue-shirt.html"},
      {&shop,
       {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men", .EAN13 = " \t"},
       "/men/12-blue-shirt.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.route->BuildPath(c.data), c.want) << c.want;
}

TEST(BuildPath, TokensWithoutValueDropTheirAffixes) {
  // Apart from id and rewrite no token here gets a value, be it an unset field, a name a product
  // has no data for, the unknown {foo} or the empty {}. What remains is "/", "12", "-" and "blue".
  const ProductRoute route = product(
      "/{r:reference:-}{m:manufacturer}{meta_title}{price:x}{id_lang}{id_shop}"
      "{id_supplier}{-:id_manufacturer}{x:id_category:y}{supplier}{foo}{}{id}-{rewrite}");
  EXPECT_EQ(route.BuildPath({.ID = 12, .Slug = "blue"}), "/12-blue");
  // A token with a colon and one without are treated alike: only the value counts.
  EXPECT_EQ(product("/{id}{-:id_product}-{rewrite}").BuildPath({.ID = 7, .Slug = "s"}), "/7-7-s");
  // The text after the colon follows the value: "/p", then "a/b" with its "/", then "1".
  EXPECT_EQ(product("/p{categories:/}{id}").BuildPath({.ID = 1, .Categories = "a/b"}), "/pa/b/1");
}

TEST(BuildPath, TheShopsTextKeywords) {
  // Values go in as given (the catalogue made them URL-safe), each with its token's
  // affixes; a value PHP holds false ("" or "0") drops its token, affixes and all.
  const ProductRoute route = product(
      "{manufacturer}/{id}{-:id_product_attribute}-{rewrite}{-:reference}{-:supplier}{-:tags}"
      "{-:price}{-:meta_title}{_:meta_keywords}.html");
  const ProductURLData all{.ID = 1,
                           .Slug = "tee",
                           .LanguagePrefix = "en",
                           .Reference = "demo1",
                           .Manufacturer = "studio-design",
                           .Supplier = "fashion-supplier",
                           .MetaKeywords = "soft",
                           .MetaTitle = "best-tee",
                           .Tags = "zebre-ardoise",
                           .Price = "19.12"};
  EXPECT_EQ(
      route.BuildPath(all),
      "/en/studio-design/1-tee-demo1-fashion-supplier-zebre-ardoise-19.12-best-tee_soft.html");
  ProductURLData some = all;
  some.Manufacturer = some.Tags = some.Price = some.MetaTitle = some.MetaKeywords = "";
  some.Reference = "0";
  EXPECT_EQ(route.BuildPath(some), "/en//1-tee-fashion-supplier.html");
  some.Slug = "0";
  EXPECT_EQ(route.BuildPath(some), "/en//1--fashion-supplier.html") << "a slug \"0\" as well";
}

TEST(ProductRoute, UsesAKeywordAsTheShopAsks) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/{id}-{rewrite}{-:tags}.html", "tags", true},
      {"/{id}-{rewrite}{tags:-}.html", "tags", true},
      {"/{id}-{rewrite}{a:b:tags:c:d}.html", "tags", true},
      {"/{a{tags}", "tags", true},
      // The shop reads "price" here (and fills it), though the token is "{tags}".
      {"/{id}-{rewrite}{price:tags}.html", "price", true},
      {"/{id}-{rewrite}{metatags}.html", "tags", false},
      {"/{id}-{rewrite}{tags_x}.html", "tags", false},
      {"/{id}-{rewrite}-tags.html", "tags", false},
      {"/{categories:/}{id}-{rewrite}", "category", false},
  };
  for (const auto& [rule, keyword, want] : cases) {
    EXPECT_EQ(product(rule).Uses(keyword), want) << rule << " " << keyword;
  }
  // The absent route asks of the shop's own rule.
  EXPECT_TRUE(ProductRoute{}.Uses("category"));
  EXPECT_FALSE(ProductRoute{}.Uses("price"));
}

TEST(BuildPath, RuleEdges) {
  const ProductURLData data{.ID = 12, .Slug = "blue"};
  // "}" without "{" is text; an unclosed token ends the output.
  EXPECT_EQ(product("/a}{id}").BuildPath(data), "/a}12");
  // The builder is called directly because compiling refuses an unclosed token. Output stops at
  // the open brace, so "/x-", "12" and "-" are all that is written.
  EXPECT_EQ(detail::buildProductPath("/x-{id}-{rewrite", data), "/x-12-");
  // An empty result still becomes "/", and a rule without a leading slash gets one, as the next
  // case shows.
  EXPECT_EQ(detail::buildProductPath("{rewrite}", {}), "/");
  EXPECT_EQ(detail::buildProductPath("{rewrite}", data), "/blue");
  // Prefix and rule are joined as they are: "/de" plus "4" gives "/de4". The slash between them
  // has to come from the rule, and compiling puts one in front when the stored text has none.
  EXPECT_EQ(detail::buildCategoryPath("{id}", {.ID = 4, .LanguagePrefix = "de"}), "/de4");
}

TEST(BuildPath, NormalizeLanguagePrefix) {
  // White space is trimmed first, then all trailing slashes go, and a leading slash is added only
  // if there is none. A leading run is therefore not shortened: "//en//" becomes "//en". Letter
  // case is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {" \t", ""},         {"/", ""},          {"//", ""},
      {"en", "/en"},   {"/en", "/en"},      {"en/", "/en"},     {"/en//", "/en"},
      {" EN ", "/EN"}, {"en-us", "/en-us"}, {"//en//", "//en"}, {"a/b/", "/a/b"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(detail::normalizeLanguagePrefix(value), want) << value;
  }
}

TEST(BuildPath, TokenValues) {
  // The values carry outer slashes or white space, including a non-breaking space after the EAN13,
  // to show that each is trimmed when it is read.
  const ProductURLData p{.ID = 12,
                         .Slug = "/s/",
                         .CategoryPath = "//c//",
                         .Categories = "/a/c/",
                         .ProductAttributeID = -3,
                         .EAN13 = "\n123\xC2\xA0"};
  const std::pair<const char*, const char*> product[] = {
      {"id", "12"},     {"id_product", "12"}, {"id_product_attribute", "-3"},
      {"rewrite", "s"}, {"category", "c"},    {"categories", "a/c"},
      {"ean13", "123"}, {"id_category", ""},  {"reference", ""},
      {"x:foo", ""},
  };
  for (const auto& [name, want] : product) {
    EXPECT_EQ(detail::productTokenValue(name, p).view(), want) << name;
  }
  // Id 0 yields an empty text and not "0", which is how the builder knows that a token has no
  // value.
  const CategoryURLData c{.ID = 0, .Slug = "cat/"};
  EXPECT_EQ(detail::categoryTokenValue("id", c).view(), "");
  EXPECT_EQ(detail::categoryTokenValue("id_category", {.ID = 8}).view(), "8");
  EXPECT_EQ(detail::categoryTokenValue("rewrite", c).view(), "cat");
  EXPECT_EQ(detail::categoryTokenValue("id_product", {.ID = 8}).view(), "");
  // The digits live in the value itself, so copies stay valid.
  const detail::TokenValue v = detail::TokenValue::Decimal(-9223372036854775807 - 1);
  const detail::TokenValue copy = v;
  // This is the longest text a 64-bit id can have, 20 characters with the sign, so it also sets
  // the least room a value must hold.
  EXPECT_EQ(copy.view(), "-9223372036854775808");
}

// A link built by a rule is recognised again by the same rule as the same id and slug.
TEST(RoundTrip, BuildThenMatch) {
  // The prefixes are given raw, one with slashes and one in capitals. Each must come out in a form
  // that the language group of the compiled rule accepts.
  const char* languages[] = {"", "en", "/fr-ca/", "DE"};
  const std::string_view productRules[] = {kShopProductRule, "{category:/}{id}-{rewrite}.html",
                                           "/shop/{id}/{rewrite}"};
  for (const std::string_view rule : productRules) {
    const ProductRoute route = product(rule);
    for (const char* lang : languages) {
      const ProductURLData data{
          .ID = 12, .Slug = "blue-shirt", .CategoryPath = "men", .LanguagePrefix = lang};
      const std::string path = route.BuildPath(data);
      const auto m = route.MatchInfo(path);
      ASSERT_TRUE(m) << rule << " " << path;
      EXPECT_EQ(m->ID, 12) << path;
      EXPECT_EQ(m->Slug, "blue-shirt") << path;
    }
  }
  // The last rule puts the id behind a slug that itself holds a dash. In "home-accessories-3" the
  // slug takes as much as it can while leaving "-" and digits, so the split falls at the last
  // dash.
  const char* categoryRules[] = {"", "{id}-{rewrite}", "/c/{rewrite}-{id}"};
  for (const char* rule : categoryRules) {
    const CategoryRoute route = category(rule);
    for (const char* lang : languages) {
      const std::string path = route.BuildPath({3, "home-accessories", lang});
      const auto m = route.MatchInfo(path);
      ASSERT_TRUE(m) << rule << " " << path;
      EXPECT_EQ(m->ID, 3) << path;
      EXPECT_EQ(m->Slug, "home-accessories") << path;
    }
  }
}

TEST(RoundTrip, TextKeywordsKeepTheID) {
  const std::string_view rules[] = {
      "{manufacturer}/{id}{-:id_product_attribute}-{rewrite}{-:reference}{-:tags}.html",
      "{category:/}{id}{-:id_product_attribute}-{rewrite}{-:price}{-:meta_title}.html",
      "{supplier:/}{meta_keywords:/}{id}-{rewrite}.html",
  };
  const ProductURLData filled{.ID = 12,
                              .Slug = "blue-shirt",
                              .CategoryPath = "men",
                              .ProductAttributeID = 3,
                              .LanguagePrefix = "fr",
                              .Reference = "ref-12",
                              .Manufacturer = "\xC3\xA9t\xC3\xA9",
                              .Supplier = "acme",
                              .MetaKeywords = "a-b",
                              .MetaTitle = "title",
                              .Tags = "x-y",
                              .Price = "1,234.5"};
  ProductURLData empty = filled;
  empty.Reference = empty.Manufacturer = empty.Supplier = empty.MetaKeywords = empty.MetaTitle =
      empty.Tags = empty.Price = "";
  for (const std::string_view rule : rules) {
    const ProductRoute route = product(rule);
    for (const ProductURLData* data : {&filled, static_cast<const ProductURLData*>(&empty)}) {
      const std::string path = route.BuildPath(*data);
      const auto m = route.MatchInfo(path);
      ASSERT_TRUE(m && route.MatchesRule(path)) << rule << " " << path;
      EXPECT_EQ(m->ID, 12) << path;
      EXPECT_EQ(m->ProductAttributeID, rule.find("attribute") != rule.npos ? 3 : 0) << path;
    }
  }
}

TEST(RoundTrip, DefaultRuleLinksLeadBack) {
  // Without a stored rule the shop's own product rule applies, so our links carry the
  // id and lead back to the same product; a slug-only rule's links could not.
  for (const ProductRoute& r : {product(""), ProductRoute{}}) {
    const std::string link = r.BuildPath(
        {.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men", .LanguagePrefix = "en"});
    EXPECT_EQ(link, "/en/men/12-blue-shirt.html");
    const auto m = r.MatchInfo(link);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ID, 12);
  }
  // The slug is checked on the compiled route only. A default-constructed route has just the
  // fallback to match with, and that would read "blue" from the same link.
  EXPECT_EQ(product("").MatchInfo("/en/men/12-blue-shirt.html")->Slug, "blue-shirt");
  const ProductRoute slugOnly = product("/product/{rewrite}");
  EXPECT_FALSE(slugOnly.Owns(slugOnly.BuildPath({.ID = 12, .Slug = "blue-shirt"})));
}

TEST(RoundTrip, KnownLimits) {
  // With the shop's rule the id survives an EAN-13 number and a missing category,
  // while the slug then takes the number along or loses its last word.
  const ProductRoute shop = product(kShopProductRule);
  // The link is "/men/12-blue-shirt-376.html". The slug group is greedy and the EAN13 part
  // optional, so the slug takes "-376" and the EAN13 part matches nothing.
  const auto withEAN = shop.MatchInfo(
      shop.BuildPath({.ID = 12, .Slug = "blue-shirt", .CategoryPath = "men", .EAN13 = "376"}));
  ASSERT_TRUE(withEAN);
  EXPECT_EQ(withEAN->ID, 12);
  EXPECT_EQ(withEAN->Slug, "blue-shirt-376");
  // "/12-blue-shirt.html" lacks the category segment the rule demands, so the fallback answers and
  // takes the text after the last dash for a suffix.
  const auto noCategory = shop.MatchInfo(shop.BuildPath({.ID = 12, .Slug = "blue-shirt"}));
  ASSERT_TRUE(noCategory);
  EXPECT_EQ(noCategory->ID, 12);
  EXPECT_EQ(noCategory->Slug, "blue");
}

}  // namespace
}  // namespace storefront::prestashop::routes
