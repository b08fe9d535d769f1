#include "http/middleware/session.hpp"

#include <gtest/gtest.h>

#include "http/middleware/session_internal.hpp"
#include "http/middleware/session_storage.hpp"
#include "prestashop/cookie/codec.hpp"
#include "support/fake_transport.hpp"
#include "support/shop_checksum.hpp"

namespace storefront::http::middleware {
namespace {

using prestashop::cookie::ParseStatus;
using prestashop::cookie::SessionContext;

constexpr std::string_view kKey =
    "def00000a3c86519672b9cc311ce8977d594cbe897abf9682b36edf4d7a38b72e09cc96128c1de1a33e514814"
    "0a09fd51922af4d35c2753f2b66bc929ab13bd37bf41076";
constexpr std::string_view kSep = "\xC2\xA4";

// Builds a payload text from pairs in order.
std::string Payload(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out.append(kSep);
    out.append(k).append("|").append(v);
  }
  return out;
}

// Products under "/p/", categories ending in "-clothes" ("/en/3-clothes").
struct FakeMatcher : PageMatcher {
  prestashop::session::RuleMatches Match(std::string_view p) const override {
    using prestashop::session::PageKind;
    prestashop::session::RuleMatches m;
    if (p.starts_with("/p/")) m.Product = {PageKind::Product, 7, "shirt"};
    if (p.ends_with("-clothes")) m.Category = {PageKind::Category, 3, "clothes"};
    return m;
  }
};

// "/en/..." is language 2, "/fr/..." 3; anything else keeps the fallback.
struct FakeResolver : LanguageResolver {
  mutable int calls = 0;
  web::Task<std::int64_t> ResolveLanguageID(const RequestContext&, std::string_view path,
                                            std::int64_t fallback) const override {
    ++calls;
    if (path.starts_with("/en/")) co_return 2;
    if (path.starts_with("/fr/")) co_return 3;
    co_return fallback;
  }
  std::string LinkPrefix(std::int64_t languageID) const override {
    if (languageID == 2) return "/en";
    if (languageID == 3) return "/fr";
    return {};
  }
};

// A new guest session as the shop database would give it; counts its calls.
struct FakeInitializer : AnonymousSessionInitializer {
  mutable int calls = 0;
  bool fail = false;
  mutable prestashop::session::Client visitor;
  web::Task<Result<SessionContext>> NewAnonymous(const RequestContext&,
                                                 const prestashop::session::Client& v,
                                                 std::string_view cookieName) const override {
    ++calls;
    visitor = v;
    if (fail) co_return Fail("insert guest: table is read only");
    SessionContext s;
    s.CookieName = std::string(cookieName);
    s.Values = {{"date_add", "2026-12-20 21:00:00"},
                {"id_lang", "1"},
                {"id_currency", "1"},
                {"id_language", "1"},
                {"id_guest", "42"},
                {"id_connections", "17"},
                {"iso_code_country", "FR"},
                {"id_shop", "1"}};
    s.OrderedKeys = {"date_add", "id_lang",        "id_currency",      "id_language",
                     "id_guest", "id_connections", "iso_code_country", "id_shop"};
    s.GuestID = 42;
    s.LanguageID = 1;
    s.CurrencyID = 1;
    s.ShopID = 1;
    s.Status = ParseStatus::Anonymous;
    co_return s;
  }
};

struct SessionFixture : ::testing::Test {
  prestashop::config::Config cfg;
  std::shared_ptr<const prestashop::cookie::Codec> codec;
  std::shared_ptr<FakeInitializer> init = std::make_shared<FakeInitializer>();
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();

  SessionFixture() {
    cfg.PrestaShopVersion = "1.7.3";
    cfg.PrestaShopCookieIV = "abcdefgh";
    cfg.RouteOwnershipConfig = "/product/";
    cfg.PrestaShopProxyTarget = "http://127.0.0.1:8081";
    cfg.PrestaShopCookieKey = std::string(kKey);
    codec = *prestashop::cookie::NewCodec(cfg.CookieConfig());
  }

  std::string Name(std::string_view host = "shop.test") const { return cfg.DeriveCookieName(host); }
  std::string Cookie(const std::string& payload) const {
    SessionContext s;
    s.Plaintext = payload;
    return *codec->Encode(s);
  }

  struct Outcome {
    testing::RecordedResponse resp;
    Result<void> result;
    std::shared_ptr<SessionContext> session;
    bool nextRan = false;
    prestashop::session::Visit visit;
  };
  Outcome Run(web::Request req) {
    Outcome o{{}, Result<void>{}, nullptr, false, {}};
    const web::Handler chain = Session(cfg, codec, init, resolver, std::make_shared<FakeMatcher>())(
        [&o](web::Context&) -> web::Task<Result<void>> {
          o.nextRan = true;
          co_return Result<void>{};
        });
    o.resp = testing::RunHandler(chain, std::move(req), &o.result, [&](web::Context& c) {
      if (const auto* v = GetVisit(c)) {
        o.session = v->Session;
        o.visit = *v;
      }
    });
    return o;
  }
  web::Request Req(std::string target, std::string cookieHeader = {}, web::Headers h = {}) {
    if (!h.Has("Host")) h.Add("Host", "shop.test");
    if (!cookieHeader.empty()) h.Add("Cookie", cookieHeader);
    return testing::MakeRequest("GET", std::move(target), std::move(h));
  }
  // The decrypted payload of a Set-Cookie value.
  std::string Plain(std::string_view setCookie) const {
    const auto eq = setCookie.find('=');
    const auto semi = setCookie.find(';');
    auto s = codec->Decode(setCookie.substr(eq + 1, semi - eq - 1));
    return s ? s->Plaintext : "<undecodable>";
  }
};

// The shop's own check: the last field is checksum|<sum of IV + everything before it>.
void ExpectShopChecksum(const std::string& plain, std::string_view iv, bool sha256) {
  const size_t at = plain.rfind("checksum|");
  ASSERT_NE(at, std::string::npos) << plain;
  ASSERT_TRUE(at == 0 || plain.substr(at - 2, 2) == kSep) << plain;
  EXPECT_EQ(plain.substr(at + 9),
            storefront::testing::ShopChecksum(iv, plain.substr(0, at), sha256))
      << plain;
}

TEST_F(SessionFixture, UnownedPathWithoutCookieOnlyReads) {
  const auto o = Run(Req("/cart"));
  ASSERT_TRUE(o.result);
  EXPECT_TRUE(o.nextRan);
  ASSERT_TRUE(o.session);
  EXPECT_EQ(o.session->Status, ParseStatus::Anonymous);
  EXPECT_EQ(o.session->CookieName, Name());
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(init->calls, 0);
}

TEST_F(SessionFixture, OwnedPathWithoutCookieCreatesGuestAndWritesCookie) {
  web::Headers h;
  h.Add("X-Forwarded-Host", "Shop.Example.com:8443, proxy.internal");
  h.Add("X-Forwarded-Proto", "HTTPS");
  const auto o = Run(Req("/en/3-clothes", {}, h));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 1);
  ASSERT_TRUE(o.session);
  EXPECT_EQ(o.session->Status, ParseStatus::Anonymous);
  EXPECT_EQ(o.session->LanguageID, 2) << "the path's language wins";
  const auto cookies = o.resp.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  const std::string name = cfg.DeriveCookieName("Shop.Example.com:8443");
  EXPECT_TRUE(cookies[0].starts_with(name + "=def50200")) << cookies[0];
  EXPECT_TRUE(
      cookies[0].ends_with("; Path=/; Domain=Shop.Example.com; HttpOnly; Secure; SameSite=Lax"))
      << cookies[0];
  EXPECT_EQ(o.session->RawCookie, std::string(cookies[0].substr(
                                      name.size() + 1, cookies[0].find(';') - name.size() - 1)));
  const std::string plain = Plain(cookies[0]);
  EXPECT_TRUE(plain.starts_with(Payload({{"date_add", "2026-12-20 21:00:00"}, {"id_lang", "2"}})))
      << plain;
  ExpectShopChecksum(plain, "abcdefgh", false);
}

// Everything later stages need is settled once: both rules asked, the language looked
// up once, the visitor's address taken from the first forwarded hop.
TEST_F(SessionFixture, TheVisitIsSettledOnce) {
  using prestashop::session::PageKind;
  web::Headers h;
  h.Add("X-Forwarded-For", " 203.0.113.7 , 10.0.0.1");
  h.Add("Referer", "https://search.example/?q=shirt");
  auto o = Run(Req("/p/3-clothes?x=1", {}, h));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(resolver->calls, 1);
  EXPECT_EQ(o.visit.Page.Kind, PageKind::Product) << "the product rule wins";
  EXPECT_EQ(o.visit.Page.ID, 7);
  ASSERT_TRUE(o.visit.Rules.Category);
  EXPECT_EQ(o.visit.Rules.Category->ID, 3);
  EXPECT_TRUE(o.visit.Owned);
  EXPECT_EQ(o.visit.LanguageID, 1) << "the new session's language";
  EXPECT_EQ(o.visit.ShopID, 1);
  EXPECT_EQ(o.visit.LanguagePrefix, "") << "language 1 has no segment here";
  EXPECT_EQ(init->visitor.Address, "203.0.113.7");
  EXPECT_EQ(init->visitor.Referer, "https://search.example/?q=shirt");
  EXPECT_EQ(init->visitor.RequestURI, "/p/3-clothes?x=1");

  resolver->calls = 0;
  o = Run(Req("/fr/3-clothes"));
  EXPECT_EQ(o.visit.Page.Kind, PageKind::Category);
  EXPECT_EQ(o.visit.LanguageID, 3) << "the path's language";
  EXPECT_EQ(o.visit.LanguagePrefix, "/fr");
  EXPECT_EQ(resolver->calls, 1);

  resolver->calls = 0;
  o = Run(Req("/cart"));
  EXPECT_EQ(o.visit.Page.Kind, PageKind::None);
  EXPECT_FALSE(o.visit.Owned);
  EXPECT_EQ(resolver->calls, 0) << "no lookup for the shop's own pages";
}

TEST_F(SessionFixture, SignedInCookieInRequestLanguageIsLeftAlone) {
  const std::string raw = Cookie(Payload({{"id_lang", "2"},
                                          {"id_customer", "5"},
                                          {"logged", "1"},
                                          {"id_cart", "9"},
                                          {"checksum", "1"}}));
  const auto o = Run(Req("/en/3-clothes", Name() + "=" + raw));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 0);
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(o.session->Status, ParseStatus::Decoded);
  EXPECT_EQ(o.session->CustomerID, 5);
  EXPECT_EQ(o.session->CartID, 9);
}

TEST_F(SessionFixture, LanguageChangeRewritesCookieWithShopChecksum) {
  cfg.PrestaShopVersion = "8.1.7";
  const std::string raw = Cookie(Payload({{"date_add", "x"},
                                          {"id_cart", "9"},
                                          {"id_lang", "1"},
                                          {"id_customer", "5"},
                                          {"logged", "1"},
                                          {"checksum", "stale"},
                                          {"viewed", "3,4"}}));
  const auto o = Run(Req("/fr/3-clothes", Name() + "=" + raw));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 0);
  EXPECT_EQ(o.session->Status, ParseStatus::Decoded);
  const auto cookies = o.resp.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  const std::string plain = Plain(cookies[0]);
  EXPECT_TRUE(plain.starts_with(Payload({{"date_add", "x"},
                                         {"id_lang", "3"},
                                         {"id_cart", "9"},
                                         {"id_language", "3"},
                                         {"id_customer", "5"},
                                         {"logged", "1"},
                                         {"viewed", "3,4"},
                                         {"checksum", ""}})))
      << plain;
  ExpectShopChecksum(plain, "abcdefgh", true);
}

TEST_F(SessionFixture, IncompleteGuestCookieIsReplacedButKeepsItsCart) {
  const std::string raw = Cookie(Payload({{"date_add", "x"},
                                          {"id_lang", "2"},
                                          {"id_currency", "1"},
                                          {"id_guest", "3"},
                                          {"id_connections", "4"},
                                          {"id_cart", "77"},
                                          {"checksum", "1"}}));  // no iso_code_country
  const std::string other = "PrestaShop-0123456789abcdef0123456789abcdef";
  const auto o = Run(Req("/p/1-tee", other + "=" + raw));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 1);
  EXPECT_EQ(o.session->CartID, 77);
  EXPECT_EQ(o.session->GuestID, 42);
  const auto cookies = o.resp.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].starts_with(other + "=")) << "written back under the name found";
  const std::string plain = Plain(cookies[0]);
  EXPECT_NE(plain.find("id_cart|77"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("id_connections|4"), std::string::npos) << "nothing else carried over";
}

TEST_F(SessionFixture, UndecodableCookie) {
  const std::string bad = Name() + "=def50200deadbeef";
  const auto owned = Run(Req("/p/1-tee", bad));
  ASSERT_FALSE(owned.result);
  EXPECT_EQ(owned.result.error().Message(), "code=500, message=prestashop cookie decode failed");
  EXPECT_FALSE(owned.nextRan);
  EXPECT_FALSE(owned.session);

  const auto proxied = Run(Req("/cart", bad));
  ASSERT_TRUE(proxied.result);
  EXPECT_TRUE(proxied.nextRan);
  EXPECT_EQ(proxied.session->Status, ParseStatus::Invalid);
  EXPECT_EQ(proxied.session->RawCookie, "def50200deadbeef");
}

TEST_F(SessionFixture, BootstrapFailureEndsTheRequest) {
  init->fail = true;
  const auto o = Run(Req("/p/1-tee"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().HTTPMessage(),
            "prestashop session bootstrap failed: insert guest: table is read only");
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
}

TEST(SessionHelpers, VisitorOfTheRequest) {
  struct {
    std::string forwardedFor, remote, target, wantAddress, wantURI;
  } const cases[] = {
      {"", "192.0.2.10:40000", "/en/3-clothes%20x?page=2", "192.0.2.10:40000",
       "/en/3-clothes%20x?page=2"},
      {"203.0.113.5, 10.0.0.1", "192.0.2.10:1", "/", "203.0.113.5", "/"},
      {" 203.0.113.5 ,x", "", "", "203.0.113.5", "/"},
  };
  for (const auto& c : cases) {
    web::Headers h;
    if (!c.forwardedFor.empty()) h.Add("X-Forwarded-For", c.forwardedFor);
    h.Add("Referer", "https://example.com/?q=\"quoted\"");
    auto r = testing::MakeRequest("GET", c.target, h);
    r.remoteAddr = c.remote;
    const auto v = visitorOf(r);
    EXPECT_EQ(v.Address, c.wantAddress) << c.forwardedFor;
    EXPECT_EQ(v.RequestURI, c.wantURI);
    EXPECT_EQ(v.Referer, "https://example.com/?q=\"quoted\"");
  }
}

TEST(SessionHelpers, LanguagePrefixOfTheVisit) {
  const FakeResolver resolver;
  EXPECT_EQ(languagePrefix(&resolver, 3), "/fr");
  EXPECT_EQ(languagePrefix(&resolver, 1), "");
  EXPECT_EQ(languagePrefix(nullptr, 3), "") << "without the shop's languages, no segment";
}

TEST(SessionHelpers, CookieFinding) {
  web::Headers h;
  h.Add("Cookie", "PrestaShop-aaa=first; PrestaShop-derived=one");
  h.Add("Cookie", "PrestaShop-derived=two");
  const auto r = testing::MakeRequest("GET", "/", h);
  EXPECT_EQ(findPrestaShopCookie(r, "PrestaShop-derived").second, "one");
  EXPECT_EQ(findPrestaShopCookie(r, "PrestaShop-other").second, "first");
  EXPECT_EQ(findPrestaShopCookie(r, "plain").first, "");
  struct {
    std::string_view name, prefix;
  } const prefixes[] = {{"", ""},
                        {"PrestaShop-", "PrestaShop-"},
                        {"PrestaShop-x", "PrestaShop-"},
                        {"my-shop-1", "my-"},
                        {"plain", ""}};
  for (const auto& c : prefixes) EXPECT_EQ(cookiePrefix(c.name), c.prefix) << c.name;
}

TEST(SessionHelpers, CookiePathDomainAndSecure) {
  struct {
    std::string path;
    std::vector<std::string> prefixes;
    std::string want;
  } const paths[] = {
      {"/product/1", {"/product/"}, "/"},
      {"/shop/product/1", {"/shop/product/"}, "/shop/"},
      {"/3-clothes", {"/product/"}, "/"},
      {"/a//b/./c/x", {"", "/a//b/./c/"}, "/a/b/"},
      {"/x", {"/x"}, "/"},
  };
  for (const auto& c : paths) EXPECT_EQ(requestCookiePath(c.path, c.prefixes), c.want) << c.path;

  struct {
    std::string host, forwardedProto;
    std::string domain;
    bool secure;
  } const hosts[] = {
      {"shop.test:8080", "", "shop.test", false},
      {"[::1]:8080", "https", "::1", true},
      {"shop.test", "https ", "shop.test", false},
      {"shop.test", " https , http", "shop.test", true},
      {"bad host", "", "bad host", false},
  };
  for (const auto& c : hosts) {
    web::Headers h;
    h.Add("Host", c.host);
    if (!c.forwardedProto.empty()) h.Add("X-Forwarded-Proto", c.forwardedProto);
    const auto r = testing::MakeRequest("GET", "/", h);
    EXPECT_EQ(requestCookieDomain(r), c.domain) << c.host;
    EXPECT_EQ(requestCookieSecure(r), c.secure) << c.forwardedProto;
  }
  for (std::string_view ok : {"shop.test", ".shop.test", "127.0.0.1", "a-b.c"})
    EXPECT_TRUE(isCookieDomainName(ok)) << ok;
  for (std::string_view bad : {"", "::1", "bad host", "-a.b", "a..b", "a-.b", "1.2.3", "a.b-"})
    EXPECT_FALSE(isCookieDomainName(bad)) << bad;
}

TEST(SessionHelpers, OrderedKeysAndBootstrapDecision) {
  std::vector<std::string> keys{"date_add", "id_cart", "id_lang"};
  ensureOrderedKey(keys, "id_lang", 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"date_add", "id_lang", "id_cart"}));
  std::vector<std::string> shortList{"a"};
  ensureOrderedKey(shortList, "id_language", 3);
  EXPECT_EQ(shortList, (std::vector<std::string>{"a", "id_language"}));
  std::vector<std::string> stays{"x", "k"};
  ensureOrderedKey(stays, "k", 5);
  EXPECT_EQ(stays, (std::vector<std::string>{"x", "k"}));

  SessionContext full;
  full.GuestID = full.CurrencyID = full.LanguageID = 1;
  full.Values = {{"id_connections", "2"}, {"iso_code_country", "FR"}};
  EXPECT_FALSE(shouldBootstrapAnonymousSession("raw", &full));
  EXPECT_TRUE(shouldBootstrapAnonymousSession("", &full));
  EXPECT_TRUE(shouldBootstrapAnonymousSession("raw", nullptr));
  SessionContext noCountry = full;
  noCountry.Values["iso_code_country"] = "";
  EXPECT_TRUE(shouldBootstrapAnonymousSession("raw", &noCountry));
  noCountry.IsLoggedIn = true;
  EXPECT_FALSE(shouldBootstrapAnonymousSession("raw", &noCountry));

  SessionContext s;
  s.RawCookie = "v";
  EXPECT_FALSE(shouldSetSessionCookie("v", &s));
  EXPECT_TRUE(shouldSetSessionCookie("w", &s));
  EXPECT_TRUE(shouldSetSessionCookie("", &s));
  EXPECT_FALSE(shouldSetSessionCookie("", nullptr));
}

}  // namespace
}  // namespace storefront::http::middleware
