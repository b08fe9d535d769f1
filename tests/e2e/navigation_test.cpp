// Moving around the demo shop through the real binary: the header, menu, footer and
// switchers built from the shop's own URLs, breadcrumbs, and a listing's pages and
// sort orders.
#include <regex>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

class NavigationTest : public E2E {
 protected:
  // The body of a page that must answer 200.
  std::string Page(const std::string& target, const web::Headers& h = {}) {
    auto r = Get(target, h);
    if (!r) {
      ADD_FAILURE() << r.error().Message();
      return {};
    }
    EXPECT_EQ(r->status, 200) << target;
    return r->body;
  }
};

// The product ids of a listing's cards, in page order.
std::vector<int> CardIDs(const std::string& body) {
  static const std::regex link(R"re(href="[^"]*/(\d+)-[^"]*\.html"[^>]*>View product<)re");
  std::vector<int> out;
  for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it)
    out.push_back(std::stoi((*it)[1].str()));
  return out;
}

// The espressos 901..960 are listed at position 61 - n, priced 8 + n mod 7, and named
// in pairs ("Espresso blend 01" for 901 and 902).
std::vector<int> Range(int from, int to, int step = 1) {
  std::vector<int> out;
  for (int i = from; step > 0 ? i <= to : i >= to; i += step) out.push_back(i);
  return out;
}

TEST_F(NavigationTest, HeaderMenuFooterAndSwitchersUseTheShopsURLs) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string en = Page("/en/3-coffee");
  // The menu: the home category's active children, each with its own children.
  EXPECT_THAT(en, HasSubstr("href=\"/en/3-coffee\" aria-haspopup=\"true\">Coffee"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/9-espresso\">Espresso</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/10-filter\">Filter</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/4-tea\">Tea"));
  // Only one level below each entry.
  EXPECT_THAT(en, Not(HasSubstr(">Single estate</a></li></ul></li>")));
  // The shop's pages by their friendly names, in the page's language.
  EXPECT_THAT(en, HasSubstr("href=\"/en/login\">Sign in</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/cart?action=show\""));
  EXPECT_THAT(en, HasSubstr("action=\"/en/search\""));
  EXPECT_THAT(en, HasSubstr("href=\"/en/contact-us\">Contact us</a>"));
  // Footer: the active CMS pages in the shop's order, by its CMS rule.
  EXPECT_THAT(en, HasSubstr("href=\"/en/content/1-delivery\">Delivery</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/content/4-about-us\">About us</a>"));
  EXPECT_LT(en.find(">Delivery</a>"), en.find(">About us</a>"));
  EXPECT_THAT(en, Not(HasSubstr("Secure payment")));
  // Switchers: the page in the other language; the currency through the shop.
  EXPECT_THAT(en, HasSubstr("href=\"/en/3-coffee\" aria-current=\"true\">English</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/fr/3-cafe\">Français</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/3-coffee?SubmitCurrency=1&amp;id_currency=1\" "
                            "aria-current=\"true\">EUR €</a>"));
  EXPECT_THAT(en, HasSubstr("href=\"/en/3-coffee?SubmitCurrency=1&amp;id_currency=2\">USD $</a>"));
  // Subcategories with their images, in the shop's order.
  EXPECT_THAT(en, HasSubstr("src=\"/img/c/9-small_default.jpg\""));
  EXPECT_LT(en.find("id=\"subcategories\""), en.find(">Filter</span>"));

  const std::string fr = Page("/fr/3-cafe");
  EXPECT_THAT(fr, HasSubstr("href=\"/fr/9-expresso\">Expresso</a>"));
  EXPECT_THAT(fr, HasSubstr("href=\"/fr/connexion\""));
  EXPECT_THAT(fr, HasSubstr("href=\"/fr/content/2-mentions-legales\">Mentions légales</a>"));
  EXPECT_THAT(fr, HasSubstr("href=\"/en/3-coffee\">English</a>"));
  EXPECT_THAT(fr, HasSubstr(">USD $US</a>"));
}

TEST_F(NavigationTest, SignedInCustomerSeesNameAndCartCount) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Pairs pairs{{"id_lang", "1"},
                    {"id_currency", "2"},
                    {"id_guest", "1"},
                    {"id_customer", "1"},
                    {"logged", "1"},
                    {"id_cart", "1"},
                    {"customer_firstname", "Camille"}};
  const std::string cookie = EncryptCookie(ShopPlaintext("1.7.3", pairs));
  const std::string body =
      Page("/en/9-espresso", H({{"Cookie", fmt::format("{}={}", kCookieName, cookie)}}));
  EXPECT_THAT(body, HasSubstr("href=\"/en/my-account\">Camille</a>"));
  EXPECT_THAT(body, Not(HasSubstr(">Sign in</a>")));
  // Cart 1 holds 2 + 1 items.
  EXPECT_THAT(body, HasSubstr("leading-5 text-stone-950\">3</span>"));
  // The session's currency is the current one.
  EXPECT_THAT(body, HasSubstr("id_currency=2\" aria-current=\"true\">USD $</a>"));
}

TEST_F(NavigationTest, BreadcrumbsFollowTheTree) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string category = Page("/en/11-single-estate");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(category, m, std::regex("<ol[^>]*>.*?</ol>")));
  const std::string trail = m.str();
  EXPECT_THAT(trail, HasSubstr("href=\"/en/\">Home</a>"));
  EXPECT_THAT(trail, HasSubstr("href=\"/en/3-coffee\">Coffee</a>"));
  EXPECT_THAT(trail, HasSubstr("href=\"/en/9-espresso\">Espresso</a>"));
  EXPECT_THAT(trail, HasSubstr("aria-current=\"page\">Single estate</span>"));
  EXPECT_LT(trail.find("Coffee"), trail.find("Espresso"));

  const std::string product = Page("/en/espresso/960-espresso-blend-60.html");
  ASSERT_TRUE(std::regex_search(product, m, std::regex("<ol[^>]*>.*?</ol>")));
  EXPECT_THAT(m.str(), HasSubstr("href=\"/en/3-coffee\">Coffee</a>"));
  EXPECT_THAT(m.str(), HasSubstr("href=\"/en/9-espresso\">Espresso</a>"));
  EXPECT_THAT(m.str(), HasSubstr("aria-current=\"page\">Espresso blend 30</span>"));
}

TEST_F(NavigationTest, ListingPagesThroughSixtyProducts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string target;
    std::vector<int> ids;
    std::string showing, prev, next;
  } const cases[] = {
      {"/en/9-espresso", Range(960, 949, -1), "Showing 1-12 of 60 item(s)", "",
       "/en/9-espresso?page=2"},
      {"/en/9-espresso?page=2", Range(948, 937, -1), "Showing 13-24 of 60 item(s)", "/en/9-espresso",
       "/en/9-espresso?page=3"},
      {"/en/9-espresso?page=5", Range(912, 901, -1), "Showing 49-60 of 60 item(s)",
       "/en/9-espresso?page=4", ""},
      // A page size of the visitor's is kept in every link; the last page is partial.
      {"/en/9-espresso?resultsPerPage=25&page=3", Range(910, 901, -1), "Showing 51-60 of 60 item(s)",
       "/en/9-espresso?resultsPerPage=25&amp;page=2", ""},
      // Any page size the visitor asks for, as the shop's.
      {"/en/9-espresso?resultsPerPage=500", Range(960, 901, -1), "Showing 1-60 of 60 item(s)", "",
       ""},
      {"/en/9-espresso?page=0", Range(960, 949, -1), "Showing 1-12 of 60 item(s)", "",
       "/en/9-espresso?page=2"},
      // As the shop's PHP casts it: white space first, a fraction cut. (A repeated or
      // listed parameter is the shop's to answer.)
      {"/en/9-espresso?page=%0A%202.9", Range(948, 937, -1), "Showing 13-24 of 60 item(s)",
       "/en/9-espresso", "/en/9-espresso?page=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string body = Page(c.target);
    EXPECT_THAT(CardIDs(body), ElementsAreArray(c.ids));
    EXPECT_THAT(body, HasSubstr(c.showing));
    if (c.prev.empty()) {
      EXPECT_THAT(body, Not(HasSubstr("rel=\"prev\"")));
    } else {
      EXPECT_THAT(body, HasSubstr("rel=\"prev\" href=\"" + c.prev + "\""));
    }
    if (c.next.empty()) {
      EXPECT_THAT(body, Not(HasSubstr("rel=\"next\"")));
    } else {
      EXPECT_THAT(body, HasSubstr("rel=\"next\" href=\"" + c.next + "\""));
    }
  }
  const std::string second = Page("/en/9-espresso?page=2");
  EXPECT_THAT(second, HasSubstr("href=\"/en/9-espresso?page=2\" aria-current=\"page\">2</a>"));
  EXPECT_THAT(second, HasSubstr("href=\"/en/9-espresso?page=5\""));

  // A page past the last is the shop's empty page of the listing: 200, no cards, its
  // number in the title and canonical, the way back to the last page in the head.
  struct Beyond {
    std::string target, title, canonical, prev;
  } const beyond[] = {
      {"/en/9-espresso?page=6", "Espresso (6)", "/en/9-espresso?page=6", "/en/9-espresso?page=5"},
      {"/en/9-espresso?resultsPerPage=25&page=4", "Espresso (4)", "/en/9-espresso?page=4",
       "/en/9-espresso?page=3"},
  };
  for (const auto& b : beyond) {
    SCOPED_TRACE(b.target);
    auto r = Get(b.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(CardIDs(r->body), ::testing::IsEmpty());
    EXPECT_THAT(r->body, HasSubstr("<title>" + b.title + "</title>"));
    EXPECT_THAT(r->body, HasSubstr("<link rel=\"canonical\" href=\"" + b.canonical + "\">"));
    EXPECT_THAT(r->body, HasSubstr("<link rel=\"prev\" href=\"" + b.prev + "\">"));
    EXPECT_THAT(r->body, Not(HasSubstr("<link rel=\"next\"")));
    EXPECT_THAT(r->body, HasSubstr("There are no products in this category yet."));
  }
}

TEST_F(NavigationTest, SortOrdersKeepPositionOrderOnTies) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Ties (equal names or prices) list the lower position, the higher id, first.
  struct Case {
    std::string order;
    std::vector<int> first;
  } const cases[] = {
      {"product.position.asc", {960, 959, 958, 957}},
      {"product.name.asc", {902, 901, 904, 903}},
      {"product.name.desc", {960, 959, 958, 957}},
      // Price 8: 956, 949, ... 907; then price 9: 957, 950, ...
      {"product.price.asc", {956, 949, 942, 935, 928, 921, 914, 907, 957, 950}},
      // Price 14: 955, 948, ... 906; then price 13.
      {"product.price.desc", {955, 948, 941, 934, 927, 920, 913, 906, 954, 947}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const auto ids = CardIDs(Page("/en/9-espresso?order=" + c.order));
    ASSERT_GE(ids.size(), c.first.size());
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + c.first.size()), c.first);
  }
  // Paging keeps the order; a new order starts again at page 1.
  const std::string body = Page("/en/9-espresso?order=product.name.desc&page=2");
  EXPECT_THAT(CardIDs(body), ElementsAreArray(Range(948, 937, -1)));
  EXPECT_THAT(body,
              HasSubstr("rel=\"next\" href=\"/en/9-espresso?order=product.name.desc&amp;page=3\""));
  EXPECT_THAT(body,
              HasSubstr("href=\"/en/9-espresso?order=product.price.asc\">Price, low to high</a>"));
  EXPECT_THAT(body, HasSubstr("aria-current=\"true\">Name, Z to A</a>"));
}

// What we do not serve as the shop would (its filters, an order only it knows, any other
// parameter) is the shop's answer, never our plain listing; the shop here echoes what it
// was asked.
TEST_F(NavigationTest, ListingsWeDoNotServeAreTheShops) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::string query :
       {"q=Color-White", "page=2&q=Price-%E2%82%AC-10-20", "order=product.weight.asc",
        "order=product.sales.desc", "utm_source=mail", "page=2&page=3"}) {
    SCOPED_TRACE(query);
    const std::string body = Page("/en/9-espresso?" + query);
    EXPECT_THAT(body, HasSubstr("\"path\":\"/en/9-espresso\""));
    EXPECT_THAT(body, HasSubstr("\"query\":\"" + query + "\""));
    EXPECT_THAT(CardIDs(body), ::testing::IsEmpty());
  }
}

// The currency switcher's links are answered here as the shop answers them: the page
// itself in the new currency, with the cookie holding it; a currency the shop does not
// sell changes nothing.
TEST_F(NavigationTest, CurrencySwitchIsAnsweredHere) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto cookieOf = [](const HttpResponse& r) {
    const auto values = r.headers.Values("Set-Cookie");
    return values.size() == 1 ? ParseSetCookie(values[0]).value_or(SetCookie{}).value
                              : std::string();
  };
  auto dollars = Get("/en/3-coffee?SubmitCurrency=1&id_currency=2", H({{"X-Request-Id", "usd"}}));
  ASSERT_TRUE(dollars) << dollars.error().Message();
  EXPECT_EQ(dollars->status, 200);
  EXPECT_THAT(dollars->body, HasSubstr(">$"));
  const std::string cookie = cookieOf(*dollars);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(ValueOf(DecryptCookie(cookie), "id_currency"), "2");
  const auto dispatched = WaitRecord("route dispatch", [](const json::object& rec) {
    return Str(rec.if_contains("path")) == "/en/3-coffee";
  });
  ASSERT_TRUE(dispatched);
  EXPECT_EQ(Str(dispatched->if_contains("owner")), "native-category");

  const web::Headers withCookie = H({{"Cookie", fmt::format("{}={}", kCookieName, cookie)}});
  const struct {
    std::string target, shows;
    std::string currency;  // "" when the cookie is not written again
  } cases[] = {
      {"/en/coffee/1-x.html", ">$", ""},
      {"/en/3-coffee?SubmitCurrency=1&id_currency=99", ">$", ""},
      {"/en/3-coffee?id_currency=1", ">$", ""},
      {"/en/coffee/1-x.html?SubmitCurrency=1&id_currency=1", ">€", "1"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target, withCookie);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.target;
    EXPECT_THAT(r->body, HasSubstr(c.shows)) << c.target;
    const std::string written = cookieOf(*r);
    EXPECT_EQ(written.empty() ? "" : ValueOf(DecryptCookie(written), "id_currency"), c.currency)
        << c.target;
  }
}

}  // namespace
}  // namespace storefront::e2e
