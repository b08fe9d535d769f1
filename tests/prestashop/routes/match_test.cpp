#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prestashop/routes/internal.hpp"
#include "prestashop/routes/route.hpp"
#include "support/routes.hpp"

namespace storefront::prestashop::routes {
namespace {

using storefront::testing::kShopProductRule;

constexpr std::int64_t kPHPIntMax = std::numeric_limits<std::int64_t>::max();

struct Want {
  std::int64_t id;
  std::string slug;
};

// One path against one product rule and one category rule.
struct Case {
  std::string path;
  // No value means that the route must not own the path at all.
  std::optional<Want> product;
  std::optional<Want> category;
};

// Asks MatchInfo, Owns and Match about each path and requires them to agree with the table and so
// with one another. A failed ASSERT leaves only this function, which skips the remaining cases of
// the table while the calling test goes on.
void expectMatches(const ProductRoute& product, const CategoryRoute& category,
                   const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Paths may hold line feeds, tabs or nothing, so they are printed in escaped form.
    SCOPED_TRACE(::testing::Message() << "path " << ::testing::PrintToString(c.path));
    const auto p = product.MatchInfo(c.path);
    // Both sides must be equally present before either is dereferenced below.
    ASSERT_EQ(p.has_value(), c.product.has_value());
    EXPECT_EQ(product.Owns(c.path), c.product.has_value());
    if (p) {
      EXPECT_EQ(p->ID, c.product->id);
      EXPECT_EQ(p->Slug, c.product->slug);
      EXPECT_EQ(product.Match(c.path), c.product->slug);
    } else {
      EXPECT_EQ(product.Match(c.path), std::nullopt);
    }
    const auto k = category.MatchInfo(c.path);
    ASSERT_EQ(k.has_value(), c.category.has_value());
    EXPECT_EQ(category.Owns(c.path), c.category.has_value());
    if (k) {
      EXPECT_EQ(k->ID, c.category->id);
      EXPECT_EQ(k->Slug, c.category->slug);
      EXPECT_EQ(category.Match(c.path), c.category->slug);
    }
  }
}

ProductRoute product(std::string_view rule) {
  return storefront::testing::CompiledProductRoute(rule);
}
CategoryRoute category(std::string_view rule) {
  return storefront::testing::CompiledCategoryRoute(rule);
}

TEST(MatchInfo, DefaultRules) {
  // The slug-only product rule these shapes were written for; the built-in default
  // product rule is the shop's own (see RoundTrip.DefaultRuleLinksLeadBack).
  expectMatches(product("/product/{rewrite}"), category(""),
                {
                    {"/3-clothes", std::nullopt, Want{3, "clothes"}},
                    {"/en/3-clothes", std::nullopt, Want{3, "clothes"}},
                    {"/en-us/3-clothes", std::nullopt, Want{3, "clothes"}},
                    {"/12-blue-shirt.html", Want{12, "blue"}, Want{12, "blue-shirt.html"}},
                    {"/12-1-blue-shirt.html", Want{12, "blue"}, Want{12, "1-blue-shirt.html"}},
                    {"/12-blue.html", Want{12, "blue"}, Want{12, "blue.html"}},
                    {"/12.html", std::nullopt, std::nullopt},
                    {"/12-.html", std::nullopt, Want{12, ".html"}},
                    {"/0-foo", std::nullopt, std::nullopt},
                    {"/007-foo", std::nullopt, Want{7, "foo"}},
                    {"/3-clothes/", std::nullopt, std::nullopt},
                    {"/content/4-about", std::nullopt, std::nullopt},
                    {"/en/content/4-about", std::nullopt, std::nullopt},
                    {"/en/CoNtEnT/4-about.html", std::nullopt, std::nullopt},
                    {"/en/ content /4-about", std::nullopt, std::nullopt},
                    {"/contents/4-about", std::nullopt, Want{4, "about"}},
                    {"/product/blue-shirt", std::nullopt, std::nullopt},
                    {"/blog/3-news", std::nullopt, Want{3, "news"}},
                    {"/a/b/12-x-y.html", Want{12, "x"}, Want{12, "x-y.html"}},
                    {"", std::nullopt, std::nullopt},
                    {"/", std::nullopt, std::nullopt},
                    {" \t ", std::nullopt, std::nullopt},
                    {"3-clothes", std::nullopt, Want{3, "clothes"}},  // the fallback's segment
                    {" /3-clothes ", std::nullopt, Want{3, "clothes"}},
                    {"/3-v\xC3\xAAtements", std::nullopt, Want{3, "v\xC3\xAAtements"}},
                    // "[^/]" takes a line feed; "." in the product shape does not.
                    {"/12-a\nb.html", std::nullopt, Want{12, "a\nb.html"}},
                    // Ids past 2^63-1 are PHP_INT_MAX, as the shop's (int) reads them (no
                    // such row, so a 404); past a double's range they are 0: no match.
                    {"/18446744073709551615-x", std::nullopt, Want{kPHPIntMax, "x"}},
                    {"/18446744073709551617-x", std::nullopt, Want{kPHPIntMax, "x"}},
                    {"/18446744073709551616-x", std::nullopt, Want{kPHPIntMax, "x"}},
                    {"/" + std::string(400, '9') + "-x", std::nullopt, std::nullopt},
                });
}

TEST(MatchInfo, ShopRules) {
  expectMatches(
      product(kShopProductRule), category("{id}-{rewrite}"),
      {
          {"/men/1-1-hummingbird-printed-t-shirt.html", Want{1, "hummingbird-printed-t-shirt"},
           Want{1, "1-hummingbird-printed-t-shirt.html"}},
          {"/en/men/12-blue-shirt.html", Want{12, "blue-shirt"}, Want{12, "blue-shirt.html"}},
          {"/clothes/men/12-blue-shirt.html", Want{12, "blue-shirt"}, Want{12, "blue-shirt.html"}},
          // No category part: the rule needs one, so the fallback answers.
          {"/12-blue-shirt.html", Want{12, "blue"}, Want{12, "blue-shirt.html"}},
          {"//12-blue-shirt.html", Want{12, "blue"}, Want{12, "blue-shirt.html"}},
          {"/3-clothes", std::nullopt, Want{3, "clothes"}},
          {"/fr-ca/3-v\xC3\xAAtements", std::nullopt, Want{3, "v\xC3\xAAtements"}},
          {"/men/0-x.html", std::nullopt, std::nullopt},
          // Past 2^64 the id no longer wraps round to product 1: PHP_INT_MAX, no product.
          {"/en/coffee/18446744073709551617-x.html", Want{kPHPIntMax, "x"},
           Want{kPHPIntMax, "x.html"}},
          {"/en/18446744073709551617-coffee", std::nullopt, Want{kPHPIntMax, "coffee"}},
      });
}

TEST(MatchInfo, CategoryPathRule) {
  const ProductRoute p = product("{category:/}{id}-{rewrite}.html");
  // The full slug shows that the compiled rule answered; the fallback would give "blue".
  auto m = p.MatchInfo("/men/12-blue-shirt.html");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, 12);
  EXPECT_EQ(m->Slug, "blue-shirt");
  // "$" is the very end: a final line feed is not skipped.
  EXPECT_FALSE(product("/p/{id}").Owns("/p/12\n"));
  EXPECT_TRUE(product("/p/{id}").Owns("/p/12"));
}

// "{categories:/}" stands for the parents and their "/"; none at all is allowed.
TEST(MatchInfo, CategoriesRule) {
  const ProductRoute p = product("{categories:/}{rewrite}-p{id}");
  struct Case {
    const char* path;
    std::optional<Want> want;
  } const cases[] = {
      {"/en/coffee/ethiopia-p1", Want{1, "ethiopia"}},
      {"/coffee/beans/ethiopia-p1", Want{1, "ethiopia"}},
      {"/ethiopia-p1", Want{1, "ethiopia"}},
      {"/en/coffee//ethiopia-p1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto m = p.MatchInfo(c.path);
    ASSERT_EQ(m.has_value(), c.want.has_value());
    if (!m) continue;
    EXPECT_EQ(m->ID, c.want->id);
    EXPECT_EQ(m->Slug, c.want->slug);
  }
}

TEST(MatchInfo, RuleWithoutIdFallsBack) {
  // The compiled rule matches but gives no id: its slug is dropped.
  const ProductRoute p = product("/{rewrite}.html");
  // The rule would read "12-blue-shirt" as the slug. Without an id that result is discarded whole,
  // and the fallback supplies both id 12 and "blue".
  auto m = p.MatchInfo("/12-blue-shirt.html");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Slug, "blue");
  // An id group of the other route type is ignored.
  const ProductRoute byCategory = product("/p/{id_category}");
  // The expression matches, but its group name belongs to categories, so no product id results,
  // and "12" without a dash does not fit the fallback either.
  EXPECT_FALSE(byCategory.Owns("/p/12"));
  EXPECT_TRUE(category("/c/{id_category}").Owns("/c/12"));
  EXPECT_TRUE(product("/p/{id_product}").Owns("/p/12"));
}

TEST(MatchInfo, TheCombinationAPathNames) {
  const ProductRoute shop = product(kShopProductRule);
  const ProductRoute absent;
  const struct {
    const ProductRoute* route;
    std::string_view path;
    std::int64_t id, combination;
    std::string_view slug;
  } cases[] = {
      {&shop, "/en/men/1-2-hummingbird-printed-t-shirt.html", 1, 2, "hummingbird-printed-t-shirt"},
      {&shop, "/en/men/1-hummingbird-printed-t-shirt.html", 1, 0, "hummingbird-printed-t-shirt"},
      {&shop, "/art/3-13-the-poster.html", 3, 13, "the-poster"},
      {&absent, "/x/12-3-blue.html", 12, 3, "blue"},
      {&absent, "/x/12-blue.html", 12, 0, "blue"},
  };
  for (const auto& c : cases) {
    const auto m = c.route->MatchInfo(c.path);
    ASSERT_TRUE(m) << c.path;
    EXPECT_EQ(m->ID, c.id) << c.path;
    EXPECT_EQ(m->ProductAttributeID, c.combination) << c.path;
    EXPECT_EQ(m->Slug, c.slug) << c.path;
  }
}

TEST(MatchInfo, TheShopsLinksWithTextKeywords) {
  // Links the shop itself wrote (PrestaShop 8.1.7's demo) for rules with the keywords it
  // fills from each product's fields, as the visit decodes them.
  const ProductRoute byBrand = product(
      "{manufacturer}/"
      "{id}{-:id_product_attribute}-{rewrite}{-:reference}{-:supplier}{-:tags}.html");
  const ProductRoute byPrice = product(
      "{category:/}{id}{-:id_product_attribute}-{rewrite}{-:price}{-:meta_title}{-:meta_keywords}"
      ".html");
  const struct {
    const ProductRoute* route;
    std::string_view path;
    std::int64_t id, combination;
  } cases[] = {
      {&byBrand,
       "/en/studio-design/1-1-hummingbird-printed-t-shirt-demo1-fashion-supplier-z\xC3\xA8"
       "bre-ardoise-\xC3\xA9t\xC3\xA9.html",
       1, 1},
      {&byBrand,
       "/fr/studio-design/1-hummingbird-printed-t-shirt-demo1-fashion-supplier-mouette.html", 1, 0},
      {&byBrand, "/en/graphic-corner/16-28-mountain-fox-notebook-demo8-accessories-supplier.html",
       16, 28},
      // A product without a brand: an empty first segment.
      {&byBrand, "/en//15-pack-mug-framed-poster-demo21-accessories-supplier.html", 15, 0},
      {&byPrice, "/en/men/1-1-hummingbird-printed-t-shirt-19.12.html", 1, 1},
      {&byPrice, "/en/women/2-9-brown-bear-printed-sweater-31.0176.html", 2, 9},
  };
  for (const auto& c : cases) {
    const auto m = c.route->MatchInfo(c.path);
    ASSERT_TRUE(m) << c.path;
    EXPECT_TRUE(c.route->MatchesRule(c.path)) << c.path;
    EXPECT_EQ(m->ID, c.id) << c.path;
    EXPECT_EQ(m->ProductAttributeID, c.combination) << c.path;
  }
  EXPECT_FALSE(byBrand.Owns("/en/studio-design/hummingbird-printed-t-shirt.html"));
}

TEST(MatchInfo, AnOptionalIDAfterTheName) {
  // The name ends where the id begins, as the shop's lazy name expression reads it, so
  // "{-:id}" is found even though the name has dashes and digits of its own.
  const ProductRoute named = product("{category:/}{rewrite}{-:id}{-:id_product_attribute}.html");
  const CategoryRoute shelf = category("/shelf/{rewrite}{-:id}");
  const struct {
    std::string_view path, category;
    std::int64_t id, combination;
    std::string_view slug;
  } cases[] = {
      {"/en/men/hummingbird-printed-t-shirt-1-2.html", "men", 1, 2, "hummingbird-printed-t-shirt"},
      {"/en/men/hummingbird-printed-t-shirt-1.html", "men", 1, 0, "hummingbird-printed-t-shirt"},
      {"/en/home/pack-2-mugs-15.html", "home", 15, 0, "pack-2-mugs"},
      {"/en/home/pack-2-mugs-15-7.html", "home", 15, 7, "pack-2-mugs"},
  };
  for (const auto& c : cases) {
    const auto m = named.MatchInfo(c.path);
    ASSERT_TRUE(m && named.MatchesRule(c.path)) << c.path;
    EXPECT_EQ(m->ID, c.id) << c.path;
    EXPECT_EQ(m->ProductAttributeID, c.combination) << c.path;
    EXPECT_EQ(m->Slug, c.slug) << c.path;
    EXPECT_EQ(named.BuildPath({.ID = c.id,
                               .Slug = std::string(c.slug),
                               .CategoryPath = std::string(c.category),
                               .ProductAttributeID = c.combination,
                               .LanguagePrefix = "en"}),
              c.path);
  }
  EXPECT_FALSE(named.MatchesRule("/en/men/hummingbird-printed-t-shirt.html")) << "no id";
  EXPECT_EQ(shelf.MatchInfo("/shelf/home-2-go-12").value_or(CategoryMatch{}).ID, 12);
}

TEST(MatchInfo, AbsentRouteUsesFallbackOnly) {
  const ProductRoute p;
  const CategoryRoute c;
  EXPECT_EQ(p.MatchInfo("/x/12-blue-shirt.html").value_or(ProductMatch{}).ID, 12);
  EXPECT_EQ(c.MatchInfo("/en/3-clothes").value_or(CategoryMatch{}).Slug, "clothes");
  EXPECT_FALSE(p.Owns("/product/blue-shirt"));
  // The rule reads as empty here although BuildPath on such a route uses the default.
  EXPECT_EQ(p.Rule(), "");
}

TEST(MatchInfo, LongHostilePaths) {
  // Linear-time matching: long paths of repeated near-misses finish at once.
  const ProductRoute p = product(kShopProductRule);
  const CategoryRoute c = category("");
  // The path ends in ".htm", one letter short of what the product rule needs, so the mismatch
  // shows only at the end of about a million dashes. The category rule accepts them all as slug
  // text.
  const std::string dashes = "/1" + std::string(1 << 20, '-') + "x.htm";
  EXPECT_FALSE(p.Owns(dashes));
  EXPECT_TRUE(c.Owns(dashes));
  std::string segments;
  for (int i = 0; i < 100000; ++i) segments += "/a";
  EXPECT_FALSE(p.Owns(segments + "/1-x.htm"));
  // Here the category part repeats over 100000 segments. The slug "x-y" shows that the compiled
  // rule coped with that, since the fallback would return "x".
  EXPECT_EQ(p.MatchInfo(segments + "/1-x-y.html").value_or(ProductMatch{}).Slug, "x-y");
  std::string binary(4096, '\0');
  // 7 and 256 share no factor, so the bytes run through all 256 values, 16 times each, NUL and "/"
  // among them.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  EXPECT_FALSE(p.Owns(binary));
}

TEST(MatchInfo, ManyRulesOnManyThreads) {
  // Each thread matches with its own copies of the expressions; more rules than a
  // thread keeps copies of must still answer each by its own rule.
  std::vector<ProductRoute> routes;
  for (int i = 0; i < 40; ++i) routes.push_back(product("/r" + std::to_string(i) + "/{id}"));
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed; they are read only after the threads have been
  // joined.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) {
          // 7 and 40 share no factor, so each round visits all 40 routes once, in an order that
          // jumps between them and starts at a different place for each thread.
          const auto& r = routes[static_cast<std::size_t>((i * 7 + t) % 40)];
          const int own = (i * 7 + t) % 40;
          // The id is one above the route number because id 0 would count as no match for route 0.
          const auto m = r.MatchInfo("/r" + std::to_string(own) + "/" + std::to_string(own + 1));
          if (!m || m->ID != own + 1) ++wrong[static_cast<std::size_t>(t)];
          // The path of the next route must be refused. Accepting it would mean that the thread
          // used another rule's expression.
          if (r.Owns("/r" + std::to_string((own + 1) % 40) + "/5"))
            ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Fallbacks, SegmentShapes) {
  struct Case {
    const char* path;
    std::optional<Want> product;
    std::optional<Want> category;
  };
  // In "12-3-4.html" the 3 is skipped as a numeric second part and 4 is the slug; in
  // "12-blue-shirt-.html" the dropped last part is empty. The product ending is case-sensitive, so
  // ".HTML" leaves only a category match. A trailing slash makes the last segment empty and
  // nothing matches.
  const Case cases[] = {
      {"/12-blue-shirt.html", Want{12, "blue"}, Want{12, "blue-shirt.html"}},
      {"/12-blue-shirt-.html", Want{12, "blue-shirt"}, Want{12, "blue-shirt-.html"}},
      {"/12-a.b-c.html", Want{12, "a.b"}, Want{12, "a.b-c.html"}},
      {"/12-3-4.html", Want{12, "4"}, Want{12, "3-4.html"}},
      {"/x12-a.html", std::nullopt, std::nullopt},
      {"/12-a.html/", std::nullopt, std::nullopt},
      {"/12-a.HTML", std::nullopt, Want{12, "a.HTML"}},
      // Files are not categories: a category's URL name never holds a ".".
      {"/img/c/3-category_default.jpg", std::nullopt, std::nullopt},
      {"/img/p/1/2/3/123-home_default.webp", std::nullopt, std::nullopt},
      {"/modules/x/12-logo.png", std::nullopt, std::nullopt},
      {"content", std::nullopt, std::nullopt},
      {"/content/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto p = detail::fallbackProductMatch(c.path);
    ASSERT_EQ(p.has_value(), c.product.has_value());
    if (p) {
      EXPECT_EQ(p->ID, c.product->id);
      EXPECT_EQ(p->Slug, c.product->slug);
    }
    const auto k = detail::fallbackCategoryMatch(c.path);
    ASSERT_EQ(k.has_value(), c.category.has_value());
    if (k) {
      EXPECT_EQ(k->ID, c.category->id);
      EXPECT_EQ(k->Slug, c.category->slug);
    }
  }
}

TEST(Fallbacks, ExcludedContentSegment) {
  // Segments are compared whole, ignoring case and outer white space, and any position counts.
  // "contents" and "con tent" are therefore different names, and empty segments do no harm.
  const std::pair<const char*, bool> cases[] = {
      {"", false},          {"///", false},         {"/content", true},
      {"content/", true},   {"/a/CONTENT/b", true}, {"/a/\tContent\xC2\xA0/b", true},
      {"/contents", false}, {"/con tent", false},   {"/a//content", true},
      {"/a/b", false},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(detail::hasExcludedContentSegment(path), want) << path;
  }
}

// As PHP's (int) reads the digits the shop's dispatcher puts in $_GET (checked against
// PHP 8.2): saturating at PHP_INT_MAX, 0 past a double's range.
TEST(Fallbacks, ParseInt64) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"", 0},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", kPHPIntMax},
      {"18446744073709551615", kPHPIntMax},
      {"18446744073709551616", kPHPIntMax},
      {"18446744073709551617", kPHPIntMax},
      {"123456789012345678901234", kPHPIntMax},
      {"0000000000000000000000000000001", 1},
      {std::string(308, '9'), kPHPIntMax},
      {std::string(400, '9'), 0},
      {"12a", 0},
      {"-5", 0},
      {" 5", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detail::parseInt64(text), want) << text;
}

// A matcher that records that it was asked.
class Probe final : public RouteMatcher {
 public:
  // Keeps a reference to the caller's counter, which must outlive the probe. That also lets the
  // const Owns count its calls.
  Probe(bool owns, int& asked) : owns_(owns), asked_(asked) {}
  bool Owns(std::string_view) const override {
    ++asked_;
    return owns_;
  }

 private:
  bool owns_;
  int& asked_;
};

TEST(CombinedMatcher, OwnsWhenAnyOwns) {
  // An empty list still gives a usable matcher, one that owns nothing.
  EXPECT_FALSE(CombineMatchers({})->Owns("/3-clothes"));

  int first = 0, second = 0;
  // Null entries are skipped, and the rest are asked in the order given until one owns the path.
  auto combined = CombineMatchers(
      {nullptr, std::make_shared<Probe>(true, first), std::make_shared<Probe>(true, second)});
  EXPECT_TRUE(combined->Owns("/x"));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0) << "the first owner answers";

  auto routes = CombineMatchers({std::make_shared<ProductRoute>(product(kShopProductRule)),
                                 std::make_shared<CategoryRoute>(category(""))});
  EXPECT_TRUE(routes->Owns("/men/12-blue-shirt.html"));
  EXPECT_TRUE(routes->Owns("/3-clothes"));
  EXPECT_FALSE(routes->Owns("/cart"));
  // The category fallback would accept "4-about" on its own; the content segment before it rules
  // the path out for both routes.
  EXPECT_FALSE(routes->Owns("/content/4-about"));
}

}  // namespace
}  // namespace storefront::prestashop::routes
