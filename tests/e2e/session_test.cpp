// The visitor session shared with the shop, end to end: new guests, the shop's own
// cookies, language changes, broken cookies, checksums the shop accepts, and many
// first visits at once.
#include <algorithm>
#include <set>
#include <sstream>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"
#include "prestashop/config/config.hpp"

namespace storefront::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr std::string_view kHost = "shop.example.test";

class SessionTest : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(UseOwnShop());
  }

  std::string Count(std::string_view table) const {
    return Shop().Query(fmt::format("SELECT COUNT(*) FROM ps_{}", table));
  }

  // A GET from the usual host with the request id given, optionally with our cookie.
  Result<HttpResponse> Visit(std::string_view target, std::string_view requestID,
                             std::string_view cookie = "", const web::Headers& extra = {}) {
    web::Headers h = H({{"Host", kHost}, {"X-Request-Id", requestID}});
    if (!cookie.empty()) h.Add("Cookie", fmt::format("{}={}", kCookieName, cookie));
    for (const auto& [k, v] : extra) h.Add(k, v);
    return Get(target, h);
  }

  // The one Set-Cookie of a response, parsed; a test failure when there is not exactly one.
  static SetCookie OnlySetCookie(const HttpResponse& r) {
    const auto values = r.headers.Values("Set-Cookie");
    EXPECT_EQ(values.size(), 1u);
    if (values.empty()) return {};
    return ParseSetCookie(values[0]).value_or(SetCookie{});
  }
};

// Pairs of a cookie the shop writes for a signed-in customer with cart 1.
Pairs SignedInPairs(std::string_view customer = "1") {
  return {{"date_add", "2024-05-01 09:12:44"},
          {"id_lang", "1"},
          {"id_currency", "1"},
          {"id_guest", "1"},
          {"id_connections", "1"},
          {"id_customer", std::string(customer)},
          {"customer_lastname", "Laurent"},
          {"customer_firstname", "Camille"},
          {"passwd", "$2y$10$abcdefghijklmnopqrstuv"},
          {"logged", "1"},
          {"email", "camille.laurent@example.com"},
          {"id_cart", "1"}};
}

TEST_F(SessionTest, FirstVisitCreatesOneGuestAndOneConnection) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Count("guest"), "2\n");
  ASSERT_EQ(Count("connections"), "2\n");

  auto first = Visit("/3-coffee", "first", "", H({{"Referer", "https://ref.example/?q=\"x'y\""}}));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(Count("guest"), "3\n");
  EXPECT_EQ(Count("connections"), "3\n");
  EXPECT_EQ(Shop().Query("SELECT id_guest, ip_address, http_referer FROM ps_connections WHERE "
                         "id_connections = 3"),
            "3\t2130706433\thttps://ref.example/?q=\"x'y\"\n");

  const SetCookie sc = OnlySetCookie(*first);
  EXPECT_EQ(sc.name, kCookieName);
  EXPECT_THAT(sc.value, ::testing::StartsWith("def50200"));
  // A 480-hour cookie, as the shop's default PS_COOKIE_LIFETIME_FO gives it.
  ASSERT_EQ(sc.attributes.size(), 5u);
  EXPECT_THAT(sc.attributes[0], ::testing::StartsWith("Expires="));
  EXPECT_THAT(
      std::vector<std::string>(sc.attributes.begin() + 1, sc.attributes.end()),
      UnorderedElementsAre("Path=/", "Domain=shop.example.test", "HttpOnly", "SameSite=Lax"));

  const Pairs pairs = DecryptCookie(sc.value);
  // The pairs the shop's own first page leaves (no country for a visitor of the default).
  EXPECT_THAT(KeysOf(pairs), ElementsAre("date_add", "id_lang", "id_currency", "id_guest",
                                         "id_connections", "checksum"));
  EXPECT_EQ(ValueOf(pairs, "id_guest"), "3");
  EXPECT_EQ(ValueOf(pairs, "id_connections"), "3");
  EXPECT_EQ(ValueOf(pairs, "id_lang"), "1");
  EXPECT_EQ(ValueOf(pairs, "id_currency"), "1");
  EXPECT_TRUE(HasShopChecksum(pairs, "1.7.3"));

  auto rec = RequestComplete("first");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("parse_status")), "anonymous");
  EXPECT_EQ(Str(rec->if_contains("customer_id")), "null");
  EXPECT_EQ(Str(rec->if_contains("cart_id")), "null");

  // The browser sends the cookie back: nothing new is created or written.
  for (std::string_view target : {"/3-coffee", "/coffee/2-colombia-huila-whole-beans-250g.html"}) {
    auto again = Visit(target, "again", sc.value);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_FALSE(again->headers.Has("Set-Cookie")) << target;
  }
  EXPECT_EQ(Count("guest"), "3\n");
  EXPECT_EQ(Count("connections"), "3\n");
  rec = RequestComplete("again");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("parse_status")), "decoded");

  // A path that is not ours only reads: no guest, no cookie.
  auto shopPage = Visit("/cart", "cart");
  ASSERT_TRUE(shopPage);
  EXPECT_FALSE(shopPage->headers.Has("Set-Cookie"));
  EXPECT_EQ(Count("guest"), "3\n");

  // Behind a TLS proxy listing two hosts: Secure, and the first host as the domain.
  auto proxied = Visit(
      "/4-tea", "tls", "",
      H({{"X-Forwarded-Proto", "HTTPS"}, {"X-Forwarded-Host", "a.example.test, b.example.test"}}));
  ASSERT_TRUE(proxied);
  EXPECT_THAT(OnlySetCookie(*proxied).attributes,
              ::testing::IsSupersetOf(
                  {"Path=/", "Domain=a.example.test", "HttpOnly", "Secure", "SameSite=Lax"}));
  EXPECT_EQ(Count("guest"), "4\n");

  // A POST to one of our paths goes to the shop, which makes its own session: no rows here.
  HttpClient c(port_, 15s);
  auto posted = c.Do("POST", "/3-coffee", H({{"Host", kHost}}), "id_product=1");
  ASSERT_TRUE(posted) << posted.error().Message();
  EXPECT_THAT(posted->body, HasSubstr("\"method\":\"POST\""));
  EXPECT_FALSE(posted->headers.Has("Set-Cookie"));
  EXPECT_EQ(Count("guest"), "4\n");
  EXPECT_EQ(Count("connections"), "4\n");
}

// Rows only where the shop writes them: not for known robots or pages that do not
// exist; and the Referer as the shop stores it.
TEST_F(SessionTest, RowsOnlyForPagesOfVisitors) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto bot = Visit("/3-coffee", "bot", "",
                   H({{"User-Agent",
                       "Mozilla/5.0 (compatible; Googlebot/2.1; "
                       "+http://www.google.com/bot.html)"}}));
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->status, 200);
  EXPECT_FALSE(bot->headers.Has("Set-Cookie"));
  for (std::string_view missing : {"/999-nowhere", "/coffee/999-nothing.html"}) {
    auto r = Visit(missing, "missing");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << missing;
    EXPECT_FALSE(r->headers.Has("Set-Cookie")) << missing;
  }
  EXPECT_EQ(Count("guest"), "2\n");
  EXPECT_EQ(Count("connections"), "2\n");

  // Referers the column cannot hold as sent: too long, not UTF-8, or our own host.
  const std::string longReferer = "https://ref.example/" + std::string(400, 'r');
  struct {
    std::string referer, stored;
  } const referers[] = {
      {longReferer, longReferer.substr(0, 254)},
      {"https://ref.example/\xFF\xC3(", "https://ref.example/("},
      {"https://www.shop.example.test/4-tea", ""},
      {"", ""},
  };
  int connection = 3;
  for (const auto& r : referers) {
    web::Headers h;
    if (!r.referer.empty()) h.Add("Referer", r.referer);
    auto page = Visit("/3-coffee", "referer", "", h);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(Shop().Query(fmt::format(
                  "SELECT http_referer FROM ps_connections WHERE id_connections = {}", connection)),
              r.stored + "\n");
    ++connection;
  }
  EXPECT_EQ(Count("guest"), "6\n");
  EXPECT_EQ(Count("connections"), "6\n");
}

// A failing insert (the database down, or refusing the rows) leaves no guest without its
// connection; the page is served without a session, no cookie, and the cause is logged.
TEST_F(SessionTest, FailedInsertsLeaveNoOrphanAndServeThePageWithoutASession) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Shop().Run("ALTER TABLE ps_connections ADD must_have INT NOT NULL"));
  auto r = Visit("/3-coffee", "broken-insert");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("<title>Coffee</title>"));
  EXPECT_THAT(r->body, Not(HasSubstr("must_have")));
  EXPECT_FALSE(r->headers.Has("Set-Cookie"));
  EXPECT_EQ(Count("guest"), "2\n");
  const auto warned = WaitRecord("new visitor session not created; serving the page without one",
                                 [](const json::object& rec) {
                                   return Str(rec.if_contains("error")).find("must_have") !=
                                          std::string::npos;
                                 });
  EXPECT_TRUE(warned) << "the cause is logged";
  const auto record = WaitRecord("request complete", [](const json::object& rec) {
    return Str(rec.if_contains("session")) == "unavailable";
  });
  EXPECT_TRUE(record) << "the access record says so";
}

TEST_F(SessionTest, SignedInShopCookie) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string cookie = EncryptCookie(ShopPlaintext("1.7.3", SignedInPairs()));

  auto product = Visit("/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html", "product", cookie);
  ASSERT_TRUE(product) << product.error().Message();
  EXPECT_EQ(product->status, 200);
  EXPECT_THAT(product->body, HasSubstr("/my-account\">Camille</a>"));
  EXPECT_THAT(product->body, HasSubstr(">3</span></a>"));
  EXPECT_THAT(product->body, HasSubstr(">Ethiopia Yirgacheffe whole beans 250 g</h1>"));
  EXPECT_FALSE(product->headers.Has("Set-Cookie"));
  auto rec = RequestComplete("product");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("parse_status")), "decoded");
  EXPECT_EQ(Str(rec->if_contains("customer_id")), "1");
  EXPECT_EQ(Str(rec->if_contains("cart_id")), "1");

  auto category = Visit("/3-coffee", "category", cookie);
  ASSERT_TRUE(category);
  EXPECT_THAT(category->body, HasSubstr("/my-account\">Camille</a>"));
  EXPECT_THAT(category->body, HasSubstr(">3</span></a>"));
  EXPECT_FALSE(category->headers.Has("Set-Cookie"));
  EXPECT_EQ(Count("guest"), "2\n");

  // A signed-in cookie naming a customer the shop does not have: a guest page.
  const std::string ghost = EncryptCookie(ShopPlaintext("1.7.3", SignedInPairs("999")));
  auto unknown = Visit("/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html", "ghost", ghost);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 200);
  EXPECT_THAT(unknown->body, HasSubstr("/login\">Sign in</a>"));
  EXPECT_THAT(unknown->body, Not(HasSubstr("Camille")));
}

// A cookie naming a customer the shop cannot load is logged out as config.inc.php logs
// it out (Cookie::logout(): every pair dropped): the page is a new guest's, and the one
// cookie written is that guest's, nothing of the signed-in one kept; not even when the
// path's language would have rewritten it.
TEST_F(SessionTest, ACustomerTheShopCannotLoadIsLoggedOut) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string ghost = EncryptCookie(ShopPlaintext("1.7.3", SignedInPairs("999")));
  struct Case {
    std::string target, id, lang, guest;
  } const cases[] = {
      {"/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html", "ghost-product", "1", "3"},
      {"/fr/3-cafe", "ghost-fr", "2", "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Visit(c.target, c.id, ghost);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(r->body, Not(HasSubstr("Camille")));
    EXPECT_THAT(r->body, Not(HasSubstr(">3</span></a>"))) << "the cart went with the login";
    const SetCookie sc = OnlySetCookie(*r);
    const Pairs pairs = DecryptCookie(sc.value);
    // A new guest's pairs, as the shop writes them: nothing of the customer's is left.
    EXPECT_THAT(KeysOf(pairs), ElementsAre("date_add", "id_lang", "id_currency", "id_guest",
                                           "id_connections", "checksum"));
    EXPECT_EQ(ValueOf(pairs, "id_guest"), c.guest) << "a guest of its own";
    EXPECT_EQ(ValueOf(pairs, "id_lang"), c.lang);
    EXPECT_TRUE(HasShopChecksum(pairs, "1.7.3"));
  }
  EXPECT_EQ(Count("guest"), "4\n");
}

// A customer the shop has but bans (deleted, or disabled in the back office) is logged
// out and sent away, as FrontController::init does: 302 to the Referer (when it is this
// shop), else to the home page, the visitor's cookie deleted as Cookie::logout() deletes
// it, no page, no rows.
TEST_F(SessionTest, ABannedCustomerIsLoggedOutAndSentAway) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string name, update;
  } const cases[] = {
      {"deleted", "UPDATE ps_customer SET deleted = 1 WHERE id_customer = 2"},
      {"disabled", "UPDATE ps_customer SET deleted = 0, active = 0 WHERE id_customer = 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Shop().Run(c.update));
    Pairs noah = SignedInPairs("2");
    const std::string cookie = EncryptCookie(ShopPlaintext("1.7.3", noah));
    for (const std::string target :
         {"/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html", "/en/3-coffee"}) {
      SCOPED_TRACE(target);
      auto r = Visit(target, "banned-" + c.name, cookie);
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->status, 302);
      EXPECT_EQ(r->Header("Location"), "/en/");
      EXPECT_EQ(r->body, "");
      const SetCookie sc = OnlySetCookie(*r);
      EXPECT_EQ(sc.name, kCookieName);
      EXPECT_EQ(sc.value, "0");
      EXPECT_THAT(sc.attributes,
                  ElementsAre("Expires=Thu, 01 Jan 1970 00:00:01 GMT", "Max-Age=0", "Path=/",
                              "Domain=shop.example.test", "HttpOnly", "SameSite=Lax"));
      auto back = Visit(target, "banned-back-" + c.name, cookie,
                        H({{"Referer", "http://shop.example.test/en/4-tea"}}));
      ASSERT_TRUE(back);
      EXPECT_EQ(back->status, 302);
      EXPECT_EQ(back->Header("Location"), "http://shop.example.test/en/4-tea");
      // A Referer on another host is not followed: home instead.
      auto off = Visit(target, "banned-off-" + c.name, cookie,
                       H({{"Referer", "https://elsewhere.example/phish"}}));
      ASSERT_TRUE(off);
      EXPECT_EQ(off->Header("Location"), "/en/");
    }
  }
  EXPECT_EQ(Count("guest"), "2\n");
}

TEST_F(SessionTest, LanguageChangeRewritesTheCookie) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Pairs original = SignedInPairs();
  const std::string cookie = EncryptCookie(ShopPlaintext("1.7.3", original));

  auto fr = Visit("/fr/3-cafe", "fr", cookie);
  ASSERT_TRUE(fr) << fr.error().Message();
  EXPECT_EQ(fr->status, 200);
  EXPECT_THAT(fr->body, HasSubstr(">Café</h1>"));
  // The account page by the shop's French name for it.
  EXPECT_THAT(fr->body, HasSubstr("/fr/mon-compte\">Camille</a>"));
  EXPECT_THAT(fr->body, HasSubstr("<html lang=\"fr-FR\">"));
  EXPECT_THAT(fr->body, HasSubstr(">Panier<"));
  const SetCookie sc = OnlySetCookie(*fr);
  EXPECT_EQ(sc.name, kCookieName);
  const Pairs pairs = DecryptCookie(sc.value);
  ASSERT_GE(pairs.size(), 4u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"id_lang", "2"}));
  // Everything else the shop wrote is kept as it was, in its place.
  for (size_t i = 0; i < original.size(); ++i) {
    if (original[i].first != "id_lang") {
      EXPECT_EQ(pairs[i], original[i]) << original[i].first;
    }
  }
  EXPECT_EQ(pairs.size(), original.size() + 1);  // the checksum
  EXPECT_TRUE(HasShopChecksum(pairs, "1.7.3"));
  EXPECT_EQ(Count("guest"), "2\n");
  auto rec = RequestComplete("fr");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("parse_status")), "decoded");

  // The rewritten cookie is in the page's language: nothing more to write.
  auto again = Visit("/fr/3-cafe", "fr-again", sc.value);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->headers.Has("Set-Cookie"));
}

// A cookie the service cannot read (another key, another shop on the domain, garbage) or
// one the shop would refuse (its checksum) never locks the shopper out: a guest page, the
// cookie left as it is, no rows, one ERROR record without the cookie's value.
TEST_F(SessionTest, UnreadableCookiesAreLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string broken = "def50200" + std::string(200, 'a');
  Pairs tampered = SignedInPairs();
  std::string forged = ShopPlaintext("1.7.3", tampered);
  forged.replace(forged.find("id_customer|1"), 13, "id_customer|2");
  const std::string wrongChecksum = EncryptCookie(forged);
  int n = 0;
  for (const std::string& cookie : {broken, wrongChecksum}) {
    const std::string id = fmt::format("unreadable-{}", n++);
    auto owned = Visit("/3-coffee", id, cookie);
    ASSERT_TRUE(owned) << owned.error().Message();
    EXPECT_EQ(owned->status, 200) << owned->body;
    EXPECT_THAT(owned->body, HasSubstr("/login\">Sign in</a>"));
    EXPECT_THAT(owned->body, Not(HasSubstr("Camille")));
    EXPECT_FALSE(owned->headers.Has("Set-Cookie"));
    auto rec = RequestComplete(id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(Str(rec->if_contains("parse_status")), "invalid");
    EXPECT_EQ(Str(rec->if_contains("customer_id")), "null");
  }
  EXPECT_EQ(Count("guest"), "2\n");
  EXPECT_EQ(Count("connections"), "2\n");
  const auto unreadable = Records("prestashop cookie unreadable; serving a guest page");
  const auto mismatch = Records("prestashop cookie checksum mismatch; serving a guest page");
  ASSERT_EQ(unreadable.size(), 1u);
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(Str(unreadable[0].if_contains("level")), "ERROR");
  EXPECT_NE(Str(unreadable[0].if_contains("error")), "<absent>");
  EXPECT_EQ(service_->Stdout().find(std::string(200, 'a')), std::string::npos);
  EXPECT_EQ(service_->Stdout().find(wrongChecksum), std::string::npos);

  // On the shop's paths the request goes through with the cookie untouched.
  auto shop = Visit("/echo", "broken-shop", broken);
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->status, 200);
  EXPECT_THAT(shop->body, HasSubstr(fmt::format("{}={}", kCookieName, broken)));
  auto rec = RequestComplete("broken-shop");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("parse_status")), "invalid");
}

TEST_F(SessionTest, ShopGuestCookieWithoutCountryIsKept) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The shop's usual guest cookie: no iso_code_country, its currency, viewed products and
  // a cart with one item.
  const Pairs guest = {{"date_add", "2024-05-02 18:03:10"},
                       {"id_lang", "1"},
                       {"id_currency", "2"},
                       {"id_guest", "2"},
                       {"id_connections", "2"},
                       {"viewed", "1,2"},
                       {"id_cart", "2"}};
  const std::string cookie = EncryptCookie(ShopPlaintext("1.7.3", guest));

  auto r = Visit("/coffee/1-ethiopia-yirgacheffe-whole-beans-250g.html", "guest-cart", cookie);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(">1</span></a>"));
  EXPECT_FALSE(r->headers.Has("Set-Cookie"));
  EXPECT_EQ(Count("guest"), "2\n");
  EXPECT_EQ(Count("connections"), "2\n");
  auto rec = RequestComplete("guest-cart");
  ASSERT_TRUE(rec);
  EXPECT_EQ(Str(rec->if_contains("cart_id")), "2");

  // Without id_guest (a shop without its statistics module) the cookie is completed: the
  // new guest's pairs are added, every pair it held is kept.
  const Pairs noGuest = {{"date_add", "2024-05-02 18:03:10"},
                         {"id_lang", "1"},
                         {"id_currency", "2"},
                         {"viewed", "1,2"},
                         {"id_cart", "2"}};
  auto completed = Visit("/3-coffee", "completed", EncryptCookie(ShopPlaintext("1.7.3", noGuest)));
  ASSERT_TRUE(completed);
  EXPECT_EQ(completed->status, 200);
  const Pairs pairs = DecryptCookie(OnlySetCookie(*completed).value);
  EXPECT_THAT(KeysOf(pairs), ElementsAre("date_add", "id_lang", "id_currency", "viewed", "id_cart",
                                         "id_guest", "id_connections", "checksum"));
  for (const auto& [k, v] : noGuest) EXPECT_EQ(ValueOf(pairs, k), v) << k;
  EXPECT_EQ(ValueOf(pairs, "id_guest"), "3");
  EXPECT_EQ(ValueOf(pairs, "id_connections"), "3");
  EXPECT_TRUE(HasShopChecksum(pairs, "1.7.3"));
}

// The cookie is the one the shop's version names for the visit's shop; a cookie an older
// version left behind is not read, and the cookie of the running version is.
TEST_F(SessionTest, OnlyTheCurrentVersionsCookieName) {
  env_.erase("PRESTASHOP_COOKIE_NAME");
  env_["PRESTASHOP_VERSION"] = "8.1.7";
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto nameFor = [](std::string_view version) {
    prestashop::config::Config cfg;
    cfg.PrestaShopVersion = std::string(version);
    return cfg.DeriveCookieName(kHost, 1);
  };
  const std::string signedIn = EncryptCookie(ShopPlaintext("8.1.7", SignedInPairs()), "8.1.7");
  web::Headers stale = H({{"Host", kHost}, {"X-Request-Id", "stale"}});
  stale.Add("Cookie", nameFor("1.7.8.11") + "=" + signedIn);
  auto old = Get("/3-coffee", stale);
  ASSERT_TRUE(old);
  EXPECT_THAT(old->body, Not(HasSubstr("Camille")));
  const SetCookie fresh = OnlySetCookie(*old);
  EXPECT_EQ(fresh.name, nameFor("8.1.7"));

  web::Headers current = H({{"Host", kHost}});
  current.Add("Cookie", nameFor("8.1.7") + "=" + signedIn);
  auto now = Get("/3-coffee", current);
  ASSERT_TRUE(now);
  EXPECT_THAT(now->body, HasSubstr("/my-account\">Camille</a>"));
}

class ChecksumTest : public SessionTest, public ::testing::WithParamInterface<std::string> {};

// Every cookie the service writes carries the checksum the shop of that version
// verifies; a mismatch would sign the visitor out at the shop's next page.
TEST_P(ChecksumTest, EveryWrittenCookie) {
  const std::string version = GetParam();
  env_["PRESTASHOP_VERSION"] = version;
  ASSERT_NO_FATAL_FAILURE(Start());

  auto first = Visit("/en/3-coffee", "new");
  ASSERT_TRUE(first) << first.error().Message();
  const std::string anonymous = OnlySetCookie(*first).value;
  Pairs pairs = DecryptCookie(anonymous, version);
  EXPECT_TRUE(HasShopChecksum(pairs, version)) << "new session";
  if (version == "8.1.7") {
    EXPECT_EQ(ValueOf(pairs, "checksum").size(), 64u);
  }

  auto french = Visit("/fr/3-cafe", "anon-fr", anonymous);
  ASSERT_TRUE(french);
  pairs = DecryptCookie(OnlySetCookie(*french).value, version);
  EXPECT_EQ(ValueOf(pairs, "id_lang"), "2");
  EXPECT_TRUE(HasShopChecksum(pairs, version)) << "language change of a guest";

  const std::string signedIn = EncryptCookie(ShopPlaintext(version, SignedInPairs()), version);
  auto signedFrench = Visit("/fr/3-cafe", "signed-fr", signedIn);
  ASSERT_TRUE(signedFrench);
  pairs = DecryptCookie(OnlySetCookie(*signedFrench).value, version);
  EXPECT_EQ(ValueOf(pairs, "id_lang"), "2");
  EXPECT_TRUE(HasShopChecksum(pairs, version)) << "language change of a customer";
}

INSTANTIATE_TEST_SUITE_P(ShopVersions, ChecksumTest, ::testing::Values("1.7.3", "8.1.7"),
                         [](const auto& info) {
                           std::string name = "v" + info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_F(SessionTest, ManySimultaneousFirstVisits) {
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr int kVisitors = 200;
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < kVisitors; ++i) {
    clients.push_back(std::make_unique<HttpClient>(port_, 60s));
    ASSERT_TRUE(clients.back()->Connected()) << i;
  }
  // Every request is on the wire before the first answer is read.
  for (int i = 0; i < kVisitors; ++i) {
    ASSERT_TRUE(
        clients[i]->Send("GET", i % 2 ? "/3-coffee" : "/coffee/1-x.html", H({{"Host", kHost}})));
  }
  std::map<std::string, std::string> guestOfConnection;
  std::set<std::string> guests;
  for (int i = 0; i < kVisitors; ++i) {
    auto r = clients[i]->ReadResponse();
    ASSERT_TRUE(r) << i << ": " << r.error().Message();
    ASSERT_EQ(r->status, 200) << i << ": " << r->body;
    const Pairs pairs = DecryptCookie(OnlySetCookie(*r).value);
    ASSERT_TRUE(HasShopChecksum(pairs, "1.7.3"));
    guests.insert(ValueOf(pairs, "id_guest"));
    guestOfConnection[ValueOf(pairs, "id_connections")] = ValueOf(pairs, "id_guest");
  }
  EXPECT_EQ(guests.size(), static_cast<size_t>(kVisitors));
  EXPECT_EQ(guestOfConnection.size(), static_cast<size_t>(kVisitors));
  EXPECT_EQ(Count("guest"), fmt::format("{}\n", kVisitors + 2));
  EXPECT_EQ(Count("connections"), fmt::format("{}\n", kVisitors + 2));

  // Each cookie's connection row belongs to that cookie's guest.
  std::istringstream rows(Shop().Query("SELECT id_connections, id_guest FROM ps_connections"));
  int matched = 0;
  for (std::string conn, guest; rows >> conn >> guest;) {
    const auto it = guestOfConnection.find(conn);
    if (it == guestOfConnection.end()) continue;
    EXPECT_EQ(it->second, guest) << "connection " << conn;
    ++matched;
  }
  EXPECT_EQ(matched, kVisitors);
}

}  // namespace
}  // namespace storefront::e2e
