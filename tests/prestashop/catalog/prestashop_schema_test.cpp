// Every statement the service sends to a shop, run against PrestaShop 8.1's own table
// definitions (not our schema), with rows filled the way the shop fills them.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prestashop/catalog/catalog.hpp"
#include "prestashop/catalog/shop_settings.hpp"
#include "support/fake_transport.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::prestashop::catalog {
namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// The shop's own definitions of every table the service reads (the older subset lacks
// category_shop, image_lang and manufacturer, which the page reads join).
constexpr const char* kShopSchema = "scripts/sql/shop_schema.sql";

// Rows as a PrestaShop installation writes them, every NOT NULL column filled.
constexpr const char* kRows = R"(
INSERT INTO ps_configuration (name, value, date_add, date_upd) VALUES
  ('PS_LANG_DEFAULT', '1', NOW(), NOW()), ('PS_CURRENCY_DEFAULT', '1', NOW(), NOW()),
  ('PS_COUNTRY_DEFAULT', '8', NOW(), NOW()),
  ('PS_ROUTE_category_rule', '{id}-{rewrite}', NOW(), NOW());
INSERT INTO ps_shop_group (id_shop_group, name, color, share_customer, share_order, share_stock, active, deleted)
  VALUES (1, 'Default', '', 0, 0, 0, 1, 0);
INSERT INTO ps_shop (id_shop, id_shop_group, name, color, id_category, theme_name, active, deleted)
  VALUES (1, 1, 'Quorvia', '', 2, 'classic', 1, 0);
INSERT INTO ps_country (id_country, id_zone, iso_code, display_tax_label) VALUES (8, 1, 'FR', 1);
INSERT INTO ps_lang (id_lang, name, active, iso_code, language_code, locale, date_format_lite, date_format_full, is_rtl)
  VALUES (1, 'English', 1, 'en', 'en-us', 'en-US', 'm/d/Y', 'm/d/Y H:i:s', 0),
         (2, 'Français', 1, 'fr', 'fr-fr', 'fr-FR', 'd/m/Y', 'd/m/Y H:i:s', 0);
INSERT INTO ps_category (id_category, id_parent, date_add, date_upd, active) VALUES
  (2, 1, NOW(), NOW(), 1), (3, 2, NOW(), NOW(), 1);
INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, link_rewrite, description) VALUES
  (2, 1, 1, 'Home', 'home', ''), (3, 1, 2, 'Café', 'cafe', '<p>Torréfié</p>');
INSERT INTO ps_category_shop (id_category, id_shop, position) VALUES (2, 1, 0), (3, 1, 1);
INSERT INTO ps_product (id_product, id_category_default, id_tax_rules_group, ean13, price, active, date_add, date_upd)
  VALUES (1, 3, 1, '3760123450010', 14.9, 1, NOW(), NOW());
INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, id_tax_rules_group, price, active, date_add, date_upd)
  VALUES (1, 1, 3, 1, 14.9, 1, NOW(), NOW());
INSERT INTO ps_product_lang (id_product, id_shop, id_lang, name, link_rewrite, description_short, description)
  VALUES (1, 1, 1, 'Ethiopia 250 g', 'ethiopia-250g', '<p>Floral</p>', '<p>Washed</p>');
INSERT INTO ps_image (id_image, id_product, position, cover) VALUES (5, 1, 1, 1), (6, 1, 2, NULL);
INSERT INTO ps_image_shop (id_product, id_image, id_shop, cover) VALUES (1, 5, 1, 1), (1, 6, 1, NULL);
INSERT INTO ps_category_product (id_category, id_product, position) VALUES (3, 1, 0);
INSERT INTO ps_customer (id_customer, id_gender, firstname, lastname, email, passwd, date_add, date_upd)
  VALUES (1, 1, 'Camille', 'Laurent', 'camille@example.com', 'x', NOW(), NOW());
INSERT INTO ps_cart_product (id_cart, id_product, id_product_attribute, quantity, date_add)
  VALUES (1, 1, 0, 2, NOW()), (1, 1, 4, 1, NOW());
)";

// Texts of the statements that other modules of the service send.
constexpr const char* kRouteRule = "SELECT value FROM ps_configuration WHERE name = ? LIMIT 1";
// There is no ORDER BY, so a reader must go by the name column and not by row order. A setting the
// shop lacks is simply absent from the rows.
constexpr const char* kDefaults =
    "SELECT name, value FROM ps_configuration WHERE name IN ('PS_LANG_DEFAULT', "
    "'PS_CURRENCY_DEFAULT', 'PS_COUNTRY_DEFAULT')";
// ORDER BY makes the choice of LIMIT 1 stable: the lowest shop id wins when there are several
// shops.
constexpr const char* kFirstShop =
    "SELECT id_shop, id_shop_group FROM ps_shop ORDER BY id_shop LIMIT 1";
constexpr const char* kCountry = "SELECT iso_code FROM ps_country WHERE id_country = ? LIMIT 1";
// DATABASE() limits the list to the connected schema, so a table of the same name elsewhere on the
// server adds no columns. An unknown table gives no rows, not an error.
constexpr const char* kColumns =
    "\nSELECT COLUMN_NAME\nFROM information_schema.columns\nWHERE table_schema = DATABASE()\n"
    "  AND table_name = ?\n";
// The aliases matter as much as the columns, since rows are read by name: first_name, not
// firstname.
constexpr const char* kCustomer =
    "SELECT id_customer AS id, firstname AS first_name, lastname AS last_name, email FROM "
    "ps_customer WHERE id_customer = ? LIMIT 1";
// GROUP BY means that a cart without lines gives no row at all, not a row with 0. COALESCE only
// covers lines whose quantities are all NULL.
constexpr const char* kCartSummary =
    "SELECT id_cart AS id, COALESCE(SUM(quantity), 0) AS total_items FROM ps_cart_product "
    "WHERE id_cart = ? GROUP BY id_cart";

// The columns the anonymous session fills when the table has them, in their order.
const std::vector<std::string> kGuestColumns = {
    "id_customer",         "id_operating_system", "id_web_browser",  "javascript",
    "screen_resolution_x", "screen_resolution_y", "screen_color",    "sun_java",
    "adobe_flash",         "adobe_director",      "apple_quicktime", "real_player",
    "windows_media",       "accept_language",     "mobile_theme"};
// Positions matter here: insert pairs each name with the value at the same index, so a change of
// order must be made in the value lists as well.
const std::vector<std::string> kConnectionColumns = {"id_guest", "id_shop",      "id_shop_group",
                                                     "id_page",  "ip_address",   "date_add",
                                                     "date_upd", "http_referer", "request_uri"};

// Builds a new database for each test from the shop's table definitions and kRows, so a test may
// insert or update rows without another one seeing it. Statements under test go through handle_,
// while db_ loads the scripts and shows what was stored.
class PrestaShopSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    // The path is relative, so the tests must be started from the directory that holds scripts, or
    // they skip themselves.
    if (access(kShopSchema, R_OK) != 0) GTEST_SKIP() << kShopSchema << " is not present";
    // The database is created only now, after both skips, so a skipped test sets nothing up. From
    // here on the order is fixed: tables, then rows, then the handle. A fatal failure in SetUp
    // keeps the test body from running, so the bodies use handle_ without checking it.
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(db_->RunFile(kShopSchema));
    ASSERT_TRUE(db_->Run(kRows));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
  }

  // Blocks until the query is done, which is why a view of the text is enough. An error comes back
  // in the result and is left for the test to judge.
  Result<sql::Rows> query(std::string_view text, sql::Params params = {}) {
    return sql::RunSync(handle_->Query(RequestContext::Background(), text, std::move(params)));
  }
  std::vector<std::string> columns(std::string table) {
    auto rows = query(kColumns, {std::move(table)});
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded here
    // and the function goes on to return an empty list.
    EXPECT_TRUE(rows) << rows.error().Message();
    std::vector<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.push_back(r.Text("COLUMN_NAME"));
    }
    return out;
  }
  // The insert the anonymous session builds: the listed columns the table has.
  Result<sql::ExecResult> insert(const std::string& table, const std::vector<std::string>& listed,
                                 const std::vector<sql::Param>& values) {
    // Read from the database at each call, so the statement follows the table as it is and not as
    // the list assumes.
    const std::vector<std::string> present = columns(table);
    std::string cols, marks;
    sql::Params params;
    // values runs parallel to listed and must be at least as long, because values[i] is read
    // without a check. A column that is left out takes its value with it, which keeps names, marks
    // and parameters in step.
    for (size_t i = 0; i < listed.size(); ++i) {
      // The comparison is exact, upper and lower case included. A listed column that is not found
      // here is left out of the statement.
      if (std::find(present.begin(), present.end(), listed[i]) == present.end()) continue;
      // The separator goes in only once something is there: id_guest and id_shop become "id_guest,
      // id_shop" with the marks "?, ?".
      cols += (cols.empty() ? "" : ", ") + listed[i];
      marks += marks.empty() ? "?" : ", ?";
      params.push_back(values[i]);
    }
    // Placeholders can stand for values only, so table and column names have to be part of the
    // text. They come from constants in these tests, while the values are bound.
    const std::string text = "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
    return sql::RunSync(handle_->Exec(RequestContext::Background(), text, std::move(params)));
  }

  // Members are destroyed in reverse order, so handle_, declared after this one, lets go of its
  // share before the database goes away.
  std::optional<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
};

// The shop keeps settings per shop and group too: a shop's own row wins over the global one.
TEST_F(PrestaShopSchemaTest, ShopSettingsRead) {
  ASSERT_TRUE(db_->Run(
      "INSERT INTO ps_configuration (id_shop_group, id_shop, name, value, date_add, date_upd) "
      "VALUES (NULL, NULL, 'PS_SHOP_NAME', 'Quorvia', NOW(), NOW()), "
      "(NULL, NULL, 'PS_LOGO', 'quorvia-logo-1700000000.jpg', NOW(), NOW()), "
      "(NULL, NULL, 'PS_FAVICON', 'favicon.ico', NOW(), NOW()), "
      "(NULL, NULL, 'PS_IMG_UPDATE_TIME', '1324977642', NOW(), NOW()), "
      "(1, 1, 'PS_SHOP_NAME', 'Quorvia Outlet', NOW(), NOW()); "
      "UPDATE ps_lang SET is_rtl = 1 WHERE id_lang = 2"));
  auto table = sql::RunSync(
      prestashop::configuration::LoadTable(RequestContext::Background(), *handle_, "ps_"));
  ASSERT_TRUE(table) << table.error().Message();
  auto other = sql::RunSync(
      LoadShopSettings(RequestContext::Background(), *handle_, "ps_", table->ForShop(2, 1)));
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(other->Name, "Quorvia");
  auto s = sql::RunSync(
      LoadShopSettings(RequestContext::Background(), *handle_, "ps_", table->ForShop(1, 1)));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Name, "Quorvia Outlet");
  EXPECT_EQ(s->Logo, "quorvia-logo-1700000000.jpg");
  EXPECT_EQ(s->Favicon, "favicon.ico");
  EXPECT_EQ(s->ImageUpdateTime, "1324977642");
  ASSERT_EQ(s->Languages.size(), 2u);
  EXPECT_EQ(s->Languages[0].ISOCode, "en");
  EXPECT_FALSE(s->Languages[0].RTL);
  EXPECT_TRUE(s->Languages[1].RTL);

  // A missing table is an error that says which read failed.
  auto missing = sql::RunSync(
      LoadShopSettings(RequestContext::Background(), *handle_, "zz_", table->ForShop(1, 1)));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("read shop languages: "));
}

TEST_F(PrestaShopSchemaTest, CatalogueReads) {
  const Service s = NewService(handle_, "ps_");
  const RequestContext ctx = RequestContext::Background();

  auto p = sql::RunSync(s.GetProductPage(ctx, {.ID = 1, .Slug = "", .LanguageID = 1, .ShopID = 1}));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Name, "Ethiopia 250 g");
  EXPECT_DOUBLE_EQ(p->Price, 14.9);
  EXPECT_EQ(p->CoverImageID, std::optional<std::int64_t>(5));
  EXPECT_EQ(p->CategoryID, 3);
  EXPECT_EQ(p->CategorySlug, "");  // category 3 has French text only
  auto bySlug = sql::RunSync(
      s.GetProductPage(ctx, {.ID = 0, .Slug = "ethiopia-250g", .LanguageID = 1, .ShopID = 1}));
  ASSERT_TRUE(bySlug) << bySlug.error().Message();
  EXPECT_EQ(bySlug->ID, 1);

  // By slug, then the fall-back to French text, then the cards.
  auto c =
      sql::RunSync(s.GetCategoryPage(ctx, {.ID = 0, .Slug = "cafe", .LanguageID = 2, .ShopID = 1}));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->ID, 3);
  EXPECT_TRUE(c->Products.empty());  // the product has English text only
  auto fallback =
      sql::RunSync(s.GetCategoryPage(ctx, {.ID = 3, .Slug = "", .LanguageID = 1, .ShopID = 1}));
  ASSERT_TRUE(fallback) << fallback.error().Message();
  EXPECT_EQ(fallback->Name, "Café");
  ASSERT_EQ(fallback->Products.size(), 1u);
  EXPECT_EQ(fallback->Products[0].EAN13, "3760123450010");
  EXPECT_DOUBLE_EQ(fallback->Products[0].Price, 14.9);

  const web::Request fr = storefront::testing::MakeRequest("GET", "/fr/3-cafe");
  EXPECT_EQ(sql::RunSync(s.ResolveLanguageID(ctx, fr.path, 9)), 2);

  // Every column a product rule can ask for.
  const Service linked(handle_, "ps_",
                       CardLinkFields{.Categories = true,
                                      .Reference = true,
                                      .Manufacturer = true,
                                      .Supplier = true,
                                      .MetaKeywords = true,
                                      .MetaTitle = true,
                                      .Tags = true});
  auto lp =
      sql::RunSync(linked.GetProductPage(ctx, {.ID = 1, .Slug = "", .LanguageID = 1, .ShopID = 1}));
  ASSERT_TRUE(lp) << lp.error().Message();
  EXPECT_EQ(lp->Translations.size(), 1u);
  auto lc = sql::RunSync(
      linked.GetCategoryPage(ctx, {.ID = 3, .Slug = "", .LanguageID = 1, .ShopID = 1}));
  ASSERT_TRUE(lc) << lc.error().Message();
  EXPECT_EQ(lc->Products.size(), 1u);
  auto ll = sql::RunSync(linked.GetProductLink(ctx, 1, 1, 1));
  ASSERT_TRUE(ll) << ll.error().Message();
}

TEST_F(PrestaShopSchemaTest, CustomerAndCartReads) {
  auto customer = query(kCustomer, {std::int64_t{1}});
  ASSERT_TRUE(customer) << customer.error().Message();
  ASSERT_EQ(customer->size(), 1u);
  EXPECT_EQ((*customer)[0].Text("first_name"), "Camille");
  EXPECT_EQ((*customer)[0].Text("last_name"), "Laurent");
  EXPECT_EQ((*customer)[0].Text("email"), "camille@example.com");

  auto cart = query(kCartSummary, {std::int64_t{1}});
  ASSERT_TRUE(cart) << cart.error().Message();
  ASSERT_EQ(cart->size(), 1u);
  EXPECT_EQ((*cart)[0].Int64("id"), 1);
  // Two units without an attribute and one with attribute 4 make 3: units are counted, not lines.
  // MySQL returns SUM over integers as a DECIMAL, so Int64 has to cope with that type too.
  EXPECT_EQ((*cart)[0].Int64("total_items"), 3);
}

TEST_F(PrestaShopSchemaTest, ConfigurationAndShopDefaults) {
  auto rule = query(kRouteRule, {std::string("PS_ROUTE_category_rule")});
  ASSERT_TRUE(rule) << rule.error().Message();
  ASSERT_EQ(rule->size(), 1u);
  EXPECT_EQ((*rule)[0].Text("value"), "{id}-{rewrite}");
  auto none = query(kRouteRule, {std::string("PS_ROUTE_product_rule")});
  ASSERT_TRUE(none);
  // A setting that was never stored is an empty result and not an error, so it can be told apart
  // from a failed read.
  EXPECT_TRUE(none->empty());

  auto defaults = query(kDefaults);
  ASSERT_TRUE(defaults) << defaults.error().Message();
  // Each of the three names is stored once here. The statement does not filter by shop, so a value
  // kept for a single shop would add a row.
  EXPECT_EQ(defaults->size(), 3u);
  auto shop = query(kFirstShop);
  ASSERT_TRUE(shop) << shop.error().Message();
  ASSERT_EQ(shop->size(), 1u);
  EXPECT_EQ((*shop)[0].Int64("id_shop"), 1);
  EXPECT_EQ((*shop)[0].Int64("id_shop_group"), 1);
  auto country = query(kCountry, {std::int64_t{8}});
  ASSERT_TRUE(country) << country.error().Message();
  ASSERT_EQ(country->size(), 1u);
  EXPECT_EQ((*country)[0].Text("iso_code"), "FR");
}

// The guest row is written first because the connection row carries its id.
TEST_F(PrestaShopSchemaTest, GuestAndConnectionInserts) {
  // The shop's guest table has every listed column; its connections table has no
  // date_upd and no request_uri.
  EXPECT_THAT(columns("ps_guest"), IsSupersetOf(kGuestColumns));
  const std::vector<std::string> conn = columns("ps_connections");
  EXPECT_THAT(conn, Contains("http_referer"));
  EXPECT_THAT(conn, Not(Contains("date_upd")));
  EXPECT_THAT(conn, Not(Contains("request_uri")));
  EXPECT_THAT(columns("ps_nothing"), UnorderedElementsAreArray(std::vector<std::string>{}));

  std::vector<sql::Param> guestValues(kGuestColumns.size(), std::int64_t{0});
  // The values start as one zero for each listed column. Index 13 counts from 0 and must move
  // along if kGuestColumns changes; that column takes text, so it gets an empty string.
  guestValues[13] = std::string();  // accept_language
  auto guest = insert("ps_guest", kGuestColumns, guestValues);
  ASSERT_TRUE(guest) << guest.error().Message();
  EXPECT_GT(guest->LastInsertID, 0);

  const std::string now = "2024-05-01 13:45:09";
  auto connection =
      insert("ps_connections", kConnectionColumns,
             {guest->LastInsertID, std::int64_t{1}, std::int64_t{1}, std::int64_t{0},
              std::uint64_t{3232235777u}, now, now, std::string(), std::string("/x")});
  // Nine values go in for nine listed columns, but the table lacks date_upd and request_uri, so
  // the second now and "/x" are dropped with them.
  ASSERT_TRUE(connection) << connection.error().Message();
  EXPECT_GT(connection->LastInsertID, 0);
  // The address above 2^31 fits the shop's column.
  EXPECT_EQ(db_->Query("SELECT ip_address, date_add FROM ps_connections"),
            "3232235777\t2024-05-01 13:45:09\n");
}

}  // namespace
}  // namespace storefront::prestashop::catalog
