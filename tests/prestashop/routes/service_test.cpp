#include "prestashop/routes/service.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/mysql_fixture.hpp"

namespace storefront::prestashop::routes {
namespace {

configuration::Values ValuesOf(std::vector<std::pair<std::string, std::string>> rows) {
  configuration::Values v;
  for (auto& [name, value] : rows) v.Set(std::move(name), 0, std::move(value));
  return v;
}

TEST(Rules, StoredOrTheShopsDefaults) {
  const std::string kProduct = "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html";
  struct Case {
    std::vector<std::pair<std::string, std::string>> rows;
    std::string product;
    std::string category;
  };
  const Case cases[] = {
      {{}, kProduct, "/{id}-{rewrite}"},
      {{{"PS_ROUTE_product_rule", "  {category:/}{id}-{rewrite}.html \n"},
        {"PS_ROUTE_category_rule", "c\xC3\xA9/{id}-{rewrite}"}},
       "/{category:/}{id}-{rewrite}.html",
       "/c\xC3\xA9/{id}-{rewrite}"},
      // Blank values are the defaults, as other keys are not the rules.
      {{{"PS_ROUTE_product_rule", " \t "}, {"PS_ROUTE_category_rule", ""}},
       kProduct,
       "/{id}-{rewrite}"},
      {{{"PS_ROUTE_product_rule_x", "/x/{id}"}, {"PS_ROUTE_category", "/y/{id}"}},
       kProduct,
       "/{id}-{rewrite}"},
  };
  for (const auto& c : cases) {
    const auto values = ValuesOf(c.rows);
    auto p = ProductRouteOf(values);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Rule(), c.product);
    auto k = CategoryRouteOf(values);
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_EQ(k->Rule(), c.category);
  }
  // A stored rule that does not compile fails with the rule quoted; the other still loads.
  const auto bad = ValuesOf({{"PS_ROUTE_category_rule", " {id}-{rewrite "}});
  auto k = CategoryRouteOf(bad);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().Message(), R"(invalid product route rule "/{id}-{rewrite")");
  EXPECT_TRUE(ProductRouteOf(bad));
}

TEST(Service, URLSettingsOfTheShop) {
  SF_SKIP_WITHOUT_MYSQL();
  testing::TestDatabase db;
  ASSERT_TRUE(db.Ok());
  // Tables under a non-default prefix, so the prefix is shown to count.
  ASSERT_TRUE(db.Run(R"(
CREATE TABLE shop_lang (id_lang int unsigned NOT NULL PRIMARY KEY, iso_code char(2), active tinyint);
CREATE TABLE shop_lang_shop (id_lang int unsigned NOT NULL, id_shop int unsigned NOT NULL);
INSERT INTO shop_lang VALUES (1, 'EN', 1), (2, 'fr', 1), (3, 'de', 0), (4, 'es', 1);
INSERT INTO shop_lang_shop VALUES (1, 1), (2, 1), (3, 1), (4, 2), (2, 2);
)"));
  auto handle = sql::DB::Open(db.DSN());
  ASSERT_TRUE(handle) << handle.error().Message();
  const Service svc = NewService(*handle, "shop_");
  // PHP's truth of the stored text: anything but "" and "0" allows accents.
  const std::pair<std::vector<std::pair<std::string, std::string>>, bool> accents[] = {
      {{}, false},
      {{{"PS_ALLOW_ACCENTED_CHARS_URL", "0"}}, false},
      {{{"PS_ALLOW_ACCENTED_CHARS_URL", "1"}}, true},
      {{{"PS_ALLOW_ACCENTED_CHARS_URL", ""}}, false},
  };
  for (const auto& [rows, want] : accents) {
    auto urls = sql::RunSync(svc.LoadURLSettings(RequestContext::Background(), ValuesOf(rows), 1));
    ASSERT_TRUE(urls) << urls.error().Message();
    EXPECT_EQ(urls->AllowAccentedChars, want);
  }
  // The active languages of the shop asked for, iso codes in lower case.
  const auto values = ValuesOf({{"PS_LANG_DEFAULT", "2"}, {"PS_REWRITING_SETTINGS", "1"}});
  for (const auto& [shop, want] : {std::pair{1, std::vector<std::string>{"en", "fr"}},
                                   std::pair{2, std::vector<std::string>{"fr", "es"}}}) {
    auto urls = sql::RunSync(svc.LoadURLSettings(RequestContext::Background(), values, shop));
    ASSERT_TRUE(urls) << urls.error().Message();
    std::vector<std::string> isos;
    for (const auto& l : urls->Languages) isos.push_back(l.ISOCode);
    EXPECT_EQ(isos, want);
    EXPECT_EQ(urls->DefaultLanguageID, 2);
    EXPECT_TRUE(urls->Rewriting);
  }
}

TEST(Service, WithoutDatabaseNoLanguages) {
  auto urls =
      sql::RunSync(NewService(nullptr, "ps_")
                       .LoadURLSettings(RequestContext::Background(), configuration::Values{}, 1));
  ASSERT_TRUE(urls);
  EXPECT_TRUE(urls->Languages.empty());
  EXPECT_FALSE(urls->Rewriting);
}

}  // namespace
}  // namespace storefront::prestashop::routes
