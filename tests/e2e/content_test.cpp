// What the demo shop's pages show beyond their rows, through the real binary: pictures,
// safe descriptions, the shop's redirects, canonical and alternate addresses, structured
// data, and the pages a shop would not show.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kBase = "http://shop.test";
constexpr std::string_view kProduct1 =
    "/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html";

// The shop's own variations: canonical redirects on, an Arabic (right-to-left) language,
// a description with a script and an onerror, a disabled product, one hidden from the
// catalogue, an inactive category, and a product listed for another shop only.
constexpr std::string_view kShopChanges = R"sql(
INSERT INTO ps_configuration (name, value) VALUES ('PS_CANONICAL_REDIRECT', '2');
INSERT INTO ps_lang (id_lang, active, iso_code, name, is_rtl) VALUES (3, 1, 'ar', 'العربية', 1);
INSERT INTO ps_lang_shop (id_lang, id_shop) VALUES (3, 1);
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description)
  SELECT id_product, id_shop, 3, CONCAT('منتج ', id_product), link_rewrite, description_short, description
  FROM ps_product_lang WHERE id_lang = 1;
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description)
  SELECT id_category, id_shop, 3, CONCAT('فئة ', id_category), link_rewrite, description
  FROM ps_category_lang WHERE id_lang = 1;
UPDATE ps_product_lang SET description = '<p>Kept</p><script>alert("x")</script><img src="x" onerror="alert(1)" >' WHERE
                                              id_product = 2;
UPDATE ps_product_shop SET active = 0, redirect_type = '404' WHERE id_product = 3;
UPDATE ps_product_shop SET visibility = 'none' WHERE id_product = 4;
UPDATE ps_category SET active = 0 WHERE id_category = 8;
)sql";

class ContentTest : public E2E {
 protected:
  void StartWith(bool ownShop) {
    if (ownShop) {
      ASSERT_NO_FATAL_FAILURE(UseOwnShop(kShopChanges));
    }
    env_["PRESTASHOP_BASE_URL"] = std::string(kBase);
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  HttpResponse MustGet(std::string_view target) {
    auto r = Get(target);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : HttpResponse{};
  }
};

TEST_F(ContentTest, ProductPageWithPicturesAndWhatSearchEnginesRead) {
  ASSERT_NO_FATAL_FAILURE(StartWith(false));
  const HttpResponse r = MustGet(kProduct1);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string& b = r.body;
  // The cover at the large size with every size in srcset, its legend as alt, the
  // gallery's two other pictures below the fold.
  EXPECT_THAT(b, HasSubstr("src=\"http://shop.test/1-large_default/"
                           "ethiopia-yirgacheffe-whole-beans-250g.jpg\""));
  EXPECT_THAT(b, HasSubstr("/1-home_default/ethiopia-yirgacheffe-whole-beans-250g.jpg 250w, "));
  EXPECT_THAT(b, HasSubstr("/1-large_default/ethiopia-yirgacheffe-whole-beans-250g.jpg 800w\""));
  EXPECT_THAT(b, HasSubstr("width=\"800\" height=\"800\" alt=\"A bag of Ethiopia Yirgacheffe "
                           "whole beans\">"));
  EXPECT_THAT(b, HasSubstr("/32-medium_default/ethiopia-yirgacheffe-whole-beans-250g.jpg\""));
  EXPECT_THAT(b, HasSubstr("alt=\"In the cup\" loading=\"lazy\""));
  // Title and description from the shop's meta fields; canonical and alternates absolute.
  EXPECT_THAT(b, HasSubstr("<title>Ethiopia Yirgacheffe coffee beans, light roast | "
                           "Quorvia</title>"));
  EXPECT_THAT(b, HasSubstr("<meta name=\"description\" content=\"Washed Yirgacheffe from Gedeo"));
  EXPECT_THAT(b,
              HasSubstr(fmt::format("<link rel=\"canonical\" href=\"{}{}\">", kBase, kProduct1)));
  EXPECT_THAT(b, HasSubstr(fmt::format("<link rel=\"alternate\" hreflang=\"x-default\" "
                                       "href=\"{}{}\">",
                                       kBase, kProduct1)));
  // Each language by its language code, as the shop's alternates.
  EXPECT_THAT(b, HasSubstr("hreflang=\"fr-fr\" href=\"http://shop.test/fr/cafe/"
                           "1-ethiopie-yirgacheffe-grains-250g-3760123450010.html\">"));
  EXPECT_THAT(b, HasSubstr("<meta property=\"og:type\" content=\"product\">"));
  EXPECT_THAT(b,
              HasSubstr("<meta property=\"og:image\" content=\"http://shop.test/1-large_default/"));
  EXPECT_THAT(b, Not(HasSubstr("name=\"robots\"")));
  // Structured data: the product and the trail.
  EXPECT_THAT(b, HasSubstr(R"("@type":"Product","name":"Ethiopia Yirgacheffe whole beans 250 g")"));
  EXPECT_THAT(b, HasSubstr(R"("gtin13":"3760123450010")"));
  EXPECT_THAT(b, HasSubstr(R"("@type":"BreadcrumbList")"));
  // The language switcher's entries lead to the same product in each language.
  EXPECT_THAT(b, HasSubstr(">Français</a>"));

  // A product without pictures shows the shop's no-picture image.
  const HttpResponse bare = MustGet("/en/tableware/31-x.html");
  ASSERT_EQ(bare.status, 200);
  EXPECT_THAT(bare.body, HasSubstr("src=\"http://shop.test/img/p/en-default-large_default.jpg\""));

  // A sorted listing is listed as the shop lists it, its canonical the plain page; a
  // product's other address is a duplicate; a combination is the product itself.
  const HttpResponse sorted = MustGet("/en/3-coffee?order=product.name.desc");
  EXPECT_THAT(sorted.body, Not(HasSubstr("name=\"robots\"")));
  EXPECT_THAT(sorted.body,
              HasSubstr("<link rel=\"canonical\" href=\"http://shop.test/en/3-coffee\">"));
  EXPECT_THAT(MustGet(std::string(kProduct1) + "?utm_source=mail").body,
              HasSubstr("<meta name=\"robots\" content=\"noindex, follow\">"));
  EXPECT_THAT(MustGet(std::string(kProduct1) + "?id_product_attribute=0").body,
              Not(HasSubstr("noindex")));
}

TEST_F(ContentTest, CardsShowTheirCoverAndTheShortDescriptionsText) {
  ASSERT_NO_FATAL_FAILURE(StartWith(false));
  const HttpResponse r = MustGet("/en/3-coffee");
  ASSERT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr("src=\"http://shop.test/1-home_default/"
                                "ethiopia-yirgacheffe-whole-beans-250g.jpg\""));
  EXPECT_THAT(r.body,
              HasSubstr(">Floral and bright, with notes of jasmine, bergamot and lemon.</p>"));
  EXPECT_THAT(r.body, Not(HasSubstr("&lt;strong&gt;")));
  // Without a meta title the category's name; with one, the shop's.
  EXPECT_THAT(r.body, HasSubstr("<title>Coffee</title>"));
  EXPECT_THAT(MustGet("/en/4-tea").body,
              HasSubstr("<title>Loose-leaf tea from family gardens | Quorvia</title>"));
}

TEST_F(ContentTest, PicturesStayWithTheShop) {
  ASSERT_NO_FATAL_FAILURE(StartWith(false));
  for (const char* path : {"/1-large_default/ethiopia-yirgacheffe-whole-beans-250g.jpg",
                           "/img/p/1/1-large_default.jpg", "/img/p/en-default-home_default.jpg"}) {
    const HttpResponse r = MustGet(path);
    EXPECT_EQ(r.status, 200) << path;
    // The stand-in shop's echo: the request reached it as sent.
    EXPECT_THAT(r.body, HasSubstr(fmt::format("\"path\":\"{}\"", path))) << path;
  }
}

TEST_F(ContentTest, TheShopsRedirectsAndPagesItWouldNotShow) {
  ASSERT_NO_FATAL_FAILURE(StartWith(true));
  // The retired product sends its visitors to its replacement's canonical address.
  const HttpResponse retired = MustGet("/en/coffee/33-house-blend-retired.html");
  EXPECT_EQ(retired.status, 301);
  EXPECT_EQ(retired.Header("Location"), fmt::format("{}{}", kBase, kProduct1));
  // A wrong slug or category segment goes to the canonical address, query kept.
  const HttpResponse wrong = MustGet("/en/tea/1-old-name.html?utm_source=mail");
  EXPECT_EQ(wrong.status, 301);
  EXPECT_EQ(wrong.Header("Location"), fmt::format("{}{}?utm_source=mail", kBase, kProduct1));
  EXPECT_EQ(MustGet("/en/3-koffee").Header("Location"), "http://shop.test/en/3-coffee");

  for (const char* path : {"/en/coffee/3-x.html", "/en/coffee/4-x.html", "/en/8-kitchen-linen"}) {
    const HttpResponse r = MustGet(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_THAT(r.Header("Content-Type"), HasSubstr("text/html")) << path;
  }
}

TEST_F(ContentTest, RightToLeftLanguageAndSafeDescriptions) {
  ASSERT_NO_FATAL_FAILURE(StartWith(true));
  const HttpResponse ar =
      MustGet("/ar/coffee/2-colombia-huila-whole-beans-250g-3760123450027.html");
  ASSERT_EQ(ar.status, 200) << ar.body;
  EXPECT_THAT(ar.body, HasSubstr("<html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_THAT(ar.body, HasSubstr("<p>Kept</p><img src=\"x\" alt=\"\" loading=\"lazy\">"));
  EXPECT_THAT(ar.body, Not(HasSubstr("alert")));
  EXPECT_THAT(ar.body, HasSubstr("hreflang=\"ar\""));
}

}  // namespace
}  // namespace storefront::e2e
