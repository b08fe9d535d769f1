// Product and category pages of the demo shop through the real binary, the links
// between them, and the paths that go to the shop instead.
#include <regex>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

using PagesTest = E2E;

// The "View product" links of a category page, in page order.
std::vector<std::string> CardLinks(const std::string& body) {
  static const std::regex link(R"re(href="([^"]*)"[^>]*>(?:View product|Voir le produit)<)re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// A page rendered by the service: 200, HTML, with the heading given.
void ExpectPage(const Result<HttpResponse>& r, std::string_view heading) {
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(r->body, HasSubstr(fmt::format(">{}</h1>", heading)));
}

TEST_F(PagesTest, CategoryAndProductPagesOfTheDemoShop) {
  ASSERT_NO_FATAL_FAILURE(Start());

  auto category = Get("/3-coffee");
  ExpectPage(category, "Coffee");
  ASSERT_TRUE(category);
  EXPECT_THAT(category->body, HasSubstr("<title>Coffee</title>"));
  EXPECT_THAT(category->body, HasSubstr("<html lang=\"en-US\">"));
  EXPECT_THAT(category->body, HasSubstr(">Quorvia</span></a>")) << "the shop's name";
  EXPECT_THAT(category->body, HasSubstr("/login\">Sign in</a>"));
  EXPECT_THAT(category->body, HasSubstr("<strong>roasted in small batches</strong>"));
  EXPECT_THAT(category->body, HasSubstr(">€23.40<")) << "19.50 and France's 20 %";
  EXPECT_THAT(CardLinks(category->body), SizeIs(6));

  // A product page at the shop's classic product URL.
  auto product = Get("/coffee/6-cold-brew-coarse-grind-500g.html");
  ExpectPage(product, "Cold brew coarse grind 500 g");
  ASSERT_TRUE(product);
  EXPECT_THAT(product->body, HasSubstr(">€23.40<"));
  // Both descriptions are the shop's HTML, made safe.
  EXPECT_THAT(product->body, HasSubstr("<p>Mix 100 g with one litre of cold water"));
  EXPECT_THAT(product->body, HasSubstr("<strong>12-hour cold extraction</strong>"));
  EXPECT_THAT(product->body, HasSubstr("name=\"id_product\" value=\"6\""));
  EXPECT_THAT(product->body, HasSubstr(">Add to cart</button>"));
  // Its category link leads back to the category page, in the page's language: the
  // demo shop has two.
  EXPECT_THAT(product->body, HasSubstr("href=\"/en/3-coffee\""));

  const auto dispatched = WaitRecord("route dispatch", [](const json::object& r) {
    return Str(r.if_contains("path")) == "/coffee/6-cold-brew-coarse-grind-500g.html";
  });
  ASSERT_TRUE(dispatched);
  EXPECT_EQ(KeysOf(*dispatched), (std::vector<std::string>{"time", "level", "msg", "owner",
                                                           "method", "path", "id", "slug"}));
  EXPECT_EQ(Str(dispatched->if_contains("owner")), "native");
  EXPECT_EQ(Str(dispatched->if_contains("id")), "6");
  const auto categoryDispatch = WaitRecord("route dispatch", [](const json::object& r) {
    return Str(r.if_contains("path")) == "/3-coffee";
  });
  ASSERT_TRUE(categoryDispatch);
  EXPECT_EQ(Str(categoryDispatch->if_contains("owner")), "native-category");
  EXPECT_EQ(KeysOf(*categoryDispatch), (std::vector<std::string>{"time", "level", "msg", "owner",
                                                                 "method", "path", "slug", "id"}));
}

// The demo shop stores no URL rule, so links follow the shop's built-in shape, and
// following them opens the same pages again. The shop has two languages, so every
// link carries the page's language, also from a page reached without one.
TEST_F(PagesTest, LinksInTheShopsShapeLeadBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string categoryPath, categoryName, firstLink, productName, categoryLink;
  } const cases[] = {
      {"/3-coffee", "Coffee",
       "/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html",
       "Ethiopia Yirgacheffe whole beans 250 g", "/en/3-coffee"},
      {"/en/3-coffee", "Coffee",
       "/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html",
       "Ethiopia Yirgacheffe whole beans 250 g", "/en/3-coffee"},
      {"/fr/3-cafe", "Café", "/fr/cafe/1-ethiopie-yirgacheffe-grains-250g-3760123450010.html",
       "Éthiopie Yirgacheffe en grains 250 g", "/fr/3-cafe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.categoryPath);
    auto category = Get(c.categoryPath);
    ExpectPage(category, c.categoryName);
    ASSERT_TRUE(category);
    const auto links = CardLinks(category->body);
    ASSERT_THAT(links, SizeIs(6));
    EXPECT_EQ(links[0], c.firstLink);

    auto product = Get(links[0]);
    ExpectPage(product, c.productName);
    ASSERT_TRUE(product);
    EXPECT_THAT(product->body, HasSubstr("href=\"" + c.categoryLink + "\""));

    auto back = Get(c.categoryLink);
    ExpectPage(back, c.categoryName);
  }

  // A product without an EAN-13 gets a link without one, which still opens it.
  auto gifts = Get("/7-gifts");
  ASSERT_TRUE(gifts);
  const auto links = CardLinks(gifts->body);
  ASSERT_THAT(links, SizeIs(6));
  EXPECT_EQ(links[2], "/en/gifts/27-gift-card-50.html");
  ExpectPage(Get(links[2]), "Gift card €50");
}

// A rule stored in the shop's configuration shapes the links and is recognised again:
// without it, /products/1-... would be taken for category 1.
TEST_F(PagesTest, StoredProductRule) {
  UseOwnShop(
      "INSERT INTO ps_configuration (name, value) VALUES "
      "('PS_ROUTE_product_rule', 'products/{id}-{rewrite}')");
  ASSERT_NO_FATAL_FAILURE(Start());
  auto category = Get("/en/3-coffee");
  ExpectPage(category, "Coffee");
  ASSERT_TRUE(category);
  const auto links = CardLinks(category->body);
  ASSERT_THAT(links, SizeIs(6));
  EXPECT_EQ(links[1], "/en/products/2-colombia-huila-whole-beans-250g");
  ExpectPage(Get(links[1]), "Colombia Huila whole beans 250 g");
}

// Whatever the visitor puts in the first path segment never reaches the page's links:
// it names no language of the shop.
TEST_F(PagesTest, HostilePathSegmentStaysText) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto r = Get("/%22%3E/3-coffee");
  ExpectPage(r, "Coffee");
  ASSERT_TRUE(r);
  EXPECT_THAT(r->body, Not(HasSubstr("\">/coffee/"))) << "the segment never closes an attribute";
  EXPECT_THAT(r->body, Not(HasSubstr("&#34;&gt;/coffee")));
  EXPECT_THAT(r->body, HasSubstr("href=\"/en/coffee/1-"));
}

TEST_F(PagesTest, UnknownPathsGoToTheShop) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string target, path, bodyPart;
  } const cases[] = {
      {"/cart", "/cart", "Continue shopping"},
      {"/", "/", "Demo Shop"},
      {"/content/4-about", "/content/4-about", "\"path\":\"/content/4-about\""},
      {"/product/ethiopia?x=1", "/product/ethiopia", "\"query\":\"x=1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Get(c.target);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(r->body, HasSubstr(c.bodyPart));
    EXPECT_FALSE(r->headers.Has("Set-Cookie"));
    const auto rec = WaitRecord("route dispatch", [&](const json::object& x) {
      return Str(x.if_contains("path")) == c.path;
    });
    ASSERT_TRUE(rec);
    EXPECT_EQ(Str(rec->if_contains("owner")), "prestashop");
    EXPECT_EQ(KeysOf(*rec),
              (std::vector<std::string>{"time", "level", "msg", "owner", "method", "path"}));
  }
}

// A page of ours that does not exist is the shop's HTML page in the path's language,
// with the way back; the reason is in the log only. Other routes keep JSON.
TEST_F(PagesTest, MissingPagesAreHTMLPagesInThePagesLanguage) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string target, lang, heading, home, logged;
  } const cases[] = {
      {"/coffee/999-nothing.html", "en-US", "Page not found", ">Back to home</a>",
       "code=404, message=product not found"},
      {"/999-nothing", "en-US", "Page not found", ">Back to home</a>",
       "code=404, message=category not found"},
      {"/fr/999-rien", "fr-FR", "Page introuvable", ">Retour à l&#39;accueil</a>",
       "code=404, message=category not found"},
      // An id past 2^64 no longer wraps round to product 1 (nor category 1): the shop's
      // (int) makes it PHP_INT_MAX, which names nothing.
      {"/en/coffee/18446744073709551617-ethiopia-yirgacheffe-whole-beans-250g.html", "en-US",
       "Page not found", ">Back to home</a>", "code=404, message=product not found"},
      {"/en/coffee/18446744073709551615-x.html", "en-US", "Page not found", ">Back to home</a>",
       "code=404, message=product not found"},
      {"/en/18446744073709551619-coffee", "en-US", "Page not found", ">Back to home</a>",
       "code=404, message=category not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Get(c.target);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(r->body, HasSubstr("<html lang=\"" + c.lang + "\">"));
    EXPECT_THAT(r->body, HasSubstr(">" + c.heading + "</h1>"));
    EXPECT_THAT(r->body, HasSubstr(c.home));
    EXPECT_THAT(r->body, HasSubstr("role=\"search\""));
    EXPECT_THAT(r->body, HasSubstr(">Quorvia</span></a>"));
    EXPECT_THAT(r->body, Not(HasSubstr("not found\"")));
    EXPECT_THAT(r->body, Not(HasSubstr("code=404")));
    const auto failed = WaitRecord("request failed", [&](const json::object& rec) {
      return Str(rec.if_contains("error")) == c.logged;
    });
    ASSERT_TRUE(failed) << c.logged;
    EXPECT_EQ(Str(failed->if_contains("status")), "404");
    // A page that does not exist is no failure of ours: crawlers would page someone.
    EXPECT_EQ(Str(failed->if_contains("level")), "INFO");
    EXPECT_FALSE(r->headers.Has("Location")) << "never a redirect to another product";
  }
  for (const auto& rec : Records("request failed"))
    EXPECT_NE(Str(rec.if_contains("level")), "ERROR");

  auto health = Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->Header("Content-Type"), "application/json");
  auto asset = Get("/dist/no-such-file.css");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->status, 404);
  EXPECT_EQ(asset->body, "{\"error\":\"Not Found\"}\n");
}

}  // namespace
}  // namespace storefront::e2e
