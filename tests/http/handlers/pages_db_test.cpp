// The product and category pages against the demo shop on a real MariaDB.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/handlers/pages.hpp"
#include "http/handlers/request_values.hpp"
#include "http/middleware/session_storage.hpp"
#include "support/fake_transport.hpp"
#include "support/routes.hpp"
#include "support/shop_database.hpp"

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
  std::shared_ptr<const ProductHandler> product;
  std::shared_ptr<const CategoryHandler> category;
};

Handlers MakeHandlers(std::shared_ptr<sql::DB> db, const std::string& prefix) {
  Handlers h;
  h.catalog = std::make_shared<const ps::catalog::Service>(db, prefix);
  auto customers = std::make_shared<const ps::customer::Service>(db, prefix);
  auto carts = std::make_shared<const ps::cart::Service>(db, prefix);
  ps::config::Config cfg;
  cfg.PrestaShopBaseURL = "https://shop.example";
  auto productRoute = std::make_shared<const ps::routes::ProductRoute>(
      storefront::testing::CompiledProductRoute(storefront::testing::kShopProductRule));
  auto categoryRoute = std::make_shared<const ps::routes::CategoryRoute>(
      storefront::testing::CompiledCategoryRoute(""));
  h.product = NewProductHandler(h.catalog, customers, carts,
                                std::make_shared<const render::Engine>(render::New({})), cfg,
                                categoryRoute);
  h.category = NewCategoryHandler(h.catalog, customers, carts,
                                  std::make_shared<const render::Engine>(render::New({})), cfg,
                                  productRoute);
  return h;
}

// Runs Show with the request values the dispatcher would have stored.
template <class Handler, class SetID, class SetSlug>
Page Show(const Handler& h, SetID setID, SetSlug setSlug, const std::string& target,
          std::int64_t id, const std::string& slug, std::shared_ptr<SessionContext> session) {
  Page out;
  out.resp = storefront::testing::RunWithContext(storefront::testing::MakeRequest("GET", target),
                                                 [&](web::Context& c) -> web::Task<void> {
                                                   setID(c, id);
                                                   setSlug(c, slug);
                                                   if (session) middleware::SetSession(c, session);
                                                   out.result = co_await h.Show(c);
                                                 });
  return out;
}

Page ShowProduct(const Handlers& h, const std::string& target, std::int64_t id,
                 const std::string& slug, std::shared_ptr<SessionContext> session = nullptr) {
  return Show(*h.product, SetProductID, SetProductSlug, target, id, slug, std::move(session));
}

Page ShowCategory(const Handlers& h, const std::string& target, std::int64_t id,
                  const std::string& slug, std::shared_ptr<SessionContext> session = nullptr) {
  return Show(*h.category, SetCategoryID, SetCategorySlug, target, id, slug, std::move(session));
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
  EXPECT_THAT(p.resp.body, HasSubstr(">16.80<"));
  EXPECT_THAT(p.resp.body, HasSubstr("href=\"/4-tea\""));
  EXPECT_THAT(p.resp.body, HasSubstr("action=\"https://shop.example/cart\""));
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
      {"/coffee/1-x.html", 2, "Éthiopie Yirgacheffe en grains 250 g", "/3-cafe"},
      {"/coffee/1-x.html", std::nullopt, "Ethiopia Yirgacheffe whole beans 250 g", "/3-coffee"},
      {"/coffee/1-x.html", 0, "Ethiopia Yirgacheffe whole beans 250 g", "/3-coffee"},
      // Not a shop language: the session's language, but the segment still prefixes links.
      {"/xx/coffee/1-x.html", 2, "Éthiopie Yirgacheffe en grains 250 g", "/xx/3-cafe"},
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
  EXPECT_THAT(en.resp.body, HasSubstr("Products loaded: 6"));
  EXPECT_THAT(
      en.resp.body,
      HasSubstr("href=\"/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html\""));

  Page fr = ShowCategory(h_, "/3-coffee", 3, "coffee", SessionOf({.language = 2}));
  ExpectRendered(fr);
  EXPECT_THAT(fr.resp.body, HasSubstr(">Café</h1>"));
  EXPECT_THAT(fr.resp.body,
              HasSubstr("href=\"/cafe/1-ethiopie-yirgacheffe-grains-250g-3760123450010.html\""));
}

TEST_F(PagesDBTest, CustomerAndCart) {
  struct Case {
    std::string name;
    Visitor visitor;
    std::string who;
    std::optional<std::string> cartLine;  // product page only
  } const cases[] = {
      {"signed in with a cart", {.customer = 1, .cart = 1}, "Camille Laurent", "Cart items: 3"},
      {"customer row missing", {.customer = 999}, "Guest session", std::nullopt},
      {"cart without lines", {.cart = 99}, "Guest session", "Cart items: 0"},
      {"no session ids", {}, "Guest session", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Page product = ShowProduct(h_, "/coffee/2-x.html", 2, "x", SessionOf(c.visitor));
    ExpectRendered(product);
    EXPECT_THAT(product.resp.body, HasSubstr(">" + c.who + "</p>"));
    if (c.cartLine) {
      EXPECT_THAT(product.resp.body, HasSubstr(">" + *c.cartLine + "</p>"));
    } else {
      EXPECT_THAT(product.resp.body, Not(HasSubstr("Cart items")));
    }

    const Page category = ShowCategory(h_, "/4-tea", 4, "tea", SessionOf(c.visitor));
    ExpectRendered(category);
    EXPECT_THAT(category.resp.body, HasSubstr(">" + c.who + "</p>"));
    EXPECT_THAT(category.resp.body, Not(HasSubstr("Cart items")));
  }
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
    const Page category = ShowCategory(c.handlers, "/3-coffee", 3, "coffee");
    ASSERT_FALSE(category.result);
    const auto http = AsHTTP(category.result.error());
    ASSERT_TRUE(http) << category.result.error().Message();
    EXPECT_EQ(http->HTTPStatus(), 500);
    ASSERT_TRUE(http->HTTPMessage());
    EXPECT_THAT(*http->HTTPMessage(), StartsWith("category query failed: "));
    EXPECT_GT(http->HTTPMessage()->size(), std::string("category query failed: ").size());
    EXPECT_FALSE(category.resp.headWritten);

    // The product page passes the read's own error on, so it answers "internal server error".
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

}  // namespace
}  // namespace storefront::http::handlers
