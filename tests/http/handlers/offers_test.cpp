// The offers stage over the demo shop: what it fills for each visitor and how few
// statements it sends (the shop-wide data comes from the snapshot, not the page).
#include "http/handlers/offers.hpp"

#include <gmock/gmock.h>
#include <functional>

#include <gtest/gtest.h>

#include "prestashop/pricing/offer.hpp"
#include "sql/run_sync.hpp"
#include "support/mysql_fixture.hpp"
#include "support/shop_database.hpp"

namespace storefront::http::handlers {
namespace {

namespace ps = prestashop;

class OffersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    shop_ = new storefront::testing::TestDatabase();
    if (!shop_->Ok() || !storefront::testing::LoadShop(*shop_, storefront::testing::ShopData::Demo))
      return;
    auto db = sql::DB::Open(shop_->DSN());
    if (!db) return;
    db_ = new std::shared_ptr<sql::DB>(*db);
    auto store = std::make_shared<ps::pricing::Store>(*db_, "ps_", 1);
    state_ = new std::shared_ptr<ps::shop_state::Store>(std::make_shared<ps::shop_state::Store>(
        ps::shop_state::LoadOptions{.db = *db_, .sessionDB = nullptr, .prefix = "ps_"},
        cache::Snapshots::Options{}));
    if (!sql::RunSync((*state_)->Refresh(RequestContext::Background()))) return;
    offers_ =
        new Offers(store, *state_, {.ShopBaseURL = "https://shop.test", .LegacyCookieKey = "k"});
  }
  static void TearDownTestSuite() {
    delete offers_;
    delete state_;
    delete db_;
    delete shop_;
    offers_ = nullptr, state_ = nullptr, db_ = nullptr, shop_ = nullptr;
  }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(offers_, nullptr) << "demo shop or its pricing did not load";
  }

  // Language 1 gets the "/en" prefix and any other value "/fr". The prefix is not taken from the
  // URI, so the caller has to keep the two in agreement.
  static ps::session::Visit VisitOf(std::string uri, std::int64_t language = 1,
                                    std::optional<std::int64_t> customer = std::nullopt) {
    ps::session::Visit v;
    v.Visitor.RequestURI = std::move(uri);
    v.LanguageID = language;
    v.LanguagePrefix = language == 1 ? "/en" : "/fr";
    v.Session = std::make_shared<ps::cookie::SessionContext>();
    // Only a visit with a customer is logged in and has a cart; otherwise the session stays as
    // constructed, which is the guest case.
    if (customer) {
      v.Session->CustomerID = customer;
      v.Session->IsLoggedIn = true;
      v.Session->CartID = 1;
    }
    return v;
  }

  // The statements one fill sends.
  template <class Fill>
  static std::uint64_t Count(Fill fill) {
    // Statements is a running total, so the fill's cost is the difference. Anything else using the
    // same connection object in between would be counted too.
    const std::uint64_t before = (*db_)->Statements();
    auto r = sql::RunSync(fill());
    // The message is evaluated only when the check fails, so error() is not called on a successful
    // result. The check is not fatal, and the count is still returned.
    EXPECT_TRUE(r) << r.error().Message();
    return (*db_)->Statements() - before;
  }

  static inline storefront::testing::TestDatabase* shop_ = nullptr;
  static inline std::shared_ptr<sql::DB>* db_ = nullptr;
  static inline Offers* offers_ = nullptr;
  static inline std::shared_ptr<ps::shop_state::Store>* state_ = nullptr;
  // Outlives the fills, which keep a reference to it until they finish.
  const RequestContext ctx_ = RequestContext::Background();
};

// Camille as the page's shopper read gives her: the demo's hash, group and French address.
const ps::customer::PricingProfile kCamille{
    "$2y$10$demoCamilleHashQuorvia000000000000000000000000000000", 3, 8, 0, "69003"};

TEST_F(OffersTest, ProductPagesSendFewStatements) {
  const struct {
    const char* name;
    std::int64_t product, combination;
    std::optional<std::int64_t> customer;
    std::uint64_t statements;
    const char* price;
  } cases[] = {
      // The product's row and its specific prices.
      {"guest", 6, 0, std::nullopt, 2, "€23.40"},
      // The customer's own row came with the page's shopper read.
      {"signed-in customer", 6, 0, 1, 2, "€23.40"},
      // And the combinations with their attributes and stock.
      {"combinations", 30, 5, std::nullopt, 3, "€48.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewmodel::ProductPageData view;
    view.Product.ID = c.product;
    const auto visit = VisitOf("/en/x/" + std::to_string(c.product) + "-x.html", 1, c.customer);
    const CombinationChoice choice{.PathCombination = c.combination, .GroupValues = std::nullopt};
    const auto* signedIn = c.customer ? &kCamille : nullptr;
    EXPECT_EQ(Count([&] { return offers_->FillProduct(ctx_, visit, signedIn, choice, view); }),
              c.statements);
    EXPECT_EQ(view.Buy.PriceText, c.price);
    EXPECT_EQ(view.Buy.CartAction, "https://shop.test/en/cart");
  }
}

TEST_F(OffersTest, CategoryCardsComeFromOneBatch) {
  viewmodel::CategoryPageData view;
  // One card per situation: discounted, sold out, with combinations, plain, and an ID the shop
  // does not have.
  for (std::int64_t id : {3, 12, 30, 6, 999}) {
    ps::catalog::CategoryProductCard card;
    card.ID = id;
    view.Category.Products.push_back(card);
  }
  const auto visit = VisitOf("/fr/3-cafe", 2);
  // Two statements for five cards: the number must not grow with the cards on the page.
  EXPECT_EQ(Count([&] { return offers_->FillCategory(ctx_, visit, nullptr, view); }), 2u);
  ASSERT_EQ(view.Offers.size(), 5u);
  // 39.00 + 20 % = 46.80, 10 % off: 42.12, in French.
  EXPECT_EQ(view.Offers[0].PriceText, "42,12\u00a0€");
  EXPECT_EQ(view.Offers[0].RegularPriceText, "46,80\u00a0€");
  // The amount keeps a plain decimal point whatever the language, unlike the French text with its
  // comma.
  EXPECT_EQ(view.Offers[0].PriceAmount, "42.12");
  EXPECT_EQ(view.Offers[0].CurrencyISO, "EUR");
  EXPECT_TRUE(view.Offers[0].CanOrder);
  EXPECT_EQ(view.Offers[0].CartAction, "https://shop.test/fr/panier");
  EXPECT_FALSE(view.Offers[1].CanOrder) << "sold out, orders denied";
  EXPECT_EQ(view.Offers[1].AvailabilityText, "Rupture de stock");
  EXPECT_FALSE(view.Offers[2].CanOrder) << "combinations are chosen on the product page";
  EXPECT_TRUE(view.Offers[2].PriceVisible);
  EXPECT_EQ(view.Offers[3].ProductID, 6) << "same index as its card";
  // The unknown product still gets an entry, with its price hidden, so offers and cards stay
  // aligned by index.
  EXPECT_FALSE(view.Offers[4].PriceVisible) << "no row in the shop";
}

// With the rows kept (in a cache shared with other rows) each product is read once: a
// page reads only its cards not in memory, in one batch; a product without a row in
// the shop is remembered as such; the signed-in shopper's own row is the page's to read.
TEST_F(OffersTest, KeptRowsAreReadOncePerProduct) {
  cache::Options opts;
  opts.maxAge = std::chrono::minutes(1);
  const cache::Cache<int> shared(opts, [](const int&) { return std::size_t{0}; });
  auto store = std::make_shared<ps::pricing::Store>(*db_, "ps_", 1);
  store->KeepRowsIn(shared);
  const Offers offers(store, *state_, {.ShopBaseURL = "https://shop.test", .LegacyCookieKey = "k"});

  const struct {
    const char* name;
    std::int64_t product, combination;
    std::optional<std::int64_t> customer;
    std::uint64_t cold, warm;
    const char* price;
  } products[] = {
      {"combinations", 30, 5, std::nullopt, 3, 0, "€48.00"},
      {"its default combination", 30, 0, std::nullopt, 0, 0, "€45.60"},
      {"signed-in customer", 6, 0, 1, 2, 0, "€23.40"},
  };
  for (const auto& c : products) {
    SCOPED_TRACE(c.name);
    const auto visit = VisitOf("/en/x/" + std::to_string(c.product) + "-x.html", 1, c.customer);
    const CombinationChoice choice{.PathCombination = c.combination, .GroupValues = std::nullopt};
    for (const std::uint64_t want : {c.cold, c.warm}) {
      viewmodel::ProductPageData view;
      view.Product.ID = c.product;
      const auto* signedIn = c.customer ? &kCamille : nullptr;
      EXPECT_EQ(Count([&] { return offers.FillProduct(ctx_, visit, signedIn, choice, view); }),
                want);
      EXPECT_EQ(view.Buy.PriceText, c.price);
      if (c.product == 30) {
        EXPECT_FALSE(view.Options.empty()) << "its combinations, kept too";
      }
    }
  }

  const auto cards = [](std::initializer_list<std::int64_t> ids) {
    viewmodel::CategoryPageData view;
    for (std::int64_t id : ids) {
      ps::catalog::CategoryProductCard card;
      card.ID = id;
      view.Category.Products.push_back(card);
    }
    return view;
  };
  const auto visit = VisitOf("/en/3-coffee");
  const struct {
    const char* name;
    std::initializer_list<std::int64_t> ids;
    std::uint64_t statements, misses;
  } pages[] = {
      // 30 and 6 are in memory from their product pages.
      {"first page", {3, 30, 6}, 2, 1},
      {"the misses alone, in one batch", {3, 12, 30, 6, 999, 12}, 2, 2},
      {"all in memory, a missing product too", {999, 12, 3, 30, 6}, 0, 0},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    auto view = cards(p.ids);
    const std::uint64_t missesBefore = shared.Read().misses;
    EXPECT_EQ(Count([&] { return offers.FillCategory(ctx_, visit, nullptr, view); }), p.statements);
    EXPECT_EQ(shared.Read().misses - missesBefore, p.misses);
    ASSERT_EQ(view.Offers.size(), p.ids.size());
    for (std::size_t i = 0; i < p.ids.size(); ++i) {
      const std::int64_t id = p.ids.begin()[i];
      EXPECT_EQ(view.Offers[i].PriceVisible, id != 999) << id;
      if (id == 3) {
        EXPECT_EQ(view.Offers[i].PriceText, "€42.12");
      }
      if (id == 12) {
        EXPECT_FALSE(view.Offers[i].CanOrder) << "sold out, orders denied";
      }
    }
  }
}

// CATALOG_MAX_AGE=0 keeps nothing: every fill reads its rows.
TEST_F(OffersTest, AZeroMaxAgeReadsEveryView) {
  cache::Options opts;
  opts.maxAge = std::chrono::milliseconds(0);
  const cache::Cache<int> shared(opts, [](const int&) { return std::size_t{0}; });
  auto store = std::make_shared<ps::pricing::Store>(*db_, "ps_", 1);
  store->KeepRowsIn(shared);
  const Offers offers(store, *state_, {});
  const auto visit = VisitOf("/en/x/30-x.html");
  const CombinationChoice noChoice{.PathCombination = 0, .GroupValues = std::nullopt};
  for (int view = 0; view < 2; ++view) {
    viewmodel::ProductPageData page;
    page.Product.ID = 30;
    EXPECT_EQ(Count([&] { return offers.FillProduct(ctx_, visit, nullptr, noChoice, page); }), 3u);
  }
}

// The buyer and the cart form's token from the shopper the page read: the customer's
// address country taxes the price, the visit's country (the one the shop detected) or
// the shop's default without one; a profile counts only while the session is logged in.
TEST_F(OffersTest, PricesAndTokensTheShopperThePageRead) {
  ps::customer::PricingProfile inGermany = kCamille;
  inGermany.Country = 1;
  inGermany.Postcode = "10115";
  ps::customer::PricingProfile noAddress = kCamille;
  noAddress.Country = 0;
  noAddress.Postcode.clear();
  const std::string guestToken = ps::pricing::StaticToken("k", 0, "");
  const std::string camilleToken = ps::pricing::StaticToken("k", 1, kCamille.PasswordHash);
  const struct {
    const char* name;
    const ps::customer::PricingProfile* signedIn;
    bool loggedIn;
    std::int64_t visitCountry;  // the visit's country; 0: none
    const char* price;          // product 1: 14.90 before tax
    const std::string& token;
    std::int64_t country;  // the price index row a price order reads: this country's
  } cases[] = {
      {"guest", nullptr, false, 0, "€17.88", guestToken, 8},
      {"guest with the visit's country", nullptr, false, 1, "€17.73", guestToken, 1},
      {"address in France", &kCamille, true, 1, "€17.88", camilleToken, 8},
      {"address in Germany", &inGermany, true, 0, "€17.73", camilleToken, 1},
      {"no address: the visit's country", &noAddress, true, 1, "€17.73", camilleToken, 1},
      {"no address nor visit country", &noAddress, true, 0, "€17.88", camilleToken, 8},
      {"a deleted or missing customer", nullptr, true, 0, "€17.88", guestToken, 8},
      {"the session no longer logged in", &inGermany, false, 0, "€17.88", guestToken, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto visit = VisitOf("/en/x/1-x.html", 1, 1);
    const CombinationChoice noChoice{.PathCombination = 0, .GroupValues = std::nullopt};
    visit.Session->IsLoggedIn = c.loggedIn;
    visit.CountryID = c.visitCountry;
    viewmodel::ProductPageData product;
    product.Product.ID = 1;
    (void)Count([&] { return offers_->FillProduct(ctx_, visit, c.signedIn, noChoice, product); });
    EXPECT_EQ(product.Buy.PriceText, c.price);
    EXPECT_EQ(product.Buy.Token, c.token);

    viewmodel::CategoryPageData category;
    category.Category.Products.emplace_back().ID = 1;
    (void)Count([&] { return offers_->FillCategory(ctx_, visit, c.signedIn, category); });
    ASSERT_EQ(category.Offers.size(), 1u);
    EXPECT_EQ(category.Offers[0].PriceText, c.price);
    EXPECT_EQ(category.Offers[0].Token, c.token);
    // The shop's defaults stand for products the index has no row of this visitor's for.
    const ps::catalog::PriceIndexKey index = offers_->PriceIndexOf(visit, c.signedIn);
    EXPECT_EQ(index.Currency, 1);
    EXPECT_EQ(index.Country, c.country);
    EXPECT_EQ(index.FallbackCurrency, 1);
    EXPECT_EQ(index.FallbackCountry, 8);
  }
}

TEST(DayAfter, CountsCalendarDays) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {202701031430'00, "2027-01-18"},  // LocalMinute: YYYYMMDDhhmm00
      {202702200000'00, "2027-03-07"},  // over a short February
      {202802200000'00, "2028-03-06"},  // and a leap one
      {202712252359'00, "2028-01-09"},  // into the next year
  };
  for (const auto& [minute, want] : cases) EXPECT_EQ(DayAfter(minute, 15), want) << minute;
  EXPECT_EQ(DayAfter(0, 15), "");  // no clock reading: no date
}

TEST(GroupSelection, ReadsTheGroupFieldsAsTheShopDoes) {
  using V = std::vector<std::int64_t>;
  const struct {
    std::string_view query;
    std::optional<V> want;
  } cases[] = {
      {"group%5B1%5D=2&group%5B2%5D=8", V{2, 8}},
      {"group[1]=2&group[2]=8&group[1]=3", V{3, 8}},  // the last value, the first place
      {"group[]=4&group[]=9", V{4, 9}},
      {"group[1]=12abc&group[2]=x", V{12, 0}},  // cast as PHP casts
      {"group=5", V{5}},
      {"group=0", std::nullopt},
      {"group=", std::nullopt},
      {"group=big", std::nullopt},
      {"a=1&xgroup[1]=2&id_product_attribute=5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupSelection(c.query), c.want) << c.query;
}

namespace pricing = prestashop::pricing;

TEST(ProductFlags, AsTheShopsPresenterListsThem) {
  pricing::ShopPricing shop;
  shop.NewProductDays = 20;
  shop.StockManagement = true;
  shop.Labels[1].OutOfStock = "Out-of-Stock";
  const auto typesOf = [](const std::vector<viewmodel::Offer::Flag>& flags) {
    std::vector<std::string> out;
    for (const auto& f : flags) out.push_back(f.Type + ":" + f.Label);
    return out;
  };
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<void(pricing::ProductPricing&, viewmodel::Offer&)> set;
    V want;
  } cases[] = {
      {"nothing to say", [](auto&, auto&) {}, V{}},
      {"added 19 days ago: new", [](auto& p, auto&) { p.DateAdd = "2026-12-15"; }, V{"new:New"}},
      {"added 20 days ago: no longer", [](auto& p, auto&) { p.DateAdd = "2026-12-14"; }, V{}},
      {"across a year", [](auto& p, auto&) { p.DateAdd = "2026-12-31"; }, V{"new:New"}},
      {"every flag, in the shop's order",
       [](auto& p, auto& o) {
         p.OnlineOnly = p.OnSale = p.IsPack = true;
         p.DateAdd = "2027-01-02";
         o.ReductionText = "-20%";
       },
       V{"online-only:Online only", "on-sale:On sale!", "discount:-20%", "new:New", "pack:Pack"}},
      {"a hidden price: no price flags",
       [](auto& p, auto& o) {
         p.OnlineOnly = p.OnSale = true;
         o.PriceVisible = false;
         o.ReductionText = "-20%";
       },
       V{}},
      {"no stock, orders denied", [](auto& p, auto&) { p.OutOfStock = 0; },
       V{"out_of_stock:Out-of-Stock"}},
      {"no stock, orders allowed", [](auto& p, auto&) { p.OutOfStock = 1; }, V{}},
      {"combinations: their whole stock counts",
       [](auto& p, auto&) {
         p.OutOfStock = 0;
         p.HasCombinations = true;
         p.TotalQuantity = 3;
       },
       V{}},
  };
  for (const auto& c : cases) {
    pricing::ProductPricing p;
    p.Quantity = 0;
    p.OutOfStock = 1;
    viewmodel::Offer o;
    o.PriceVisible = true;
    c.set(p, o);
    EXPECT_EQ(typesOf(ProductFlags(shop, p, o, 1, "2027-01-03")), c.want) << c.name;
  }
}

}  // namespace
}  // namespace storefront::http::handlers
