#include "prestashop/navigation/store.hpp"

#include "prestashop/configuration/configuration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sql/run_sync.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::prestashop::navigation {
namespace {

using storefront::testing::TestDatabase;
using ::testing::ElementsAre;

std::vector<std::int64_t> IDs(const std::vector<const Category*>& cs) {
  std::vector<std::int64_t> out;
  for (const Category* c : cs) out.push_back(c->ID);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(db_->RunFile("scripts/sql/shop_schema.sql"));
    ASSERT_TRUE(db_->RunFile("tests/prestashop/navigation/navigation_fixture.sql"));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
    urls_.Languages = {{1, "en"}, {2, "fr"}};
    urls_.Rewriting = true;
  }

  // Shop 1's navigation, with its configuration values as the shop resolves them.
  std::shared_ptr<const ShopNavigation> Load(LinkBlocks* blocks = nullptr) {
    const auto bg = RequestContext::Background();
    auto table = sql::RunSync(configuration::LoadTable(bg, *handle_, "ps_"));
    EXPECT_TRUE(table) << table.error().Message();
    if (!table) return nullptr;
    auto nav = sql::RunSync(LoadShopNavigation(*handle_, bg, "ps_", 1, table->ForShop(1, 1), urls_,
                                               routes::CategoryRoute(), blocks));
    EXPECT_TRUE(nav) << nav.error().Message();
    return nav ? *nav : nullptr;
  }

  std::unique_ptr<TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
  routes::URLSettings urls_;
};

TEST_F(StoreTest, LoadsTheShopsOwnActiveNavigation) {
  const auto nav = Load();
  ASSERT_NE(nav, nullptr);
  // The shop's own values win over the global ones.
  EXPECT_EQ(nav->ProductsPerPage, 24);
  EXPECT_EQ(nav->CMSRule, "info/{id}{-:rewrite}");
  EXPECT_EQ(nav->DefaultCurrency, 2);
  // Children in the shop's order; inactive ones and other shops' left out.
  EXPECT_THAT(IDs(nav->ChildrenOf(2)), ElementsAre(4, 3));
  EXPECT_THAT(IDs(nav->ChildrenOf(3)), ElementsAre(5));
  EXPECT_EQ(nav->ByID(7), nullptr);
  // The menu in a language: Tea has no text in French, so it stays out of the French menu.
  EXPECT_THAT(IDs(nav->ChildrenOf(2, 1)), ElementsAre(4, 3));
  EXPECT_THAT(IDs(nav->ChildrenOf(2, 2)), ElementsAre(3));
  // Names of this shop only.
  EXPECT_EQ(nav->TextOf(*nav->ByID(3), 2)->Name, "Café");
  EXPECT_EQ(nav->TextOf(*nav->ByID(3), 1)->Name, "Coffee");
  EXPECT_EQ(nav->Pages.at("cart").at(2), "panier");
  EXPECT_EQ(nav->Pages.at("cart").at(1), "cart");
  // The footer: active pages of the footer's CMS category in this shop, by position.
  ASSERT_EQ(nav->FooterCMS.size(), 2u);
  EXPECT_EQ(nav->FooterCMS[0].ID, 2);
  EXPECT_EQ(nav->FooterCMS[0].Text.at(2).Name, "Mentions");
  EXPECT_EQ(nav->FooterCMS[1].ID, 1);
  ASSERT_EQ(nav->Currencies.size(), 2u);
  EXPECT_EQ(nav->Currencies[0].ISO, "EUR");
  EXPECT_EQ(nav->Currencies[0].Text.at(2).Slug, "€");
  EXPECT_EQ(nav->Currencies[1].ISO, "USD");
  EXPECT_EQ(nav->LanguageNames.at(2), "Français");
}

// How the shop's listing is sorted: the first active module of the shop on the search
// provider hook lists it, and its order without "order" is the configured one.
TEST_F(StoreTest, WhoListsTheCategoriesAndInWhichOrder) {
  // Neither module nor order rows: the core lists, by position.
  EXPECT_EQ(Load()->ListingModule, "");
  EXPECT_EQ(Load()->DefaultOrder, "product.position.asc");

  ASSERT_TRUE(db_->Run(
      "INSERT INTO ps_module (id_module, name, active, version) VALUES "
      "(1, 'ps_facetedsearch', 1, '3'), (2, 'other_search', 1, '1'), (3, 'off_search', 0, '1');"
      "INSERT INTO ps_module_shop (id_module, id_shop) VALUES (1, 1), (2, 1), (2, 2), (3, 1);"
      "INSERT INTO ps_hook (id_hook, name, title) VALUES (10, 'productSearchProvider', ''), "
      "(11, 'displayHeader', '');"
      // The disabled module comes first, the other one is hooked for shop 2 only.
      "INSERT INTO ps_hook_module (id_module, id_shop, id_hook, position) VALUES "
      "(3, 1, 10, 1), (2, 2, 10, 1), (1, 1, 10, 2), (2, 1, 11, 1);"
      "INSERT INTO ps_configuration (id_shop, name, value) VALUES "
      "(NULL, 'PS_PRODUCTS_ORDER_BY', '1'), (1, 'PS_PRODUCTS_ORDER_BY', '0'), "
      "(NULL, 'PS_PRODUCTS_ORDER_WAY', '1')"));
  EXPECT_EQ(Load()->ListingModule, "ps_facetedsearch");
  EXPECT_EQ(Load()->DefaultOrder, "product.name.desc");

  // Not enabled for the shop: no module lists its categories.
  ASSERT_TRUE(db_->Run("DELETE FROM ps_module_shop WHERE id_module = 1"));
  EXPECT_EQ(Load()->ListingModule, "");
}

// Tools::getProductsOrder over the stored values: cast to integers, picked from the
// shop's lists, anything outside them the position, ascending.
TEST(DefaultListingOrder, AsTheShopReadsTheSettings) {
  const struct {
    std::string_view by, way, want;
  } cases[] = {
      {"4", "0", "product.position.asc"},    {"0", "1", "product.name.desc"},
      {"7", "", "product.reference.asc"},    {"1", "1", "product.price.desc"},
      {"9", "3", "product.position.asc"},    {"-1", "0", "product.position.asc"},
      {"price", "desc", "product.name.asc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultListingOrder(c.by, c.way), c.want) << c.by << " " << c.way;
  }
}

// With the link list module's tables, the footer is what its blocks name, in their order.
TEST_F(StoreTest, FooterFollowsTheShopsLinkBlocks) {
  ASSERT_TRUE(db_->Run(
      "CREATE TABLE ps_link_block (id_link_block INT PRIMARY KEY, id_hook INT, position INT, "
      "content TEXT); CREATE TABLE ps_link_block_shop (id_link_block INT, id_shop INT); "
      "INSERT INTO ps_link_block VALUES (1, 1, 1, '{\"cms\":[\"1\",\"3\"],\"static\":false}'), "
      "(2, 1, 0, '{\"cms\":[4, 1]}'), (3, 1, 2, 'not json'), (4, 1, 3, '{\"cms\":[\"2\"]}'); "
      "INSERT INTO ps_link_block_shop VALUES (1, 1), (2, 1), (3, 1), (4, 2)"));
  std::vector<std::int64_t> ids;
  const auto nav = Load();
  for (const CMSPage& p : nav->FooterCMS) ids.push_back(p.ID);
  // Block 2 first (4, then 1), then block 1 (1 again, 3 inactive); block 4 is shop 2's.
  EXPECT_THAT(ids, ElementsAre(4, 1));
}

// A shop without the link list module: the footer lists its top CMS category's pages, and
// the load says the tables are missing (the shop state then skips them for a while).
TEST_F(StoreTest, MissingLinkBlockTablesAreNoFailure) {
  LinkBlocks blocks;
  const auto nav = Load(&blocks);
  ASSERT_NE(nav, nullptr);
  EXPECT_TRUE(blocks.Missing);
  std::vector<std::int64_t> ids;
  for (const CMSPage& p : nav->FooterCMS) ids.push_back(p.ID);
  EXPECT_THAT(ids, ElementsAre(2, 1));
  // Skipped: the same footer, without the statement.
  LinkBlocks skip{.Read = false, .Missing = false};
  const auto again = Load(&skip);
  EXPECT_FALSE(skip.Missing);
  EXPECT_EQ(again->FooterCMS.size(), 2u);
}

}  // namespace
}  // namespace storefront::prestashop::navigation
