#include "http/middleware/session.hpp"

#include <gtest/gtest.h>

#include "http/middleware/session_internal.hpp"
#include "http/middleware/session_storage.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"
#include "support/shop_checksum.hpp"

namespace storefront::http::middleware {
namespace {

using prestashop::cookie::ParseStatus;
using prestashop::cookie::SessionContext;

constexpr std::string_view kKey =
    "def00000a3c86519672b9cc311ce8977d594cbe897abf9682b36edf4d7a38b72e09cc96128c1de1a33e514814"
    "0a09fd51922af4d35c2753f2b66bc929ab13bd37bf41076";
// One character, but two bytes in UTF-8; the offset arithmetic in ExpectShopChecksum relies on
// that length.
constexpr std::string_view kSep = "\xC2\xA4";

// Builds a payload text from pairs in order.
std::string Payload(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  // Separators stand between pairs and not after the last: {a,1} and {b,2} give "a|1", the
  // separator, "b|2". A final {"checksum", ""} gives "checksum|", which lets a test compare
  // everything up to where the sum starts.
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
    // The two tests are independent, so "/p/3-clothes" matches both rules. The IDs are fixed
    // whatever the path says: "/p/1-tee" is product 7 as well.
    if (p.starts_with("/p/")) m.Product = {PageKind::Product, 7, "shirt"};
    if (p.ends_with("-clothes")) m.Category = {PageKind::Category, 3, "clothes"};
    return m;
  }
};

// "/en/..." is language 2, "/fr/..." 3; anything else keeps the fallback.
struct FakeResolver : LanguageResolver {
  // Mutable because the interface's method is const; the tests count lookups with it.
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
  web::Task<Result<SessionContext>> NewAnonymous(
      const RequestContext&, std::shared_ptr<const prestashop::session::ShopSettings>,
      const prestashop::session::Client& v, std::string_view cookieName) const override {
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
    // The test requests come from 192.0.2.10, through a front at 10.0.0.1.
    cfg.TrustedProxies = {"192.0.2.0/24", "10.0.0.0/8"};
    codec = *prestashop::cookie::NewCodec(cfg.CookieConfig());
  }

  // Asks cfg on each call, so the name follows changes a test has made to it; the host may carry a
  // port.
  std::string Name(std::string_view host = "shop.test") const { return cfg.DeriveCookieName(host); }
  // A cookie value the shop of the configured version would accept: any checksum pair
  // of the payload is dropped and the shop's own appended.
  std::string Cookie(const std::string& payload) const {
    std::string content;
    // Walks the fields between separators; the last one ends at the end of the text, and stepping
    // past it ends the loop. From "id_lang|1", separator, "checksum|1", the content becomes
    // "id_lang|1" plus a separator.
    for (size_t start = 0; start <= payload.size();) {
      size_t end = payload.find(kSep, start);
      if (end == std::string::npos) end = payload.size();
      const std::string field = payload.substr(start, end - start);
      // A separator follows each kept field, including the last, because the sum also covers the
      // separator in front of "checksum|".
      if (!field.empty() && !field.starts_with("checksum|")) content.append(field).append(kSep);
      start = end + kSep.size();
    }
    // Uses the IV and version that cfg holds now, so a test for another version has to set it
    // before calling Cookie().
    const std::string sum = storefront::testing::ShopChecksum(
        cfg.PrestaShopCookieIV, content,
        prestashop::cookie::usesSHA256Checksum(cfg.PrestaShopVersion));
    return Raw(content + "checksum|" + sum);
  }
  // A cookie value holding exactly this payload.
  std::string Raw(const std::string& payload) const {
    SessionContext s;
    // Stores the text as it is, without adding or correcting a checksum, which makes it the way to
    // build cookies the stage must refuse.
    s.Plaintext = payload;
    return *codec->Encode(s);
  }

  struct Outcome {
    testing::RecordedResponse resp;
    Result<void> result;
    // Stays null if the request ended without a visit, hence the assertions on it before its
    // fields are read.
    std::shared_ptr<SessionContext> session;
    bool nextRan = false;
    // A copy, so the tests can read it after the request's context is gone.
    prestashop::session::Visit visit;
  };
  // Whether the page the path names exists: the page pipeline creates a pending session
  // only then, as the stand-in handler here does.
  bool pageExists = true;
  // The shop state the stage reads: null, or one shop with the given visitor settings.
  std::shared_ptr<prestashop::shop_state::Store> state;
  void UseSettings(const prestashop::session::ShopSettings& settings) {
    state = std::make_shared<prestashop::shop_state::Store>(prestashop::shop_state::LoadOptions{},
                                                            cache::Snapshots::Options{});
    auto shop = std::make_shared<prestashop::shop_state::Shop>();
    shop->ID = settings.ShopID;
    shop->Session = std::make_shared<const prestashop::session::ShopSettings>(settings);
    auto next = std::make_shared<prestashop::shop_state::State>();
    next->DefaultShop = settings.ShopID;
    next->Shops.emplace(settings.ShopID, std::move(shop));
    state->Publish(std::move(next));
  }

  Outcome Run(web::Request req) {
    Outcome o{{}, Result<void>{}, nullptr, false, {}};
    const web::Handler chain =
        Session(cfg, codec, init, resolver, std::make_shared<FakeMatcher>(),
                state)([&o, this](web::Context& c) -> web::Task<Result<void>> {
          o.nextRan = true;
          if (pageExists) co_return co_await CreateVisitSession(c);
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
  // Searches from the back because the sum must be the last field.
  const size_t at = plain.rfind("checksum|");
  ASSERT_NE(at, std::string::npos) << plain;
  // The separator's two bytes must stand right before the field; the test for 0 comes first so
  // that at - 2 cannot wrap around.
  ASSERT_TRUE(at == 0 || plain.substr(at - 2, 2) == kSep) << plain;
  // Nine is the length of "checksum|". The sum covers everything before that word, the separator
  // included.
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
  // The name is filled in even though there is no cookie and none is written.
  EXPECT_EQ(o.session->CookieName, Name());
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(init->calls, 0);
}

TEST_F(SessionFixture, OwnedPathWithoutCookieCreatesGuestAndWritesCookie) {
  web::Headers h;
  // The first name in the list is used. Its port counts for the cookie's name but is left out of
  // the Domain attribute, and the upper-case "HTTPS" still makes the cookie Secure.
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
  // The session must hold the very value the visitor receives: the text after "name=" up to the
  // first ";".
  EXPECT_EQ(o.session->RawCookie, std::string(cookies[0].substr(
                                      name.size() + 1, cookies[0].find(';') - name.size() - 1)));
  const std::string plain = Plain(cookies[0]);
  // The initializer started the guest with id_lang 1; the path's language 2 has to reach the
  // cookie too, not just the session.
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
  // This path fits both of FakeMatcher's rules, so it shows which one names the page and that the
  // other match is kept.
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
  // The first entry of the forwarded list, without the blanks around it.
  EXPECT_EQ(init->visitor.Address, "203.0.113.7");
  EXPECT_EQ(init->visitor.Referer, "https://search.example/?q=shirt");
  // The query string belongs to the recorded address of the page.
  EXPECT_EQ(init->visitor.RequestURI, "/p/3-clothes?x=1");

  // The resolver is shared by the runs of a test, so its count is set back before the next one.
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

// From a peer that is no trusted front, the forwarding headers choose nothing: not the
// guest's address, not the cookie's host, not its Secure flag.
TEST_F(SessionFixture, ForwardingHeadersOnlyFromTrustedFronts) {
  cfg.TrustedProxies = {"127.0.0.0/8"};
  web::Headers h;
  h.Add("X-Forwarded-For", "203.0.113.7");
  h.Add("X-Forwarded-Host", "evil.example");
  h.Add("X-Forwarded-Proto", "https");
  const auto o = Run(Req("/p/3-clothes", {}, h));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->visitor.Address, "192.0.2.10");
  const auto cookies = o.resp.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].starts_with(Name("shop.test") + "=")) << cookies[0];
  EXPECT_NE(cookies[0].find("; Domain=shop.test;"), std::string::npos) << cookies[0];
  EXPECT_EQ(cookies[0].find("Secure"), std::string::npos) << cookies[0];
}

// The host and address of the visit are each request's own, whichever host the same
// thread saw before (the cookie's name and domain are kept per thread for the last one).
TEST_F(SessionFixture, EachRequestNamesItsOwnHostAndAddress) {
  struct {
    std::string host, forwardedHost, forwardedFor, wantHost, wantAddress;
  } const cases[] = {
      {"shop.test:8080", "", "", "shop.test:8080", "192.0.2.10"},
      {"other.test", "", "203.0.113.9", "other.test", "203.0.113.9"},
      {"shop.test:8080", "", "", "shop.test:8080", "192.0.2.10"},
      {"shop.test", "front.test:443", "203.0.113.7, 10.0.0.1", "front.test:443", "203.0.113.7"},
      {"[::1]:8080", "", "", "[::1]:8080", "192.0.2.10"},
  };
  for (const auto& c : cases) {
    web::Headers h;
    h.Add("Host", c.host);
    if (!c.forwardedHost.empty()) h.Add("X-Forwarded-Host", c.forwardedHost);
    if (!c.forwardedFor.empty()) h.Add("X-Forwarded-For", c.forwardedFor);
    const auto o = Run(Req("/p/3-clothes", {}, h));
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.visit.Visitor.Host, c.wantHost) << c.host;
    EXPECT_EQ(o.visit.Visitor.Address, c.wantAddress) << c.host;
    const std::string cookieHost = c.forwardedHost.empty() ? c.host : c.forwardedHost;
    EXPECT_EQ(o.session->CookieName, Name(cookieHost)) << c.host;
  }
}

TEST_F(SessionFixture, SignedInCookieInRequestLanguageIsLeftAlone) {
  const std::string raw = Cookie(Payload({{"id_lang", "2"},
                                          {"id_currency", "1"},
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
                                          {"id_currency", "1"},
                                          {"id_customer", "5"},
                                          {"logged", "1"},
                                          {"viewed", "3,4"}}));
  const auto o = Run(Req("/fr/3-clothes", Name() + "=" + raw));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 0);
  EXPECT_EQ(o.session->Status, ParseStatus::Decoded);
  const auto cookies = o.resp.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  const std::string plain = Plain(cookies[0]);
  // Only the language changes, in its place; nothing is added.
  EXPECT_TRUE(plain.starts_with(Payload({{"date_add", "x"},
                                         {"id_lang", "3"},
                                         {"id_cart", "9"},
                                         {"id_currency", "1"},
                                         {"id_customer", "5"},
                                         {"logged", "1"},
                                         {"viewed", "3,4"},
                                         {"checksum", ""}})))
      << plain;
  ExpectShopChecksum(plain, "abcdefgh", true);
}

// The shop's ordinary guest cookie has no iso_code_country (the shop writes it only for
// a detected country other than the default): it is complete with its id_guest.
TEST_F(SessionFixture, ShopGuestCookieWithoutCountryIsKept) {
  const std::string raw = Cookie(Payload({{"date_add", "x"},
                                          {"id_lang", "1"},
                                          {"id_currency", "2"},
                                          {"id_guest", "3"},
                                          {"id_connections", "4"},
                                          {"viewed", "5,6"},
                                          {"id_cart", "77"}}));
  const auto o = Run(Req("/p/1-tee", Name() + "=" + raw));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 0);
  // The path names no language, so the cookie's own applies and nothing in it changes.
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(o.session->GuestID, 3);
  EXPECT_EQ(o.session->CurrencyID, 2);
  EXPECT_EQ(o.session->CartID, 77);
}

// A cookie without id_guest (a shop without the statistics module) is completed: every
// pair it holds stays, only the guest session's own pairs are added.
TEST_F(SessionFixture, GuestCookieWithoutGuestIsCompletedNotReplaced) {
  const std::string raw = Cookie(Payload({{"date_add", "2024-01-02 03:04:05"},
                                          {"id_lang", "1"},
                                          {"id_currency", "2"},
                                          {"viewed", "5,6"},
                                          {"id_cart", "77"}}));
  const auto o = Run(Req("/p/1-tee", Name() + "=" + raw));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 1);
  EXPECT_EQ(o.session->CartID, 77);
  EXPECT_EQ(o.session->GuestID, 42);
  // The new guest comes with currency 1, but the visitor's own 2 is kept: existing pairs win over
  // those of the guest session.
  EXPECT_EQ(o.session->CurrencyID, 2);
  const auto cookies = o.resp.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].starts_with(Name() + "=")) << cookies[0];
  const std::string plain = Plain(cookies[0]);
  // Just id_guest and id_connections are appended. The guest session also offers id_language, yet
  // the checksum follows directly after the connection.
  EXPECT_TRUE(plain.starts_with(Payload({{"date_add", "2024-01-02 03:04:05"},
                                         {"id_lang", "1"},
                                         {"id_currency", "2"},
                                         {"viewed", "5,6"},
                                         {"id_cart", "77"},
                                         {"id_guest", "42"},
                                         {"id_connections", "17"},
                                         {"checksum", ""}})))
      << plain;
  EXPECT_EQ(plain.find("iso_code_country"), std::string::npos) << plain;
  ExpectShopChecksum(plain, "abcdefgh", false);
}

// A new visitor without a language in the path sees the shop's default language (the one
// their new session starts in), not language 1.
TEST_F(SessionFixture, NewVisitorInTheShopsDefaultLanguage) {
  prestashop::session::ShopSettings shop;
  shop.LanguageID = 4;
  UseSettings(shop);
  pageExists = false;
  const auto o = Run(Req("/p/1-tee"));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.visit.LanguageID, 4);
}

// Only the cookie name the shop uses now is read: another name (an older version's
// cookie after an upgrade) is not the visitor's session.
TEST_F(SessionFixture, OnlyTheShopsCookieNameIsRead) {
  const std::string signedIn =
      Cookie(Payload({{"id_lang", "1"}, {"id_customer", "5"}, {"logged", "1"}, {"id_guest", "3"}}));
  const std::string other = "PrestaShop-0123456789abcdef0123456789abcdef";
  auto o = Run(Req("/p/1-tee", other + "=" + signedIn));
  ASSERT_TRUE(o.result);
  EXPECT_FALSE(o.session->CustomerID);
  EXPECT_EQ(init->calls, 1) << "a new visitor";
  ASSERT_EQ(o.resp.headers.Values("Set-Cookie").size(), 1u);
  EXPECT_TRUE(o.resp.headers.Values("Set-Cookie")[0].starts_with(Name() + "="));

  // The name is the one of the visit's shop.
  prestashop::session::ShopSettings shop;
  shop.ShopID = 2;
  UseSettings(shop);
  o = Run(Req("/p/1-tee", cfg.DeriveCookieName("shop.test", 2) + "=" + signedIn));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.session->CustomerID, 5);
  EXPECT_EQ(o.visit.ShopID, 2);
}

// A cookie the service cannot read, or whose checksum the shop would refuse, never
// locks the shopper out nor is overwritten: a guest page, no rows, no Set-Cookie, one
// ERROR record without the cookie's value.
TEST_F(SessionFixture, UnreadableCookiesAreLeftAlone) {
  storefront::testing::LogCapture logs;
  // The stage logs through the process-wide logger, so the capture is installed there and replaced
  // again at the end, before logs is destroyed.
  log::SetDefault(logs.logger());
  // Built with Raw() because Cookie() would exchange the wrong sum for a valid one.
  const std::string forged = Raw(
      Payload({{"id_customer", "5"}, {"logged", "1"}, {"id_guest", "3"}, {"checksum", "12345"}}));
  const std::string unsigned_ = Raw(Payload({{"id_customer", "5"}, {"logged", "1"}}));
  struct {
    std::string value, cause;
  } const cases[] = {
      {"def50200deadbeef", "ciphertext too short"},
      {"zz" + std::string(300, 'a'), ""},
      {forged, ""},
      {unsigned_, ""},
  };
  for (const auto& c : cases) {
    init->calls = 0;
    const auto o = Run(Req("/p/1-tee", Name() + "=" + c.value));
    ASSERT_TRUE(o.result) << c.value;
    EXPECT_TRUE(o.nextRan);
    EXPECT_EQ(init->calls, 0) << c.value;
    EXPECT_FALSE(o.resp.headers.Has("Set-Cookie")) << c.value;
    EXPECT_EQ(o.session->Status, ParseStatus::Invalid);
    EXPECT_FALSE(o.session->CustomerID) << "not signed in";
    // A payload that was refused gives no language, so the page falls back to 1.
    EXPECT_EQ(o.visit.LanguageID, 1);
  }
  const auto records = logs.Records();
  // One record for each request, taken before the runs below add theirs.
  ASSERT_EQ(records.size(), std::size(cases));
  for (const auto& r : records) {
    EXPECT_EQ(r.at("level").as_string(), "ERROR");
    // Searches the raw log text, so the value would be found in any field of any record.
    EXPECT_EQ(logs.Raw().find("deadbeef"), std::string::npos);
  }
  EXPECT_NE(logs.Raw().find("ciphertext too short"), std::string::npos);
  EXPECT_NE(logs.Raw().find("checksum mismatch"), std::string::npos);

  // The language of the path still applies to the page, not to the cookie.
  const auto fr = Run(Req("/fr/3-clothes", Name() + "=def50200deadbeef"));
  EXPECT_EQ(fr.visit.LanguageID, 3);
  EXPECT_FALSE(fr.resp.headers.Has("Set-Cookie"));

  // On a path the shop answers itself the request passes on as well, and the session keeps the raw
  // value although it could not be read.
  const auto proxied = Run(Req("/cart", Name() + "=def50200deadbeef"));
  ASSERT_TRUE(proxied.result);
  EXPECT_TRUE(proxied.nextRan);
  EXPECT_EQ(proxied.session->Status, ParseStatus::Invalid);
  EXPECT_EQ(proxied.session->RawCookie, "def50200deadbeef");
  log::SetDefault(log::Logger(1));
}

// The checksum that held for a cookie holds only for the version and IV it was made
// with: the same cookie under another stage's IV or version is refused, and accepted
// again under its own.
TEST_F(SessionFixture, ChecksumHoldsOnlyForItsVersionAndIV) {
  storefront::testing::LogCapture logs;
  log::SetDefault(logs.logger());
  // Made once, under version 1.7.3 and the first IV; the calls below change the configuration
  // around it and not the value.
  const std::string value = Cookie(Payload({{"id_lang", "1"}, {"id_guest", "3"}}));
  const auto statusWith = [&](std::string version, std::string iv) {
    cfg.PrestaShopVersion = std::move(version);
    cfg.PrestaShopCookieIV = std::move(iv);
    // Name() is asked after cfg has changed, so the cookie arrives under the name the stage looks
    // for and cannot be missed for that reason.
    const auto o = Run(Req("/p/1-tee", Name() + "=" + value));
    return o.session ? o.session->Status : ParseStatus::Anonymous;
  };
  EXPECT_EQ(statusWith("1.7.3", "abcdefgh"), ParseStatus::Decoded);
  // Repeats the accepted case before the refusals, so that a remembered result, if there is one,
  // would have to be tied to version and IV.
  EXPECT_EQ(statusWith("1.7.3", "abcdefgh"), ParseStatus::Decoded);
  EXPECT_EQ(statusWith("1.7.3", "hgfedcba"), ParseStatus::Invalid);
  EXPECT_EQ(statusWith("8.1.0", "abcdefgh"), ParseStatus::Invalid) << "SHA-256 there";
  EXPECT_EQ(statusWith("1.7.3", "abcdefgh"), ParseStatus::Decoded);
  log::SetDefault(log::Logger(1));
}

// Rows only where the shop writes them: not for robots, other methods, or pages that
// turn out not to exist.
TEST_F(SessionFixture, NoSessionWithoutAPage) {
  web::Headers bot;
  bot.Add("User-Agent", "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)");
  auto o = Run(Req("/p/1-tee", {}, bot));
  EXPECT_TRUE(o.result);
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  web::Headers h;
  h.Add("Host", "shop.test");
  o = Run(testing::MakeRequest("POST", "/p/1-tee", h));
  EXPECT_TRUE(o.result);
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  // A HEAD is a page visit as a GET is, for the shop too: its page renders and records it.
  o = Run(testing::MakeRequest("HEAD", "/p/1-tee", h));
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.resp.headers.Values("Set-Cookie").size(), 1u);
  EXPECT_EQ(init->calls, 1);
  init->calls = 0;
  pageExists = false;
  o = Run(Req("/p/1-tee"));
  EXPECT_TRUE(o.result);
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(init->calls, 0);
}

// What the shop's front controller settles for every page, before the page: which of
// its addresses the request is for, the visitor's country and currency; the cookie
// then holds what the shop's would.
TEST_F(SessionFixture, TheShopsAddressCountryAndCurrency) {
  prestashop::session::ShopSettings shop;
  shop.CountryID = 8;
  shop.DetectCountry = true;
  shop.Countries = {{8, "FR", true, 0}, {21, "US", true, 0}};
  shop.Currencies = {{1, {true, false, true}}, {2, {true, false, true}}};
  shop.URLs = {{1, "shop.test", "shop.test", "/", true}};
  shop.Rewriting = true;
  UseSettings(shop);
  storefront::testing::LogCapture logs;
  log::SetDefault(logs.logger());
  web::Headers us;
  us.Add("Accept-Language", "en-US,en;q=0.9");

  // A new visitor from the US: the shop's pairs, in its order.
  auto o = Run(Req("/p/1-tee", {}, us));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.visit.CountryID, 21);
  ASSERT_EQ(o.resp.headers.Values("Set-Cookie").size(), 1u);
  EXPECT_TRUE(Plain(o.resp.headers.Values("Set-Cookie")[0])
                  .starts_with(Payload({{"date_add", "2026-12-20 21:00:00"},
                                        {"id_lang", "1"},
                                        {"id_currency", "1"},
                                        {"iso_code_country", "US"},
                                        {"id_guest", "42"},
                                        {"id_connections", "17"},
                                        {"checksum", ""}})))
      << Plain(o.resp.headers.Values("Set-Cookie")[0]);

  // A returning guest's currency switch: the pair changes in its place, no new guest.
  const std::string guest = Cookie(Payload({{"date_add", "x"},
                                            {"id_lang", "1"},
                                            {"id_currency", "1"},
                                            {"id_guest", "3"},
                                            {"id_connections", "4"}}));
  init->calls = 0;
  o = Run(Req("/p/1-tee?SubmitCurrency=1&id_currency=2", Name() + "=" + guest, us));
  ASSERT_TRUE(o.result);
  EXPECT_EQ(init->calls, 0);
  EXPECT_EQ(o.visit.CountryID, 8) << "a cookie with a currency is detected no more";
  EXPECT_EQ(o.session->CurrencyID, 2);
  ASSERT_EQ(o.resp.headers.Values("Set-Cookie").size(), 1u);
  EXPECT_TRUE(Plain(o.resp.headers.Values("Set-Cookie")[0])
                  .starts_with(Payload({{"date_add", "x"},
                                        {"id_lang", "1"},
                                        {"id_currency", "2"},
                                        {"id_guest", "3"},
                                        {"id_connections", "4"},
                                        {"checksum", ""}})));
  // The same cookie without a switch is left alone.
  o = Run(Req("/p/1-tee", Name() + "=" + guest, us));
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));

  // A cookie we cannot read is never written, but the page is priced as the shop would
  // price a new visitor's.
  o = Run(Req("/p/1-tee", Name() + "=def50200deadbeef", us));
  EXPECT_EQ(o.visit.CountryID, 21);
  EXPECT_EQ(o.session->RawCookie, "def50200deadbeef");
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));

  // Another host: the shop's redirect, no cookie, no guest.
  web::Headers evil;
  evil.Add("Host", "evil.test");
  o = Run(Req("/p/1-tee?a=1", {}, evil));
  ASSERT_TRUE(o.result);
  ASSERT_TRUE(o.visit.Redirect);
  EXPECT_EQ(o.visit.Redirect->Status, 301);
  EXPECT_EQ(o.visit.Redirect->Location, "http://shop.test/?a=1");
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(init->calls, 0);

  // A shop chosen by parameter is the shop's to answer.
  o = Run(Req("/p/1-tee?id_shop=2"));
  EXPECT_FALSE(o.visit.Owned);
  EXPECT_EQ(o.visit.Page.Kind, prestashop::session::PageKind::None);
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
  EXPECT_EQ(init->calls, 0);
  log::SetDefault(log::Logger(1));
}

TEST_F(SessionFixture, ABootstrapFailureServesThePageWithoutASession) {
  init->fail = true;
  const auto o = Run(Req("/p/1-tee"));
  ASSERT_TRUE(o.result) << o.result.error().Message();
  EXPECT_FALSE(o.resp.headers.Has("Set-Cookie"));
}

TEST(SessionHelpers, VisitorOfTheRequest) {
  // Without a forwarded list the remote address is taken as it stands, port included. In the last
  // row the blanks around the first entry go and an empty target becomes "/".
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
    // The quotes have to come through unchanged; visitorOf does not escape.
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
  // A second header with the same cookie name: the first value in the order of arrival wins.
  h.Add("Cookie", "PrestaShop-derived=two");
  const auto r = testing::MakeRequest("GET", "/", h);
  EXPECT_EQ(findPrestaShopCookie(r, "PrestaShop-derived"), "one");
  // Another version's or shop's cookie is not this shop's session.
  EXPECT_EQ(findPrestaShopCookie(r, "PrestaShop-other"), "");
  EXPECT_EQ(findPrestaShopCookie(r, "plain"), "");

  // Read as the request's cookie list reads them: blanks, quotes, later fields, any case.
  web::Headers odd;
  // Blanks around a name are dropped, and so are those after a value, but one before the value
  // stays: "PrestaShop-s = v " gives " v". A field without "=" is no cookie.
  odd.Add("cookie", " ;=orphan; a ; PrestaShop-q=\"quoted\" ; PrestaShop-s = v ;PrestaShop-e=");
  odd.Add("COOKIE", "PrestaShop-late=x=y");
  const auto o = testing::MakeRequest("GET", "/", odd);
  // Ties the lookup to the request's own parser: for the names it lists, both must give the same
  // value.
  for (const auto& c : o.Cookies()) EXPECT_EQ(findPrestaShopCookie(o, c.Name), c.Value) << c.Name;
  EXPECT_EQ(findPrestaShopCookie(o, "PrestaShop-q"), "quoted");
  EXPECT_EQ(findPrestaShopCookie(o, "PrestaShop-s"), " v");
  // Split at the first "=", so later ones belong to the value.
  EXPECT_EQ(findPrestaShopCookie(o, "PrestaShop-late"), "x=y");
  EXPECT_EQ(findPrestaShopCookie(o, "a"), "");
  EXPECT_EQ(findPrestaShopCookie(o, ""), "") << "no name is no cookie";
}

TEST(SessionHelpers, CookiePathDomainAndSecure) {
  // The result is the parent directory of the prefix that fits: "/shop/product/" gives "/shop/".
  // Without a fit it is "/". Empty prefixes are passed over, and doubled slashes and "." are
  // cleaned, so "/a//b/./c/" gives "/a/b/".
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

  // The port and the brackets go, but the name is not judged here, so "bad host" passes through. A
  // lone "https " with a blank does not count as secure, while the first entry of a comma list is
  // trimmed.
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
  // A leading dot is allowed, and so is a full IPv4 address.
  for (std::string_view ok : {"shop.test", ".shop.test", "127.0.0.1", "a-b.c"})
    EXPECT_TRUE(isCookieDomainName(ok)) << ok;
  // Refused are empty labels, labels with a hyphen at either end, blanks, colons and a number with
  // three parts.
  for (std::string_view bad : {"", "::1", "bad host", "-a.b", "a..b", "a-.b", "1.2.3", "a.b-"})
    EXPECT_FALSE(isCookieDomainName(bad)) << bad;
}

// The cookie's attributes as the shop sets them.
TEST(SessionHelpers, SetCookieAsTheShopSetsIt) {
  constexpr std::time_t kNow = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
  struct {
    std::string host, proto;
    CookieOptions options;
    std::string want;
  } const cases[] = {
      {"shop.test",
       "",
       {480, "Lax", kNow},
       "n=v; Expires=Mon, 04 Dec 2023 22:13:20 GMT; Path=/; Domain=shop.test; HttpOnly; "
       "SameSite=Lax"},
      {"localhost:8080",
       "",
       {1, "Strict", kNow},
       "n=v; Expires=Tue, 14 Nov 2023 23:13:20 GMT; Path=/; HttpOnly; SameSite=Strict"},
      {"127.0.0.1:8080", "", {0, "None", kNow}, "n=v; Path=/; HttpOnly; Secure; SameSite=None"},
      {"[::1]", "https", {-5, "Lax", kNow}, "n=v; Path=/; HttpOnly; Secure; SameSite=Lax"},
      // Deleting the cookie, as PHP's setcookie() with expires 1 writes it.
      {"shop.test",
       "https",
       {480, "Lax", kNow, nullptr, nullptr, true},
       "n=v; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; Path=/; Domain=shop.test; "
       "HttpOnly; Secure; SameSite=Lax"},
  };
  for (const auto& c : cases) {
    web::Headers h;
    h.Add("Host", c.host);
    if (!c.proto.empty()) h.Add("X-Forwarded-Proto", c.proto);
    const auto r = testing::MakeRequest("GET", "/", h);
    EXPECT_EQ(setCookieHeader(r, {"/product/"}, "n", "v", c.options), c.want) << c.host;
  }
  // Browsers drop a cookie over 4096 bytes: none is sent, the visitor keeps theirs.
  web::Headers h;
  h.Add("Host", "shop.test");
  const auto r = testing::MakeRequest("GET", "/", h);
  web::Headers out;
  EXPECT_TRUE(setPrestaShopCookie(r, out, {}, "name", std::string(4096 - 4, 'v')));
  EXPECT_FALSE(setPrestaShopCookie(r, out, {}, "name", std::string(4096 - 3, 'v')));
  EXPECT_EQ(out.Values("Set-Cookie").size(), 1u);
}

TEST(SessionHelpers, OrderedKeysAndBootstrapDecision) {
  std::vector<std::string> keys{"date_add", "id_cart", "id_lang"};
  // The key exists at index 2 and is moved to 1, so id_cart slides back by one.
  ensureOrderedKey(keys, "id_lang", 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"date_add", "id_lang", "id_cart"}));
  std::vector<std::string> shortList{"a"};
  // Index 3 lies beyond the one-element list, so the key is appended.
  ensureOrderedKey(shortList, "id_language", 3);
  EXPECT_EQ(shortList, (std::vector<std::string>{"a", "id_language"}));
  std::vector<std::string> stays{"x", "k"};
  // Index 5 is past the end too, and the key is already last, so nothing moves.
  ensureOrderedKey(stays, "k", 5);
  EXPECT_EQ(stays, (std::vector<std::string>{"x", "k"}));

  SessionContext full;
  full.GuestID = full.CurrencyID = full.LanguageID = 1;
  full.Values = {{"id_connections", "2"}, {"iso_code_country", "FR"}};
  EXPECT_FALSE(shouldBootstrapAnonymousSession("raw", &full));
  // No incoming cookie means a new guest, however complete the session is; the same goes for a
  // missing session.
  EXPECT_TRUE(shouldBootstrapAnonymousSession("", &full));
  EXPECT_TRUE(shouldBootstrapAnonymousSession("raw", nullptr));
  // The shop's ordinary guest cookie has no country, nor always a connection: complete.
  SessionContext shopGuest;
  // The guest ID alone makes a session complete, even with currency, language and connection
  // unset.
  shopGuest.GuestID = 4;
  EXPECT_FALSE(shouldBootstrapAnonymousSession("raw", &shopGuest));
  SessionContext noGuest = full;
  noGuest.GuestID.reset();
  EXPECT_TRUE(shouldBootstrapAnonymousSession("raw", &noGuest));
  // A signed-in visitor needs no guest ID.
  noGuest.IsLoggedIn = true;
  EXPECT_FALSE(shouldBootstrapAnonymousSession("raw", &noGuest));

  SessionContext s;
  s.RawCookie = "v";
  // Compares the value that came in with the session's current one: equal means the browser
  // already has it. Without a session there is nothing to send.
  EXPECT_FALSE(shouldSetSessionCookie("v", &s));
  EXPECT_TRUE(shouldSetSessionCookie("w", &s));
  EXPECT_TRUE(shouldSetSessionCookie("", &s));
  EXPECT_FALSE(shouldSetSessionCookie("", nullptr));
}

}  // namespace
}  // namespace storefront::http::middleware
