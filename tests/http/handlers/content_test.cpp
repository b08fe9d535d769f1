#include "http/handlers/content.hpp"

#include <gtest/gtest.h>

#include "cmd/proxy/wiring.hpp"
#include "sql/db.hpp"

namespace storefront::http::handlers {
namespace {

namespace ps = prestashop;

// Languages 1 and 2 exist and 1 is the default; the language cases below rely on 7 being absent.
ps::routes::URLSettings Urls() {
  ps::routes::URLSettings u;
  u.Languages = {{1, "en"}, {2, "fr"}};
  u.DefaultLanguageID = 1;
  u.Rewriting = true;
  return u;
}

// A missing or differently cased language segment gives no redirect by itself. Once another part
// differs, the target is the full canonical path, language included, with the query carried over
// unchanged.
TEST(Content, CanonicalRedirectIgnoresTheLanguageSegmentAlone) {
  const ps::routes::URLSettings urls = Urls();
  const ContentContext cc{.urls = &urls};
  struct Case {
    const char* path;
    const char* query;
    std::optional<std::string> want;
  } cases[] = {
      {"/en/coffee/1-beans.html", "", std::nullopt},
      {"/coffee/1-beans.html", "", std::nullopt},     // no language segment
      {"/EN/coffee/1-beans.html", "", std::nullopt},  // another case
      {"/en/coffee/1-old.html", "", "/en/coffee/1-beans.html"},
      {"/en/tea/1-beans.html", "a=1&b", "/en/coffee/1-beans.html?a=1&b"},
      {"/coffee/1-old.html", "", "/en/coffee/1-beans.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalRedirect(cc, c.path, c.query, "/en/coffee/1-beans.html", 1), c.want)
        << c.path;
  }
}

TEST(Content, DuplicateQuery) {
  for (const char* q : {"page=2", "order=product.price.asc", "q=Color-Red",
                        "id_product_attribute=3&page=2", "utm_source=x"}) {
    EXPECT_TRUE(DuplicateQuery(q)) << q;
  }
  // A combination alone, or a query with no parameters in it, is no duplicate; adding page=2 to
  // the combination makes it one.
  for (const char* q : {"", "id_product_attribute=3", "&"}) EXPECT_FALSE(DuplicateQuery(q)) << q;
}

TEST(Content, ACookiesLanguageTheShopNoLongerHasIsItsDefault) {
  const wiring::ShopLanguages languages(std::make_shared<const ps::routes::URLSettings>(Urls()));
  const auto resolve = [&](std::string_view path, std::int64_t fallback) {
    return sql::RunSync(languages.ResolveLanguageID(RequestContext::Background(), path, fallback));
  };
  // The path's language wins over the fallback: "/fr/" gives 2 although 1 was passed.
  EXPECT_EQ(resolve("/fr/3-cafe", 1), 2);
  EXPECT_EQ(resolve("/3-cafe", 2), 2);  // the cookie's language, still offered
  EXPECT_EQ(resolve("/3-cafe", 7), 1);  // gone: the default
  EXPECT_EQ(resolve("/3-cafe", 0), 0);  // none: the stage's own fallback
}

TEST(Content, PicturesOfTheCombinationShown) {
  const ps::routes::URLSettings urls = Urls();
  const ps::images::Catalog images({{"medium_default", 452, 452}, {"large_default", 800, 800}},
                                   true, "");
  const ContentContext cc{.images = &images, .urls = &urls};
  ps::session::Visit visit;
  const auto idsOf = [](const viewmodel::ProductPageData& v) {
    std::vector<std::string> out{v.Cover.URL};
    for (const auto& g : v.Gallery) out.push_back(g.URL);
    return out;
  };
  const auto url = [](int id) { return "/" + std::to_string(id) + "-large_default/x.jpg"; };
  const auto thumb = [](int id) { return "/" + std::to_string(id) + "-medium_default/x.jpg"; };
  const struct {
    const char* name;
    std::vector<std::int64_t> combinationImages;
    std::vector<std::string> want;  // main picture, then the gallery
  } cases[] = {
      {"no images of its own: the product's, its cover first", {}, {url(11), thumb(10), thumb(12)}},
      {"its own images, the cover among them", {11, 12}, {url(11), thumb(12)}},
      {"its own images without the cover: the first", {12, 10}, {url(10), thumb(12)}},
      {"images of no product image: the product's", {99}, {url(11), thumb(10), thumb(12)}},
  };
  for (const auto& c : cases) {
    viewmodel::ProductPageData view;
    view.Product.Slug = "x";
    view.Product.CoverImageID = 11;
    view.Product.Images = {{10, false, ""}, {11, true, ""}, {12, false, ""}};
    view.CombinationImages = c.combinationImages;
    FillProductPictures(view, cc, visit);
    EXPECT_EQ(idsOf(view), c.want) << c.name;
  }
}

}  // namespace
}  // namespace storefront::http::handlers
