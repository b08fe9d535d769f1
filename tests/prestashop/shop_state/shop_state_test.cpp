// The shop state over a real MariaDB: two shops in two groups, and every module that reads
// the configuration agreeing with Configuration::get's precedence for each shop.
#include "prestashop/shop_state/shop_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sql/run_sync.hpp"
#include "support/shop_database.hpp"

namespace storefront::prestashop::shop_state {
namespace {

using ::testing::ElementsAre;

class ShopStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = storefront::testing::NewShopDatabase(storefront::testing::ShopData::Demo);
    ASSERT_NE(db_, nullptr);
    ASSERT_TRUE(db_->RunFile("tests/prestashop/shop_state/multistore_fixture.sql"));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
    store_ = std::make_unique<Store>(LoadOptions{.db = handle_, .prefix = "ps_"},
                                     cache::Snapshots::Options{});
  }

  std::shared_ptr<const State> Load() {
    auto loaded = sql::RunSync(store_->Refresh(RequestContext::Background()));
    EXPECT_TRUE(loaded) << loaded.error().Message();
    return store_->Current();
  }

  std::unique_ptr<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
  std::unique_ptr<Store> store_;
};

// Each key as every module that reads it sees it, per shop: the shop's row, else its
// group's, else the global one; other groups' and shops' rows never.
TEST_F(ShopStateTest, EveryModuleAgreesWithTheShopsPrecedence) {
  const auto state = Load();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(state->Shops.size(), 2u);
  EXPECT_EQ(state->DefaultShop, 1);
  struct Want {
    std::int64_t shop, group;
    std::string name;           // PS_SHOP_NAME: global, shop 2's own
    std::int64_t currency;      // PS_CURRENCY_DEFAULT: global, group 2's
    std::int64_t perPage;       // PS_PRODUCTS_PER_PAGE: shop 1's over group 1's over global
    std::int64_t language;      // PS_LANG_DEFAULT: global, shop 2's own
    std::string zone;           // PS_TIMEZONE: global, shop 2's over group 2's
    std::int64_t lastItems;     // PS_LAST_QTIES: group 1's, global
    std::string sameSite;       // PS_COOKIE_SAMESITE: group 1's, none
    std::string categoryRule;   // PS_ROUTE_category_rule: none, group 2's
    std::string inStock;        // PS_LABEL_IN_STOCK_PRODUCTS in English: global, shop 2's
    std::string inStockFrench;  // ... in French: global for both
    bool rewriting;             // PS_REWRITING_SETTINGS: global, shop 2's own "0"
    int redirect;               // PS_CANONICAL_REDIRECT: shop 1's, none (group 3's unseen)
  };
  const Want wants[] = {
      {1, 1, "Quorvia", 1, 24, 1, "Europe/Paris", 5, "Strict", "/{id}-{rewrite}", "In stock",
       "En stock", true, 2},
      {2, 2, "Quorvia Outlet", 2, 12, 2, "Asia/Tokyo", 3, "Lax", "/c/{id}-{rewrite}",
       "Ready to ship", "En stock", false, 0},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.shop);
    const Shop& s = state->For(w.shop);
    EXPECT_EQ(s.ID, w.shop);
    EXPECT_EQ(s.GroupID, w.group);
    // The page frame's settings.
    EXPECT_EQ(s.Settings.Name, w.name);
    EXPECT_EQ(s.Settings.CanonicalRedirect, w.redirect);
    // One key, three modules.
    EXPECT_EQ(s.Navigation->DefaultCurrency, w.currency);
    EXPECT_EQ(s.Pricing->DefaultCurrency, w.currency);
    EXPECT_EQ(s.Session->CurrencyID, w.currency);
    EXPECT_EQ(s.Navigation->ProductsPerPage, w.perPage);
    // The URL settings and the visitor session's defaults.
    EXPECT_EQ(s.URLs.DefaultLanguageID, w.language);
    EXPECT_EQ(s.Session->LanguageID, w.language);
    EXPECT_EQ(s.URLs.Rewriting, w.rewriting);
    EXPECT_EQ(s.Session->Rewriting, w.rewriting);
    EXPECT_EQ(s.Pricing->Rewriting, w.rewriting);
    EXPECT_EQ(s.Images->ImageURL(12, "x", "home_default").starts_with("/12-"), w.rewriting);
    EXPECT_EQ(s.Session->TimeZoneName, w.zone);
    EXPECT_EQ(s.Pricing->TimeZone, w.zone);
    EXPECT_EQ(s.Session->CanonicalRedirect, w.redirect);
    EXPECT_EQ(s.Session->CookieSameSite, w.sameSite);
    EXPECT_EQ(s.Session->ShopID, w.shop);
    EXPECT_EQ(s.Session->ShopGroupID, w.group);
    EXPECT_EQ(s.Pricing->LastQuantities, w.lastItems);
    EXPECT_EQ(s.CategoryRule->Rule(), w.categoryRule);
    EXPECT_EQ(s.Navigation->CategoryRule.Rule(), w.categoryRule);
    EXPECT_EQ(s.Pricing->Labels.at(1).InStock, w.inStock);
    EXPECT_EQ(s.Pricing->Labels.at(2).InStock, w.inStockFrench);
    // The values themselves, as Configuration::get answers them.
    EXPECT_EQ(s.Config.Text("PS_SHOP_NAME"), w.name);
    EXPECT_EQ(s.Config.Lang("PS_LABEL_IN_STOCK_PRODUCTS", 1), w.inStock);
    EXPECT_EQ(s.Config.Get("PS_LABEL_IN_STOCK_PRODUCTS"), std::nullopt) << "a language key";
  }
  // A shop the state does not serve is read as the default one.
  EXPECT_EQ(&state->For(9), &state->For(1));
}

// With the multistore feature off (or one shop only), Configuration::get reads the
// global rows for every shop, whatever shop and group rows the table holds.
TEST_F(ShopStateTest, WithoutTheMultistoreFeatureEveryShopReadsTheGlobalRows) {
  ASSERT_TRUE(db_->Run("UPDATE ps_configuration SET value = '0' WHERE id_configuration = 9000"));
  const auto state = Load();
  ASSERT_NE(state, nullptr);
  for (const std::int64_t shop : {1, 2}) {
    SCOPED_TRACE(shop);
    const Shop& s = state->For(shop);
    EXPECT_EQ(s.Settings.Name, "Quorvia");
    EXPECT_EQ(s.Navigation->ProductsPerPage, 12);
    EXPECT_EQ(s.Session->CurrencyID, 1);
    EXPECT_EQ(s.Pricing->Labels.at(1).InStock, "In stock");
    EXPECT_EQ(s.Settings.CanonicalRedirect, 0);
  }
}

// A reload is a whole new generation: readers keep theirs, a failed reload keeps the one
// in use, and Reload() asks the background loop for one now.
TEST_F(ShopStateTest, GenerationsAreWholeAndAFailedReloadKeepsTheLast) {
  const auto first = Load();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(
      db_->Run("UPDATE ps_configuration SET value = '30' WHERE id_configuration = 9007;"
               "UPDATE ps_lang SET active = 0 WHERE id_lang = 2"));
  const auto second = Load();
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second->Generation, first->Generation);
  EXPECT_EQ(second->For(1).Navigation->ProductsPerPage, 30);
  EXPECT_EQ(second->For(1).URLs.Languages.size(), 1u);
  EXPECT_EQ(first->For(1).Navigation->ProductsPerPage, 24);  // a reader's stays as it was
  EXPECT_EQ(first->For(1).URLs.Languages.size(), 2u);

  ASSERT_TRUE(db_->Run("RENAME TABLE ps_currency_shop TO ps_currency_shop_gone"));
  EXPECT_FALSE(sql::RunSync(store_->Refresh(RequestContext::Background())));
  EXPECT_EQ(store_->Current(), second);
}

// The background loop takes Reload() as a round now, without waiting for its interval.
TEST_F(ShopStateTest, ReloadAsksForARoundNow) {
  ASSERT_NE(Load(), nullptr);
  std::atomic<int> rounds{0};
  Store store(LoadOptions{.db = handle_, .prefix = "ps_"},
              cache::Snapshots::Options{.interval = std::chrono::hours(1),
                                        .onFailure = nullptr,
                                        .onRound = [&](auto) { ++rounds; }});
  ASSERT_TRUE(sql::RunSync(store.Refresh(RequestContext::Background())));
  const auto before = store.Current();
  store.Start();
  ASSERT_TRUE(
      db_->Run("UPDATE ps_configuration SET value = 'Renamed' WHERE id_configuration = 9001"));
  store.Reload();
  // Bounded polling for the round the trigger asked for; the interval is an hour away.
  for (int i = 0; i < 500 && store.Current() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  store.Stop();
  ASSERT_NE(store.Current(), before);
  EXPECT_EQ(store.Current()->For(1).Settings.Name, "Renamed");
  EXPECT_EQ(store.Current()->For(2).Settings.Name, "Quorvia Outlet");
}

// Without the link list module's tables the footer falls back, and the tables are not
// asked for again until the recheck interval has passed.
TEST_F(ShopStateTest, MissingLinkBlockTablesAreAskedForNowAndThen) {
  // One load per store: the first asks, the second (within the recheck interval) not.
  const std::uint64_t before = handle_->Statements();
  ASSERT_NE(Load(), nullptr);
  const std::uint64_t firstLoad = handle_->Statements() - before;
  ASSERT_NE(Load(), nullptr);
  const std::uint64_t secondLoad = handle_->Statements() - before - firstLoad;
  EXPECT_EQ(firstLoad - secondLoad, 2u) << "one link block read per shop skipped";
}

}  // namespace
}  // namespace storefront::prestashop::shop_state
