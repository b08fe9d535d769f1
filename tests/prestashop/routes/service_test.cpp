#include "prestashop/routes/service.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/mysql_fixture.hpp"

namespace storefront::prestashop::routes {
namespace {

TEST(Service, WithoutDatabaseUsesDefaults) {
  const Service svc = NewService(nullptr, "ps_");
  const auto ctx = RequestContext::Background();
  auto p = sql::RunSync(svc.LoadProductRoute(ctx));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Rule(), "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html");
  EXPECT_EQ(p->Prefix(), "/");
  auto c = sql::RunSync(svc.LoadCategoryRoute(ctx));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Rule(), "/{id}-{rewrite}");
}

// The configuration table under a non-default prefix, so the prefix is shown to count.
constexpr const char* kTable = R"(
CREATE TABLE shop_configuration (
  id_configuration int unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY,
  id_shop int unsigned NULL,
  name varchar(254) NOT NULL,
  value mediumtext
) DEFAULT CHARSET=utf8mb4;
)";

TEST(Service, LoadsStoredRules) {
  SF_SKIP_WITHOUT_MYSQL();
  struct Case {
    const char* rows;  // VALUES of (name, value), or "" for none
    std::string product;
    std::string category;
  };
  const Case cases[] = {
      {"", "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html", "/{id}-{rewrite}"},
      {"('PS_ROUTE_product_rule', '  {category:/}{id}-{rewrite}.html \\n'),"
       "('PS_ROUTE_category_rule', 'c\xC3\xA9/{id}-{rewrite}')",
       "/{category:/}{id}-{rewrite}.html", "/c\xC3\xA9/{id}-{rewrite}"},
      {"('PS_ROUTE_product_rule', ' \\t '), ('PS_ROUTE_category_rule', NULL)",
       "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html", "/{id}-{rewrite}"},
      {"('PS_ROUTE_product_rule_x', '/x/{id}'), ('PS_ROUTE_category', '/y/{id}')",
       "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html", "/{id}-{rewrite}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    testing::TestDatabase db;
    ASSERT_TRUE(db.Ok());
    ASSERT_TRUE(db.Run(kTable));
    if (*c.rows) {
      ASSERT_TRUE(
          db.Run(std::string("INSERT INTO shop_configuration (name, value) VALUES ") + c.rows));
    }
    auto handle = sql::DB::Open(db.DSN());
    ASSERT_TRUE(handle) << handle.error().Message();
    const Service svc = NewService(*handle, "shop_");
    const auto ctx = RequestContext::Background();
    auto p = sql::RunSync(svc.LoadProductRoute(ctx));
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Rule(), c.product);
    auto k = sql::RunSync(svc.LoadCategoryRoute(ctx));
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_EQ(k->Rule(), c.category);
  }
}

TEST(Service, ReadsTheAccentedURLSetting) {
  SF_SKIP_WITHOUT_MYSQL();
  constexpr const char* kLanguages = R"(
CREATE TABLE shop_lang (id_lang int unsigned NOT NULL PRIMARY KEY, iso_code char(2), active tinyint);
CREATE TABLE shop_lang_shop (id_lang int unsigned NOT NULL, id_shop int unsigned NOT NULL);
)";
  // PHP's truth of the stored text: anything but "" and "0" allows accents.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"('PS_ALLOW_ACCENTED_CHARS_URL', '0')", false},
      {"('PS_ALLOW_ACCENTED_CHARS_URL', '1')", true},
      {"('PS_ALLOW_ACCENTED_CHARS_URL', NULL)", false},
  };
  for (const auto& [rows, want] : cases) {
    SCOPED_TRACE(rows);
    testing::TestDatabase db;
    ASSERT_TRUE(db.Ok());
    ASSERT_TRUE(db.Run(kTable));
    ASSERT_TRUE(db.Run(kLanguages));
    if (*rows) {
      ASSERT_TRUE(
          db.Run(std::string("INSERT INTO shop_configuration (name, value) VALUES ") + rows));
    }
    auto handle = sql::DB::Open(db.DSN());
    ASSERT_TRUE(handle) << handle.error().Message();
    auto urls =
        sql::RunSync(NewService(*handle, "shop_").LoadURLSettings(RequestContext::Background()));
    ASSERT_TRUE(urls) << urls.error().Message();
    EXPECT_EQ(urls->AllowAccentedChars, want);
  }
}

TEST(Service, Failures) {
  SF_SKIP_WITHOUT_MYSQL();
  testing::TestDatabase db;
  ASSERT_TRUE(db.Ok());
  auto handle = sql::DB::Open(db.DSN());
  ASSERT_TRUE(handle) << handle.error().Message();
  const auto ctx = RequestContext::Background();

  // No table: the database's own error, unchanged.
  const Service svc = NewService(*handle, "shop_");
  auto missing = sql::RunSync(svc.LoadProductRoute(ctx));
  ASSERT_FALSE(missing);
  auto direct = sql::RunSync(
      (*handle)->QueryRow(ctx, "SELECT value FROM shop_configuration WHERE name = ? LIMIT 1",
                          sql::Params{std::string("PS_ROUTE_product_rule")}));
  ASSERT_FALSE(direct);
  EXPECT_EQ(missing.error().Message(), direct.error().Message());

  // A stored rule that does not compile fails the load with the rule quoted.
  ASSERT_TRUE(db.Run(kTable));
  ASSERT_TRUE(
      db.Run("INSERT INTO shop_configuration (name, value) VALUES "
             "('PS_ROUTE_category_rule', ' {id}-{rewrite ')"));
  auto bad = sql::RunSync(svc.LoadCategoryRoute(ctx));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(invalid product route rule "/{id}-{rewrite")");

  // The other rule still loads on its own.
  auto p = sql::RunSync(svc.LoadProductRoute(ctx));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Rule(), "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html");
}

}  // namespace
}  // namespace storefront::prestashop::routes
