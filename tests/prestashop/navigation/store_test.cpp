#include "prestashop/navigation/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "sql/diagnostics.hpp"
#include "sql/run_sync.hpp"
#include "support/mysql_fixture.hpp"
#include "support/output_capture.hpp"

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

  std::unique_ptr<TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
  routes::URLSettings urls_;
};

TEST_F(StoreTest, LoadsTheShopsOwnActiveNavigation) {
  Store store(handle_, "ps_", 1, urls_, routes::CategoryRoute());
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  const auto nav = store.Current();
  ASSERT_NE(nav, nullptr);
  // The shop's own values win over the global ones.
  EXPECT_EQ(nav->ProductsPerPage, 24);
  EXPECT_EQ(nav->CMSRule, "info/{id}{-:rewrite}");
  EXPECT_EQ(nav->DefaultCurrency, 2);
  // Children in the shop's order; inactive ones and other shops' left out.
  EXPECT_THAT(IDs(nav->ChildrenOf(2)), ElementsAre(4, 3));
  EXPECT_THAT(IDs(nav->ChildrenOf(3)), ElementsAre(5));
  EXPECT_EQ(nav->ByID(7), nullptr);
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
  Store store(handle_, "ps_", 1, urls_, routes::CategoryRoute());
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  // Neither module nor order rows: the core lists, by position.
  EXPECT_EQ(store.Current()->ListingModule, "");
  EXPECT_EQ(store.Current()->DefaultOrder, "product.position.asc");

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
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  EXPECT_EQ(store.Current()->ListingModule, "ps_facetedsearch");
  EXPECT_EQ(store.Current()->DefaultOrder, "product.name.desc");

  // Not enabled for the shop: no module lists its categories.
  ASSERT_TRUE(db_->Run("DELETE FROM ps_module_shop WHERE id_module = 1"));
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  EXPECT_EQ(store.Current()->ListingModule, "");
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

TEST_F(StoreTest, AFailedReloadKeepsTheLastSnapshot) {
  Store store(handle_, "ps_", 1, urls_, routes::CategoryRoute());
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  const auto first = store.Current();
  ASSERT_TRUE(db_->Run("UPDATE ps_category SET active = 0 WHERE id_category = 4"));
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  EXPECT_THAT(IDs(store.Current()->ChildrenOf(2)), ElementsAre(3));
  EXPECT_THAT(IDs(first->ChildrenOf(2)), ElementsAre(4, 3));  // readers keep theirs

  const auto second = store.Current();
  ASSERT_TRUE(db_->Run("DROP TABLE ps_cms_shop"));
  EXPECT_FALSE(sql::RunSync(store.Refresh(RequestContext::Background())));
  EXPECT_EQ(store.Current(), second);
}

// With the link list module's tables, the footer is what its blocks name, in their order.
TEST_F(StoreTest, FooterFollowsTheShopsLinkBlocks) {
  ASSERT_TRUE(db_->Run(
      "CREATE TABLE ps_link_block (id_link_block INT PRIMARY KEY, id_hook INT, position INT, "
      "content TEXT); CREATE TABLE ps_link_block_shop (id_link_block INT, id_shop INT); "
      "INSERT INTO ps_link_block VALUES (1, 1, 1, '{\"cms\":[\"1\",\"3\"],\"static\":false}'), "
      "(2, 1, 0, '{\"cms\":[4, 1]}'), (3, 1, 2, 'not json'), (4, 1, 3, '{\"cms\":[\"2\"]}'); "
      "INSERT INTO ps_link_block_shop VALUES (1, 1), (2, 1), (3, 1), (4, 2)"));
  Store store(handle_, "ps_", 1, urls_, routes::CategoryRoute());
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  std::vector<std::int64_t> ids;
  for (const CMSPage& p : store.Current()->FooterCMS) ids.push_back(p.ID);
  // Block 2 first (4, then 1), then block 1 (1 again, 3 inactive); block 4 is shop 2's.
  EXPECT_THAT(ids, ElementsAre(4, 1));
}

// A shop without the link list module: the missing tables cost one logged failure, not
// one per reload, and are looked for again once the recheck interval has passed.
TEST_F(StoreTest, MissingLinkBlockTablesAreLookedForOnlyNowAndThen) {
  storefront::testing::CaptureFile diagnostics("sf-nav-diag-");
  sql::SetDiagnosticsFD(diagnostics.FD());
  struct Restore {
    ~Restore() { sql::SetDiagnosticsFD(1); }
  } restore;
  const auto failedReads = [&] {
    std::istringstream lines(diagnostics.Text());
    int n = 0;
    for (std::string line; std::getline(lines, line);) n += line.find("link_block") != line.npos;
    return n;
  };
  const auto footer = [](const Store& s) {
    std::vector<std::int64_t> ids;
    for (const CMSPage& p : s.Current()->FooterCMS) ids.push_back(p.ID);
    return ids;
  };
  const auto bg = RequestContext::Background();
  Store quiet(handle_, "ps_", 1, urls_, routes::CategoryRoute());
  clock::Manual time;
  Store eager(handle_, "ps_", 1, urls_, routes::CategoryRoute(), std::chrono::milliseconds(1),
              &time);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sql::RunSync(quiet.Refresh(bg)));
  EXPECT_EQ(failedReads(), 1);
  EXPECT_THAT(footer(quiet), ElementsAre(2, 1));  // the top CMS category's pages
  ASSERT_TRUE(sql::RunSync(eager.Refresh(bg)));
  EXPECT_EQ(failedReads(), 2);

  // The module is installed: the store that looks again follows its blocks; the other
  // keeps the fallback until its interval is over.
  ASSERT_TRUE(db_->Run(
      "CREATE TABLE ps_link_block (id_link_block INT PRIMARY KEY, id_hook INT, position INT, "
      "content TEXT); CREATE TABLE ps_link_block_shop (id_link_block INT, id_shop INT); "
      "INSERT INTO ps_link_block VALUES (1, 1, 1, '{\"cms\":[\"1\"]}'); "
      "INSERT INTO ps_link_block_shop VALUES (1, 1)"));
  time.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(sql::RunSync(eager.Refresh(bg)));
  ASSERT_TRUE(sql::RunSync(quiet.Refresh(bg)));
  EXPECT_THAT(footer(eager), ElementsAre(1));
  EXPECT_THAT(footer(quiet), ElementsAre(2, 1));
  EXPECT_EQ(failedReads(), 2);
}

}  // namespace
}  // namespace storefront::prestashop::navigation
