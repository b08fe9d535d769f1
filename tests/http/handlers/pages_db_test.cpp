// The product and category pages against the demo shop on a real MariaDB.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/handlers/pages.hpp"

#include "cmd/proxy/wiring.hpp"
#include "http/dispatch/dispatcher.hpp"
#include "http/middleware/session.hpp"
#include "http/middleware/session_internal.hpp"
#include "http/middleware/session_storage.hpp"
#include "prestashop/catalog/shop_settings.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "prestashop/pricing/offer.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/routes/service.hpp"
#include "prestashop/session/session.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"
#include "support/mysql_fixture.hpp"
#include "support/routes.hpp"
#include "support/shop_database.hpp"
#include "web/app.hpp"

namespace storefront::http::handlers {
namespace {

namespace ps = prestashop;
using ps::cookie::SessionContext;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Visitor {
  std::optional<std::int64_t> language{}, customer{}, cart{};
};

std::shared_ptr<SessionContext> SessionOf(const Visitor& v) {
  auto s = std::make_shared<SessionContext>();
  s->LanguageID = v.language;
  s->CustomerID = v.customer;
  s->CartID = v.cart;
  s->IsLoggedIn = v.customer.has_value();
  s->Status = ps::cookie::ParseStatus::Decoded;
  return s;
}

struct Page {
  Result<void> result;
  storefront::testing::RecordedResponse resp;
};

struct Handlers {
  std::shared_ptr<const ps::catalog::Service> catalog;
  std::shared_ptr<const Pages> pages;
  std::shared_ptr<const wiring::ShopLanguages> languages;  // the shop's, as start-up loads them
};

// The shop state of the database, loaded once as the service loads it before serving; a
// database that cannot be read has none (the pages still start).
std::shared_ptr<ps::shop_state::Store> LoadState(std::shared_ptr<sql::DB> db,
                                                 const std::string& prefix,
                                                 std::string baseURL = "") {
  auto state = std::make_shared<ps::shop_state::Store>(
      ps::shop_state::LoadOptions{
          .db = db, .sessionDB = nullptr, .prefix = prefix, .shopBaseURL = std::move(baseURL)},
      cache::Snapshots::Options{});
  (void)sql::RunSync(state->Refresh(RequestContext::Background()));
  return state;
}

// Prices from the shop state; a shop whose state does not load shows no prices.
std::shared_ptr<const Offers> MakeOffers(std::shared_ptr<sql::DB> db, const std::string& prefix,
                                         std::shared_ptr<const ps::shop_state::Store> state) {
  auto store = std::make_shared<ps::pricing::Store>(db, prefix, 1);
  return std::make_shared<const Offers>(
      store, std::move(state),
      OfferSettings{.ShopBaseURL = "https://shop.example", .LegacyCookieKey = "legacy"});
}

Handlers MakeHandlers(std::shared_ptr<sql::DB> db, const std::string& prefix) {
  Handlers h;
  h.catalog = std::make_shared<const ps::catalog::Service>(db, prefix);
  auto state = LoadState(db, prefix, "https://shop.example");
  h.languages = std::make_shared<const wiring::ShopLanguages>(state);
  ps::config::Config cfg;
  cfg.PrestaShopBaseURL = "https://shop.example";
  h.pages = NewPages(
      {h.catalog, std::make_shared<const ps::customer::Service>(db, prefix),
       std::make_shared<const ps::cart::Service>(db, prefix),
       std::make_shared<const render::Engine>(render::New({})), cfg,
       std::make_shared<const ps::routes::ProductRoute>(
           storefront::testing::CompiledProductRoute(storefront::testing::kShopProductRule)),
       std::make_shared<const ps::routes::CategoryRoute>(
           storefront::testing::CompiledCategoryRoute("")),
       state, MakeOffers(db, prefix, state)});
  return h;
}

// Runs a page with the visit the visit stage would settle for the target: the page the
// dispatcher chose, the path's language (else the session's, else 1) looked up the
// stage's way, and the links' language segment for that language.
Page Show(const Handlers& h, ps::session::PageKind kind, const std::string& target, std::int64_t id,
          const std::string& slug, std::shared_ptr<SessionContext> session) {
  Page out;
  out.resp = storefront::testing::RunWithContext(
      storefront::testing::MakeRequest("GET", target), [&](web::Context& c) -> web::Task<void> {
        ps::session::Visit v;
        v.Path = c.Req().path;
        v.Page = {kind, id, slug};
        v.Session = session ? session : middleware::defaultSession();
        const std::int64_t fallback =
            v.Session->LanguageID && *v.Session->LanguageID ? *v.Session->LanguageID : 1;
        v.LanguageID = co_await h.languages->ResolveLanguageID(c.Ctx(), v.Path, fallback);
        v.LanguagePrefix = middleware::languagePrefix(h.languages.get(), v.LanguageID);
        if (kind == ps::session::PageKind::Product) {
          out.result = co_await h.pages->Product(c, v);
        } else {
          out.result = co_await h.pages->Category(c, v);
        }
      });
  return out;
}

Page ShowProduct(const Handlers& h, const std::string& target, std::int64_t id,
                 const std::string& slug, std::shared_ptr<SessionContext> session = nullptr) {
  return Show(h, ps::session::PageKind::Product, target, id, slug, std::move(session));
}

Page ShowCategory(const Handlers& h, const std::string& target, std::int64_t id,
                  const std::string& slug, std::shared_ptr<SessionContext> session = nullptr) {
  return Show(h, ps::session::PageKind::Category, target, id, slug, std::move(session));
}

size_t CountOf(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

void ExpectRendered(const Page& p) {
  ASSERT_TRUE(p.result) << p.result.error().Message();
  EXPECT_EQ(p.resp.status, 200);
  EXPECT_EQ(p.resp.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(p.resp.body, StartsWith("<!doctype html>"));
}

// The demo shop, loaded once: every test here only reads it.
class PagesDBTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    shop_ = new storefront::testing::TestDatabase();
    loaded_ =
        shop_->Ok() && storefront::testing::LoadShop(*shop_, storefront::testing::ShopData::Demo);
  }
  static void TearDownTestSuite() {
    delete shop_;
    shop_ = nullptr;
  }

  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_TRUE(loaded_) << "demo shop not loaded";
    auto db = sql::DB::Open(shop_->DSN());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
    h_ = MakeHandlers(db_, "ps_");
  }

  static inline storefront::testing::TestDatabase* shop_ = nullptr;
  static inline bool loaded_ = false;
  std::shared_ptr<sql::DB> db_;
  Handlers h_;
};

TEST_F(PagesDBTest, ProductByIDWhateverTheSlug) {
  // Product 7's id with product 1's slug: the id decides.
  Page p = ShowProduct(h_, "/coffee/7-ethiopia-yirgacheffe-whole-beans-250g.html", 7,
                       "ethiopia-yirgacheffe-whole-beans-250g");
  ExpectRendered(p);
  EXPECT_THAT(p.resp.body, HasSubstr("<h1"));
  EXPECT_THAT(p.resp.body, HasSubstr(">Darjeeling first flush 100 g</h1>"));
  EXPECT_THAT(p.resp.body, Not(HasSubstr("Ethiopia")));
  EXPECT_THAT(p.resp.body, HasSubstr(">€20.16<")) << "16.80 and France's 20 %";
  EXPECT_THAT(p.resp.body, HasSubstr("href=\"/en/4-tea\""));
  // The cart page of the shop in the page's language.
  EXPECT_THAT(p.resp.body, HasSubstr("action=\"https://shop.example/en/cart\""));
  EXPECT_THAT(p.resp.body, HasSubstr("name=\"id_product\" value=\"7\""));

  // No id: the slug alone finds the product.
  p = ShowProduct(h_, "/colombia-huila-whole-beans-250g", 0, "colombia-huila-whole-beans-250g");
  ExpectRendered(p);
  EXPECT_THAT(p.resp.body, HasSubstr(">Colombia Huila whole beans 250 g</h1>"));
}

TEST_F(PagesDBTest, UnknownPagesAre404) {
  struct Case {
    std::string name;
    bool product;
    std::int64_t id;
    std::string slug, want;
  } const cases[] = {
      {"product id", true, 999, "ethiopia-yirgacheffe-whole-beans-250g", "product not found"},
      {"product slug", true, 0, "no-such-product", "product not found"},
      {"category id", false, 999, "coffee", "category not found"},
      {"category slug", false, 0, "no-such-category", "category not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Page p =
        c.product ? ShowProduct(h_, "/x", c.id, c.slug) : ShowCategory(h_, "/x", c.id, c.slug);
    ASSERT_FALSE(p.result);
    const auto http = AsHTTP(p.result.error());
    ASSERT_TRUE(http) << p.result.error().Message();
    EXPECT_EQ(http->HTTPStatus(), 404);
    EXPECT_EQ(http->HTTPMessage(), std::optional<std::string>(c.want));
    EXPECT_FALSE(p.resp.headWritten);
  }
}

TEST_F(PagesDBTest, LanguageFromPathThenSessionThenOne) {
  struct Case {
    std::string target;
    std::optional<std::int64_t> sessionLanguage;
    std::string name, categoryLink;
  } const cases[] = {
      {"/en/coffee/1-x.html", 2, "Ethiopia Yirgacheffe whole beans 250 g", "/en/3-coffee"},
      {"/fr/cafe/1-x.html", std::nullopt, "Éthiopie Yirgacheffe en grains 250 g", "/fr/3-cafe"},
      // A multilingual shop's links always carry the page's language, also on a page
      // reached without one.
      {"/coffee/1-x.html", 2, "Éthiopie Yirgacheffe en grains 250 g", "/fr/3-cafe"},
      {"/coffee/1-x.html", std::nullopt, "Ethiopia Yirgacheffe whole beans 250 g", "/en/3-coffee"},
      {"/coffee/1-x.html", 0, "Ethiopia Yirgacheffe whole beans 250 g", "/en/3-coffee"},
      {"/EN/coffee/1-x.html", 2, "Ethiopia Yirgacheffe whole beans 250 g", "/en/3-coffee"},
      // Not a shop language: the session's language, and its segment on the links.
      {"/xx/coffee/1-x.html", 2, "Éthiopie Yirgacheffe en grains 250 g", "/fr/3-cafe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " session " + std::to_string(c.sessionLanguage.value_or(-1)));
    const Page p = ShowProduct(h_, c.target, 1, "x", SessionOf({.language = c.sessionLanguage}));
    ExpectRendered(p);
    EXPECT_THAT(p.resp.body, HasSubstr(">" + c.name + "</h1>"));
    EXPECT_THAT(p.resp.body, HasSubstr("href=\"" + c.categoryLink + "\""));
  }

  Page en = ShowCategory(h_, "/en/3-coffee", 3, "coffee", SessionOf({.language = 2}));
  ExpectRendered(en);
  EXPECT_THAT(en.resp.body, HasSubstr(">Coffee</h1>"));
  EXPECT_EQ(CountOf(en.resp.body, "<article "), 6u);
  EXPECT_THAT(en.resp.body, HasSubstr("<html lang=\"en-US\">"));  // the locale, as the theme
  EXPECT_THAT(
      en.resp.body,
      HasSubstr("href=\"/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html\""));

  Page fr = ShowCategory(h_, "/3-coffee", 3, "coffee", SessionOf({.language = 2}));
  ExpectRendered(fr);
  EXPECT_THAT(fr.resp.body, HasSubstr(">Café</h1>"));
  EXPECT_THAT(fr.resp.body, HasSubstr("<html lang=\"fr-FR\">"));
  EXPECT_THAT(fr.resp.body,
              HasSubstr("href=\"/fr/cafe/1-ethiopie-yirgacheffe-grains-250g-3760123450010.html\""));
}

TEST_F(PagesDBTest, CustomerAndCartInTheHeaderOfBothPages) {
  struct Case {
    std::string name;
    Visitor visitor;
    std::string who;
    std::string cart;
  } const cases[] = {
      {"signed in with a cart",
       {.customer = 1, .cart = 1},
       "href=\"https://shop.example/en/my-account\">Camille</a>",
       ">3</span></a>"},
      {"customer row missing",
       {.customer = 999},
       "href=\"https://shop.example/en/login\">Sign in</a>",
       "/cart?action=show\">Cart</a>"},
      {"cart without lines",
       {.cart = 99},
       "href=\"https://shop.example/en/login\">Sign in</a>",
       ">0</span></a>"},
      {"no session ids",
       {},
       "href=\"https://shop.example/en/login\">Sign in</a>",
       "/cart?action=show\">Cart</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Page product = ShowProduct(h_, "/coffee/2-x.html", 2, "x", SessionOf(c.visitor));
    const Page category = ShowCategory(h_, "/4-tea", 4, "tea", SessionOf(c.visitor));
    for (const Page* p : {&product, &category}) {
      ExpectRendered(*p);
      EXPECT_THAT(p->resp.body, HasSubstr(c.who));
      EXPECT_THAT(p->resp.body, HasSubstr(c.cart));
      EXPECT_THAT(p->resp.body, Not(HasSubstr("Laurent"))) << "the first name only";
    }
  }
}

TEST_F(PagesDBTest, ShopNameFromTheShopsSettings) {
  const auto state = LoadState(db_, "ps_")->Current();
  ASSERT_NE(state, nullptr);
  const ps::shop::Settings* settings = &state->Default().Settings;
  EXPECT_EQ(settings->Name, "Quorvia");
  ASSERT_NE(settings->LanguageByID(2), nullptr);
  EXPECT_EQ(settings->LanguageByID(2)->ISOCode, "fr");
  EXPECT_FALSE(settings->LanguageByID(2)->RTL);
  const Page p = ShowCategory(h_, "/3-coffee", 3, "coffee");
  ExpectRendered(p);
  EXPECT_THAT(
      p.resp.body,
      HasSubstr("href=\"https://shop.example/en/\"><span class=\"break-words\">Quorvia</span></a>"))
      << "home in the page's language: the demo shop has two";
}

TEST_F(PagesDBTest, DatabaseFailures) {
  auto closed = sql::DB::Open(shop_->DSN());
  ASSERT_TRUE(closed) << closed.error().Message();
  ASSERT_TRUE((*closed)->Close());
  struct Case {
    std::string name;
    Handlers handlers;
  } const cases[] = {
      {"closed database", MakeHandlers(*closed, "ps_")},
      {"missing tables", MakeHandlers(db_, "zz_")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database failure is a plain error: answered 500 "internal server error" with
    // its text in the log, never sent to the visitor.
    const Page category = ShowCategory(c.handlers, "/3-coffee", 3, "coffee");
    ASSERT_FALSE(category.result);
    EXPECT_FALSE(AsHTTP(category.result.error())) << category.result.error().Message();
    EXPECT_THAT(category.result.error().Message(), StartsWith("category query failed: "));
    EXPECT_FALSE(category.resp.headWritten);

    // The product page passes the read's own error on.
    const Page product = ShowProduct(c.handlers, "/coffee/1-x.html", 1, "x");
    ASSERT_FALSE(product.result);
    EXPECT_FALSE(AsHTTP(product.result.error())) << product.result.error().Message();
    auto direct = sql::RunSync(c.handlers.catalog->GetProductPage(
        RequestContext::Background(), ps::catalog::ProductPageRequest{1, "x", 1, 1}));
    ASSERT_FALSE(direct);
    EXPECT_EQ(product.result.error().Message(), direct.error().Message());
    EXPECT_FALSE(product.resp.headWritten);
  }
}

// The whole page chain (visit stage, dispatcher, pages) over the demo shop, counting
// the statements each page sends: everything about the visit is settled once.
// The whole chain a visitor meets (visit stage, dispatcher, pages) over the demo shop,
// with the statements each request sends counted. With `keepRows` the pages read the
// catalogue and pricing rows through one cache, as the service runs.
class WarmPagesTest : public PagesDBTest {
 protected:
  void Build(bool keepRows, bool keepPages = false,
             std::string_view productRule = storefront::testing::kShopProductRule,
             std::string_view canonicalRedirect = "") {
    cfg_.PrestaShopVersion = "1.7.3";
    cfg_.PrestaShopCookieIV = "abcdefgh";
    cfg_.PrestaShopCookieKey =
        "def00000a3c86519672b9cc311ce8977d594cbe897abf9682b36edf4d7a38b72e09cc96128c1de1a33e514"
        "8140a09fd51922af4d35c2753f2b66bc929ab13bd37bf41076";
    auto codec = ps::cookie::NewCodec(cfg_.CookieConfig());
    ASSERT_TRUE(codec) << codec.error().Message();
    auto productRoute = std::make_shared<const ps::routes::ProductRoute>(
        storefront::testing::CompiledProductRoute(productRule));
    auto categoryRoute = std::make_shared<const ps::routes::CategoryRoute>(
        storefront::testing::CompiledCategoryRoute(""));
    // The shop-wide state is read before serving, never per page: with the country
    // detection on (and the canonical redirect asked for) while it loads, as rows added
    // after the shop's own (the later row of a level wins) and taken away after.
    std::string overrides = "(NULL, NULL, 'PS_DETECT_COUNTRY', '1', NOW(), NOW())";
    if (!canonicalRedirect.empty())
      overrides += fmt::format(", (NULL, NULL, 'PS_CANONICAL_REDIRECT', '{}', NOW(), NOW())",
                               canonicalRedirect);
    const auto bg = RequestContext::Background();
    auto last =
        sql::RunSync(db_->QueryRow(bg, "SELECT MAX(id_configuration) AS id FROM ps_configuration"));
    ASSERT_TRUE(last && *last);
    const std::int64_t lastID = (*last)->Int64("id");
    ASSERT_TRUE(sql::RunSync(
        db_->Exec(bg,
                  "INSERT INTO ps_configuration (id_shop_group, id_shop, name, value, date_add, "
                  "date_upd) VALUES " +
                      overrides)));
    state_ = LoadState(db_, "ps_");
    ASSERT_TRUE(sql::RunSync(db_->Exec(
        bg, fmt::format("DELETE FROM ps_configuration WHERE id_configuration > {}", lastID))));
    ASSERT_NE(state_->Current(), nullptr);
    const auto& urls = state_->Current()->Default().URLs;
    auto catalog = std::make_shared<const ps::catalog::Service>(
        db_, "ps_", wiring::CardLinkFieldsFor(*productRoute, urls));
    PageDeps deps{catalog,
                  std::make_shared<const ps::customer::Service>(db_, "ps_"),
                  std::make_shared<const ps::cart::Service>(db_, "ps_"),
                  std::make_shared<const render::Engine>(render::New({})),
                  cfg_,
                  productRoute,
                  categoryRoute,
                  state_};
    // The shop's own answer, for the listings it answers itself.
    deps.shopAnswers = [this](web::Context& c) -> web::Task<Result<void>> {
      ++shopAnswered_;
      static constexpr std::string_view kBody = "the shop's own page";
      c.ResponseHeaders().Set("Content-Length", std::to_string(kBody.size()));
      if (auto r = co_await c.WriteHeader(200); !r) co_return r;
      co_return co_await c.Write(kBody);
    };
    if (keepRows) {
      cache::Options opts;
      opts.maxAge = std::chrono::minutes(1);
      auto rows = std::make_shared<const ps::catalog::CachedService>(catalog, opts);
      auto store = std::make_shared<ps::pricing::Store>(db_, "ps_", 1);
      store->KeepRowsIn(rows->Rows());
      deps.offers = std::make_shared<const Offers>(
          store, state_,
          OfferSettings{
              .ShopBaseURL = "", .LegacyCookieKey = "", .LinkPrices = productRoute->Uses("price")});
      deps.cachedCatalog = rows;
    }
    if (keepPages) {
      cache::Options opts;
      opts.maxAge = std::chrono::minutes(1);
      deps.memo = std::make_shared<const PageMemo>(opts);
    }
    auto pages = NewPages(std::move(deps));
    auto sessions = std::make_shared<const ps::session::Service>(db_, "ps_");
    app_.Use(middleware::Session(
        cfg_, *codec, std::make_shared<const wiring::SessionInitializer>(sessions),
        std::make_shared<const wiring::ShopLanguages>(state_),
        std::make_shared<const wiring::PageRules>(productRoute, categoryRoute), state_));
    app_.GET("/*", dispatch::PageDispatcher(
                       {wiring::ProductPage(pages), wiring::CategoryPage(pages),
                        [](web::Context&) -> web::Task<Result<void>> { co_return Result<void>{}; }},
                       logs_.logger()));
    cookieName_ = cfg_.DeriveCookieName("shop.test");

    // A first visit makes the guest; the cookie it sets is the warm visitor's.
    auto [firstCount, first] = Serve("/en/3-coffee", "");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string setCookie(first.headers.Get("Set-Cookie"));
    ASSERT_FALSE(setCookie.empty());
    guestCookie_ =
        setCookie.substr(cookieName_.size() + 1, setCookie.find(';') - cookieName_.size() - 1);

    // A signed-in customer with a cart, in the path's language already.
    codec_ = *codec;
    customerCookie_ = CookieOf(1, 1);
  }

  // A cookie of the session's shop naming `customer` (logged in) and `cart`; 0: not named.
  std::string CookieOf(std::int64_t customer, std::int64_t cart) const {
    ps::cookie::SessionContext s;
    const std::string sep = "\xC2\xA4";
    std::string content = "id_lang|1" + sep;
    if (customer) content += fmt::format("id_customer|{}{}logged|1{}", customer, sep, sep);
    if (cart) content += fmt::format("id_cart|{}{}", cart, sep);
    content += "id_guest|1" + sep + "id_currency|1" + sep;
    s.Plaintext =
        content + "checksum|" +
        ps::cookie::shopChecksum(cfg_.PrestaShopVersion, cfg_.PrestaShopCookieIV, content);
    return *codec_->Encode(s);
  }

  // A cookie whose session holds these "name|value" fields, with the shop's checksum.
  std::string CookieWith(std::initializer_list<std::string_view> fields) const {
    const std::string sep = "\xC2\xA4";
    std::string content;
    for (const auto f : fields) content.append(f).append(sep);
    ps::cookie::SessionContext s;
    s.Plaintext =
        content + "checksum|" +
        ps::cookie::shopChecksum(cfg_.PrestaShopVersion, cfg_.PrestaShopCookieIV, content);
    return *codec_->Encode(s);
  }

  // Statements one request sends, and its answer.
  std::pair<std::uint64_t, storefront::testing::RecordedResponse> Serve(
      const std::string& target, const std::string& cookie, const web::Headers& extra = {}) {
    web::Headers h;
    h.Add("Host", "shop.test");
    for (const auto& [k, v] : extra) h.Add(k, v);
    if (!cookie.empty()) h.Add("Cookie", cookieName_ + "=" + cookie);
    const std::uint64_t before = db_->Statements();
    auto resp =
        storefront::testing::ServeApp(app_, storefront::testing::MakeRequest("GET", target, h));
    return std::pair{db_->Statements() - before, resp};
  }

  // The session the answer's cookie holds; nullopt without one.
  std::optional<SessionContext> SetSession(const storefront::testing::RecordedResponse& r) const {
    const std::string header(r.headers.Get("Set-Cookie"));
    if (header.empty()) return std::nullopt;
    const std::string value =
        header.substr(cookieName_.size() + 1, header.find(';') - cookieName_.size() - 1);
    auto s = codec_->Decode(value);
    if (!s) return std::nullopt;
    return std::move(*s);
  }

  ps::config::Config cfg_;
  storefront::testing::LogCapture logs_;
  web::App app_;
  int shopAnswered_ = 0;
  std::shared_ptr<ps::shop_state::Store> state_;
  std::string cookieName_, guestCookie_, customerCookie_;
  std::shared_ptr<const ps::cookie::Codec> codec_;
};

TEST_F(WarmPagesTest, AWarmPageSendsEachStatementOnce) {
  ASSERT_NO_FATAL_FAILURE(Build(false));
  struct Case {
    std::string name, target, cookie;
    std::uint64_t want;  // statements
  } const cases[] = {
      // The product, its images and its slugs in every language; the path's language
      // comes from the languages loaded at start-up.
      {"warm guest, product page", "/en/coffee/1-x.html", guestCookie_, 3},
      // The category, its cards, their count and its slugs in every language.
      {"warm guest, category page", "/en/3-coffee", guestCookie_, 4},
      {"a later page in another order", "/en/9-espresso?page=3&order=product.price.desc",
       guestCookie_, 4},
      {"warm guest, no language in the path", "/coffee/1-x.html", guestCookie_, 3},
      // Product (three), and the customer with the cart in one.
      {"customer with a cart", "/en/coffee/1-x.html", customerCookie_, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [count, resp] = Serve(c.target, c.cookie);
    EXPECT_EQ(resp.status, 200) << resp.body;
    EXPECT_EQ(count, c.want);
  }
}

// With the rows in memory a guest's page is rendered from memory alone; only the
// visitor's own rows (customer, cart, the shopper's address) are read per view, together.
TEST_F(WarmPagesTest, WithTheRowsKeptAWarmGuestSendsNoStatements) {
  ASSERT_NO_FATAL_FAILURE(Build(true));
  struct Case {
    std::string name, target, cookie;
    std::uint64_t want;  // statements once warm
    std::string shows;   // a price the page must still show
  } const cases[] = {
      {"product page", "/en/coffee/1-x.html", guestCookie_, 0, ">€"},
      {"product with combinations", "/en/x/30-5-x.html", guestCookie_, 0, "€48.00"},
      {"category page", "/en/3-coffee", guestCookie_, 0, ">€"},
      {"a later page in another order", "/en/9-espresso?page=3&order=product.price.desc",
       guestCookie_, 0, ">€"},
      // The customer, the shopper's group and address and the cart, in one.
      {"customer with a cart", "/en/coffee/1-x.html", customerCookie_, 1, ">€"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cold, first] = Serve(c.target, c.cookie);
    ASSERT_EQ(first.status, 200) << first.body;
    for (int view = 0; view < 3; ++view) {
      auto [count, resp] = Serve(c.target, c.cookie);
      EXPECT_EQ(resp.status, 200) << resp.body;
      EXPECT_EQ(count, c.want);
      EXPECT_THAT(resp.body, HasSubstr(c.shows));
      EXPECT_EQ(resp.body, first.body) << "the same page from memory";
    }
  }
}

// A listing we do not serve as the shop would is the shop's answer, before anything is
// read; a page past the last is a page of the listing, shown empty with its number.
TEST_F(WarmPagesTest, ListingsTheShopAnswersAndPagesPastTheLast) {
  ASSERT_NO_FATAL_FAILURE(Build(false));
  for (const std::string target : {"/en/9-espresso?q=Price-EUR-8-9", "/en/9-espresso?foo=1",
                                   "/en/9-espresso?order=product.sales.desc"}) {
    SCOPED_TRACE(target);
    const int before = shopAnswered_;
    auto [count, resp] = Serve(target, guestCookie_);
    EXPECT_EQ(resp.body, "the shop's own page");
    EXPECT_EQ(shopAnswered_, before + 1);
    EXPECT_EQ(count, 0u);
  }
  auto [count, past] = Serve("/en/9-espresso?page=9", guestCookie_);
  ASSERT_EQ(past.status, 200) << past.body;
  EXPECT_EQ(count, 4u) << "the same statements as any page of the listing";
  EXPECT_THAT(past.body, HasSubstr("<title>Espresso (9)</title>"));
  EXPECT_THAT(past.body, HasSubstr("<link rel=\"canonical\" href=\"/en/9-espresso?page=9\">"));
  EXPECT_THAT(past.body, HasSubstr("<link rel=\"prev\" href=\"/en/9-espresso?page=8\">"));
  EXPECT_THAT(past.body, Not(HasSubstr("View product")));
}

// The demo shop listed by the faceted search module, with a price index for its
// espressos (in euros for France; the dearest first up, the cheapest first down).
class FacetedPagesTest : public WarmPagesTest {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    own_ = storefront::testing::NewShopDatabase(storefront::testing::ShopData::Demo, R"(
      INSERT INTO ps_module (id_module, name, active, version) VALUES (1, 'ps_facetedsearch', 1, '3');
      INSERT INTO ps_module_shop (id_module, id_shop) VALUES (1, 1);
      INSERT INTO ps_hook (id_hook, name, title) VALUES (1, 'productSearchProvider', '');
      INSERT INTO ps_hook_module (id_module, id_shop, id_hook, position) VALUES (1, 1, 1, 1);
      INSERT INTO ps_layered_price_index (id_product, id_currency, id_shop, price_min, price_max, id_country)
        SELECT 900 + seq, 1, 1, 1000 - seq, 1000 - seq, 8 FROM seq_1_to_60;
    )");
  }
  static void TearDownTestSuite() { own_.reset(); }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(own_, nullptr) << "shop did not load";
    auto db = sql::DB::Open(own_->DSN());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
    h_ = MakeHandlers(db_, "ps_");
  }

  // The first card's link of each view, and the statements of the warm ones (the rows
  // and prices kept, as the service runs).
  void ExpectPriceOrders() {
    ASSERT_NO_FATAL_FAILURE(Build(true));
    struct Case {
      std::string target, cookie, first;
      std::uint64_t statements;  // warm
    } const cases[] = {
        {"/en/9-espresso?order=product.price.asc", guestCookie_, "/960-espresso-blend-60", 0},
        {"/en/9-espresso?order=product.price.desc", guestCookie_, "/901-espresso-blend-1", 0},
        // The customer's read decides the index row and is the page's one read of them.
        {"/en/9-espresso?order=product.price.asc", customerCookie_, "/960-espresso-blend-60", 1},
        // The module's own orders.
        {"/en/9-espresso?order=product.sales.desc", guestCookie_, "/960-espresso-blend-60", 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target + (c.cookie == customerCookie_ ? " signed in" : ""));
      auto [cold, first] = Serve(c.target, c.cookie);
      ASSERT_EQ(first.status, 200) << first.body;
      auto [count, resp] = Serve(c.target, c.cookie);
      const size_t card = resp.body.find(">View product<");
      ASSERT_NE(card, std::string::npos);
      const size_t link = resp.body.rfind("href=\"", card);
      EXPECT_THAT(resp.body.substr(link, card - link), HasSubstr(c.first));
      EXPECT_EQ(count, c.statements);
    }
    EXPECT_EQ(shopAnswered_, 0);
  }

  static inline std::unique_ptr<storefront::testing::TestDatabase> own_;
};

TEST_F(FacetedPagesTest, PriceOrdersByTheIndexWithoutMoreStatements) { ExpectPriceOrders(); }

// A kept page goes only to visitors who would be shown the same bytes: another guest
// in the same language, currency and country gets it without a statement; a different
// currency, country, cart or customer gets a page of its own, and none of them changes
// what the first guest is shown.
TEST_F(WarmPagesTest, KeptPagesGoOnlyToVisitorsShownTheSameBytes) {
  ASSERT_NO_FATAL_FAILURE(Build(true, true));
  for (const std::string target : {"/en/coffee/1-x.html", "/en/3-coffee"}) {
    SCOPED_TRACE(target);
    const std::string guest = CookieWith({"id_lang|1", "id_guest|7", "id_currency|1"});
    const std::string other = CookieWith({"id_lang|1", "id_guest|8", "id_currency|1"});
    auto [cold, first] = Serve(target, guest);
    ASSERT_EQ(first.status, 200) << first.body;
    auto [count, same] = Serve(target, other);
    EXPECT_EQ(count, 0u) << "the same page from memory";
    EXPECT_EQ(same.body, first.body);
    EXPECT_EQ(same.headers.Get("Content-Length"), std::to_string(first.body.size()));

    struct Case {
      std::string name, cookie, shows;
    } const cases[] = {
        {"dollars", CookieWith({"id_lang|1", "id_guest|9", "id_currency|2"}), "$"},
        // A visitor without a currency yet whose country the shop detected (here from
        // the cookie's iso_code_country).
        {"taxed in Germany", CookieWith({"id_lang|1", "id_guest|10", "iso_code_country|DE"}),
         "€17.73"},
        {"a guest with a cart",
         CookieWith({"id_lang|1", "id_guest|11", "id_currency|1", "id_cart|1"}), "€"},
        {"signed in", customerCookie_, "Camille"},
        {"French", CookieWith({"id_lang|2", "id_guest|12", "id_currency|1"}), "€"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = c.name == "French" ? std::string("/fr") + target.substr(3) : target;
      auto [n, resp] = Serve(path, c.cookie);
      ASSERT_EQ(resp.status, 200) << resp.body;
      EXPECT_NE(resp.body, first.body);
      EXPECT_THAT(resp.body, HasSubstr(c.shows));
      auto [again, back] = Serve(target, guest);
      EXPECT_EQ(again, 0u);
      EXPECT_EQ(back.body, first.body) << "the first guest's page is untouched";
    }
    // A signed-in customer's own page is kept for them too: their next view reads only
    // who they are (one statement) and gets the same bytes.
    auto [signedCount, signedFirst] = Serve(target, customerCookie_);
    auto [signedAgain, signedNext] = Serve(target, customerCookie_);
    EXPECT_EQ(signedAgain, 1u);
    EXPECT_EQ(signedNext.body, signedFirst.body);
  }
}

// A product rule with every keyword the shop fills from a product's fields, over a demo
// shop whose first coffee has a brand, a supplier, a reference and tags (given in an
// order their names do not sort in).
class KeywordPagesTest : public WarmPagesTest {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    own_ = storefront::testing::NewShopDatabase(storefront::testing::ShopData::Demo, R"(
      INSERT INTO ps_manufacturer (id_manufacturer, name, date_add, date_upd, active)
        VALUES (1, 'Torréfacteurs Réunis', NOW(), NOW(), 1);
      INSERT INTO ps_supplier (id_supplier, name, date_add, date_upd, active)
        VALUES (1, 'Bean & Co', NOW(), NOW(), 1);
      UPDATE ps_product SET reference = 'QV-ETH/250', id_manufacturer = 1, id_supplier = 1
        WHERE id_product = 1;
      INSERT INTO ps_tag (id_tag, id_lang, name) VALUES (1, 1, 'Light roast'), (2, 1, 'Floral'),
        (3, 2, 'Floral');
      INSERT INTO ps_product_tag (id_product, id_tag, id_lang) VALUES (1, 1, 1), (1, 2, 1), (1, 3, 2);
    )");
  }
  static void TearDownTestSuite() { own_.reset(); }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(own_, nullptr) << "shop did not load";
    auto db = sql::DB::Open(own_->DSN());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
    h_ = MakeHandlers(db_, "ps_");
  }

  static inline std::unique_ptr<storefront::testing::TestDatabase> own_;
};

TEST_F(KeywordPagesTest, LinksCarryTheKeywordsAndTheVisitorsPrice) {
  ASSERT_NO_FATAL_FAILURE(Build(true, false,
                                "{manufacturer:/}{id}{-:id_product_attribute}-{rewrite}"
                                "{-:reference}{-:supplier}{-:tags}{-:meta_title}{-:meta_keywords}"
                                "{-:price}.html",
                                "1"));
  // 14.90 before tax; in dollars at the shop's 1.08.
  const std::string head =
      "/torrefacteurs-reunis/1-ethiopia-yirgacheffe-whole-beans-250g-qv-eth-250-bean-co";
  const std::string euros =
      "/en" + head +
      "-light-roast-floral-ethiopia-yirgacheffe-coffee-beans-light-roast-quorvia-14.9.html";
  const std::string dollars = euros.substr(0, euros.size() - 9) + "16.092.html";
  const std::string french =
      "/fr/torrefacteurs-reunis/1-ethiopie-yirgacheffe-grains-250g-qv-eth-250-bean-co-floral-"
      "cafe-ethiopie-yirgacheffe-en-grains-torrefaction-claire-quorvia-14.9.html";
  const std::string dollarGuest = CookieWith({"id_lang|1", "id_guest|9", "id_currency|2"});

  struct Case {
    std::string name, target, cookie, link;
  } const cases[] = {
      {"card", "/en/3-coffee", guestCookie_, "href=\"" + euros + "\""},
      {"card in dollars", "/en/3-coffee", dollarGuest, "href=\"" + dollars + "\""},
      {"the page's own address", euros, guestCookie_, "canonical\" href=\"" + euros + "\""},
      {"the page in French", euros, guestCookie_, "href=\"" + french + "\""},
      {"the page in dollars", dollars, dollarGuest, "canonical\" href=\"" + dollars + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cold, first] = Serve(c.target, c.cookie);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_THAT(first.body, HasSubstr(c.link));
    // The keywords come with the rows kept in memory: a warm view reads nothing.
    auto [count, again] = Serve(c.target, c.cookie);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(again.body, first.body);
  }

  // An address with another price (the euro one, asked for in dollars) is sent to the
  // visitor's own.
  auto [n, moved] = Serve(euros, dollarGuest);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.headers.Get("Location"), dollars);
}

// Signed-in visitors over a demo shop of their own: Noah with an address in Germany and
// his cart, Ines deleted from the shop, Jules disabled, an empty cart. Each warm view reads
// the visitor in one statement and shows what the separate customer, cart and pricing
// reads showed.
class SignedInPagesTest : public WarmPagesTest {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    own_ = storefront::testing::NewShopDatabase(storefront::testing::ShopData::Demo, R"(
      INSERT INTO ps_address (id_address, id_country, id_customer, alias, lastname, firstname,
                              address1, postcode, city, active, deleted) VALUES
        (2, 1, 2, 'Home', 'Martin', 'Noah', 'Hauptstr. 1', '10115', 'Berlin', 1, 0);
      INSERT INTO ps_customer (id_customer, firstname, lastname, email, passwd,
                               id_default_group, active, deleted) VALUES
        (3, 'Ines', 'Garcia', 'ines@example.com', '$2y$10$demoInesHash', 3, 1, 1),
        (4, 'Jules', 'Petit', 'jules@example.com', '$2y$10$demoJulesHash', 3, 0, 0);
      INSERT INTO ps_address (id_address, id_country, id_customer, alias, lastname, firstname,
                              address1, postcode, city, active, deleted) VALUES
        (3, 1, 3, 'Home', 'Garcia', 'Ines', 'Hauptstr. 2', '10115', 'Berlin', 1, 0);
    )");
  }
  static void TearDownTestSuite() { own_.reset(); }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(own_, nullptr) << "shop did not load";
    auto db = sql::DB::Open(own_->DSN());
    ASSERT_TRUE(db) << db.error().Message();
    db_ = *db;
    h_ = MakeHandlers(db_, "ps_");
  }

  static inline std::unique_ptr<storefront::testing::TestDatabase> own_;
};

TEST_F(SignedInPagesTest, OneStatementPerViewShowsNameCartPriceAndToken) {
  ASSERT_NO_FATAL_FAILURE(Build(true));
  const std::string camille = ps::pricing::StaticToken(
      "", 1, "$2y$10$demoCamilleHashQuorvia000000000000000000000000000000");
  const std::string noah =
      ps::pricing::StaticToken("", 2, "$2y$10$demoNoahHashQuorvia00000000000000000000000000000000");
  const std::string guest = ps::pricing::StaticToken("", 0, "");
  const std::string signIn = ">Sign in</a>";
  struct Case {
    std::string name;
    std::int64_t customer, cart;
    std::uint64_t statements;
    std::string who, items, price, token;
  } const cases[] = {
      // Product 1: 14.90 before tax, France 20 % (the shop's country), Germany 19 %.
      {"address in France, her cart", 1, 1, 1, ">Camille</a>", ">3</span></a>", "€17.88", camille},
      {"address in Germany, his cart", 2, 2, 1, ">Noah</a>", ">1</span></a>", "€17.73", noah},
      {"cart of zero items", 2, 99, 1, ">Noah</a>", ">0</span></a>", "€17.73", noah},
      {"no cart", 2, 0, 1, ">Noah</a>", "\">Cart</a></li>", "€17.73", noah},
      {"guest with a cart", 0, 1, 1, signIn, ">3</span></a>", "€17.88", guest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cookie = CookieOf(c.customer, c.cart);
    for (const char* target : {"/en/coffee/1-x.html", "/en/3-coffee"}) {
      SCOPED_TRACE(target);
      auto [cold, first] = Serve(target, cookie);
      ASSERT_EQ(first.status, 200) << first.body;
      auto [count, resp] = Serve(target, cookie);
      ASSERT_EQ(resp.status, 200) << resp.body;
      EXPECT_EQ(count, c.statements);
      EXPECT_THAT(resp.body, HasSubstr(c.who));
      EXPECT_THAT(resp.body, HasSubstr(c.items));
      EXPECT_THAT(resp.body, HasSubstr(c.price));
      EXPECT_THAT(resp.body, HasSubstr("name=\"token\" value=\"" + c.token + "\""));
      EXPECT_THAT(resp.body, Not(HasSubstr("$2y$"))) << "no password hash on the page";
    }
  }
}

// The customers the shop signs out, signed out as it does. One it cannot load
// (config.inc.php: Cookie::logout()): the page is a new guest's, with no cart, and the
// cookie is that guest's alone. One it bans, deleted or disabled (FrontController::init):
// no page but a 302 to the Referer, else the home page, and the cookie holds nothing but
// its checksum.
TEST_F(SignedInPagesTest, CustomersTheShopSignsOut) {
  ASSERT_NO_FATAL_FAILURE(Build(true));
  const std::string guest = ps::pricing::StaticToken("", 0, "");
  for (const char* target : {"/en/coffee/1-x.html", "/en/3-coffee"}) {
    SCOPED_TRACE(target);
    auto [count, gone] = Serve(target, CookieOf(999, 1));
    ASSERT_EQ(gone.status, 200) << gone.body;
    EXPECT_GT(count, 1u) << "the new guest's rows are written";
    EXPECT_THAT(gone.body, HasSubstr(">Sign in</a>"));
    EXPECT_THAT(gone.body, HasSubstr("\">Cart</a></li>")) << "the old cart is gone with the rest";
    EXPECT_THAT(gone.body, HasSubstr("€17.88"));
    EXPECT_THAT(gone.body, HasSubstr("name=\"token\" value=\"" + guest + "\""));
    const auto session = SetSession(gone);
    ASSERT_TRUE(session) << "a new guest's cookie";
    for (const char* key : {"id_customer", "logged", "customer_firstname"})
      EXPECT_FALSE(session->Values.contains(key)) << key << " in " << session->Plaintext;
    EXPECT_FALSE(session->CartID) << session->Plaintext;
    EXPECT_EQ(gone.headers.Values("Set-Cookie").size(), 1u);
    ASSERT_TRUE(session->GuestID);
    EXPECT_NE(*session->GuestID, 1) << "a guest of its own, not the cookie's";
    EXPECT_TRUE(session->Values.contains("id_connections"));
    EXPECT_EQ(session->Values.at("id_lang"), "1");

    for (const std::int64_t banned : {3, 4}) {
      SCOPED_TRACE(banned);
      auto [n, away] = Serve(target, CookieOf(banned, 1));
      EXPECT_EQ(away.status, 302);
      const std::string home(away.headers.Get("Location"));
      EXPECT_THAT(gone.body, HasSubstr("href=\"" + home + "\"><span class=\"break-words\">"))
          << "the home page the pages link, in the page's language";
      EXPECT_EQ(away.body, "");
      // Deleted as Cookie::logout() deletes it.
      EXPECT_THAT(std::string(away.headers.Get("Set-Cookie")),
                  StartsWith(cookieName_ + "=0; Expires=Thu, 01 Jan 1970 00:00:01 GMT; "
                                           "Max-Age=0; Path=/; Domain=shop.test; HttpOnly;"));
      EXPECT_EQ(away.headers.Values("Set-Cookie").size(), 1u);
      // Back where the visitor came from, when the browser says and it is this shop; a
      // Referer elsewhere is not followed (the shop would follow it anywhere).
      const struct {
        const char* referer;
        std::string location;
      } refs[] = {
          {"https://shop.test/en/4-tea?page=2", "https://shop.test/en/4-tea?page=2"},
          {"http://SHOP.test:8080/en/", "http://SHOP.test:8080/en/"},
          {"https://elsewhere.example/x", home},
          {"https://shop.test.elsewhere.example/x", home},
          {"https://shop.test@elsewhere.example/x", home},
          {"https://elsewhere.example\\@shop.test/x", home},
          {"/en/4-tea", home},
          {"", home},
      };
      for (const auto& ref : refs) {
        SCOPED_TRACE(ref.referer);
        web::Headers from;
        from.Add("Referer", ref.referer);
        auto [m, back] = Serve(target, CookieOf(banned, 1), from);
        EXPECT_EQ(back.status, 302);
        EXPECT_EQ(back.headers.Get("Location"), ref.location);
      }
    }
  }
}

}  // namespace
}  // namespace storefront::http::handlers
