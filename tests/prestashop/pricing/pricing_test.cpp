#include "prestashop/pricing/pricing.hpp"

#include <map>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prestashop/pricing/offer.hpp"
#include "prestashop/pricing/store.hpp"
#include "sql/db.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::prestashop::pricing {
namespace {

using storefront::testing::TestDatabase;

constexpr std::int64_t kNoon = 20260615120000;  // 2026-06-15 12:00 in the shop's zone

// The shop's real tables and the fixture shop, loaded once for the suite.
class PricingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    db_ = new TestDatabase();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(db_->RunFile("../shared/prestashop/db_structure.sql"));
    ASSERT_TRUE(db_->RunFile("tests/prestashop/pricing/pricing_fixture.sql"));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = new std::shared_ptr<sql::DB>(*h);
    auto table =
        sql::RunSync(configuration::LoadTable(RequestContext::Background(), **handle_, "ps_"));
    ASSERT_TRUE(table) << table.error().Message();
    auto shop = sql::RunSync(
        LoadShopPricing(**handle_, RequestContext::Background(), "ps_", 1, table->ForShop(1, 1)));
    ASSERT_TRUE(shop) << shop.error().Message();
    shop_ = new std::shared_ptr<const ShopPricing>(*shop);
  }
  static void TearDownTestSuite() {
    delete shop_;
    delete handle_;
    delete db_;
    shop_ = nullptr;
    handle_ = nullptr;
    db_ = nullptr;
  }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(shop_, nullptr);
  }

  static ProductPricing Product(std::int64_t id) {
    auto p =
        sql::RunSync(LoadProductPricing(**handle_, RequestContext::Background(), "ps_", 1, id));
    EXPECT_TRUE(p) << p.error().Message();
    EXPECT_TRUE(p && *p) << "product " << id;
    return p && *p ? **p : ProductPricing{};
  }

  static inline TestDatabase* db_ = nullptr;
  static inline std::shared_ptr<sql::DB>* handle_ = nullptr;
  static inline std::shared_ptr<const ShopPricing>* shop_ = nullptr;
};

struct Case {
  const char* name;
  std::int64_t product;
  Buyer buyer;
  const char* text;
  const char* label = "Tax included";
  const char* regular = "";    // shown only with a reduction
  const char* reduction = "";  // "-10%" or "-€2.00"
  void (*shop)(ShopPricing&) = nullptr;
};

// A visitor in France reading the English page in euros, at noon.
Buyer B(auto&&... set) {
  Buyer b;
  b.Shop = 1, b.Country = 8, b.Language = 1, b.Now = kNoon;
  (set(b), ...);
  return b;
}
auto Country(std::int64_t c, std::int64_t state = 0, const char* zip = "") {
  return [=](Buyer& b) { b.Country = c, b.State = state, b.Zip = zip; };
}
auto Lang(std::int64_t l) {
  return [=](Buyer& b) { b.Language = l; };
}
auto Cur(std::int64_t c) {
  return [=](Buyer& b) { b.Currency = c; };
}
auto InGroup(std::int64_t g) {
  return [=](Buyer& b) { b.Group = g; };
}
auto At(std::int64_t t) {
  return [=](Buyer& b) { b.Now = t; };
}
auto Customer(std::int64_t id, bool signedIn) {
  return [=](Buyer& b) { b.Customer = id, b.SignedIn = signedIn; };
}

TEST_F(PricingTest, ComputesWhatTheShopDisplays) {
  const Case cases[] = {
      // Tax. Product 1 is 14.90 before tax; France's rule is 20 %: 14.90 * 1.2 = 17.88.
      {"france", 1, B(), "€17.88"},
      {"french page", 1, B(Lang(2)), "17,88\u00a0€"},
      // Germany's rule in the same group: 14.90 * 1.19 = 17.731, shown 17.73.
      {"germany", 1, B(Country(1)), "€17.73"},
      // No rule for the US in the standard group: no tax, still shown as tax included.
      // Nor a tax label: its display_tax_label is off.
      {"country without a rule", 1, B(Country(21)), "€14.90", ""},
      // Product 2 (10.00), US group (no label in the US): the federal 4 % alone outside
      // California...
      {"us federal", 2, B(Country(21, 0, "10001")), "€10.40", ""},
      // ...California's row first (state beats every state), its behaviour "combine":
      // 4 + 1.5 = 5.5 %.
      {"us state combines", 2, B(Country(21, 5, "10001")), "€10.55", ""},
      // ...the zip range row is the most specific, "one after another":
      // 1.02 * 1.015 * 1.04 = 1.076712, 10.76712 shown 10.77.
      {"us zip range one after another", 2, B(Country(21, 5, "90210")), "€10.77", ""},
      // A disabled tax rules group taxes nothing.
      {"disabled tax group", 15, B(), "€10.00"},

      // Specific prices on 20.00 (24.00 with tax).
      // 2.00 off, tax included: 24.00 - 2.00.
      {"amount off", 3, B(), "€22.00", "Tax included", "€24.00", "-€2.00"},
      // 10 % off 24.00.
      {"percentage off", 4, B(), "€21.60", "Tax included", "€24.00", "-10%"},
      {"percentage off, french page", 4, B(Lang(2)), "21,60\u00a0€", "Tax included", "24,00\u00a0€",
       "-10%"},
      // 2.00 off before tax is 2.40 off with it: 24.00 - 2.40.
      {"tax-excluded amount off", 5, B(), "€21.60", "Tax included", "€24.00", "-€2.40"},
      // 50 % in a window closed in 2020 does not apply; 5 % until 2099 does: 24 * 0.95.
      {"open window", 6, B(), "€22.80", "Tax included", "€24.00", "-5%"},
      // Before either window opened: no reduction.
      {"before the windows", 6, B(At(20190101000000)), "€24.00"},
      // The product's own 10 % is chosen before a catalogue price rule's 15 %.
      {"product price before rule", 7, B(), "€21.60", "Tax included", "€24.00", "-10%"},
      // Group 3 (signed-in customers) pays a fixed 12.00, 14.40 with tax; a fixed price
      // is no reduction to show.
      {"group-only fixed price", 8, B(Customer(7, true)), "€14.40"},
      {"group-only, visitor", 8, B(), "€24.00"},
      {"group-only, guest", 8, B(Customer(7, false)), "€24.00"},
      // Customer 42's own 5.00 off scores 32 (customer) against the group row's 2.
      {"customer-only", 8, B(Customer(42, true)), "€19.00", "Tax included", "€24.00", "-€5.00"},
      // Paid in USD at the shop's rate 1.25: 14.90 * 1.25 * 1.2 = 22.35, and the
      // catalogue-wide USD rule takes 20 %: 17.88.
      {"second currency, currency-only rule", 1, B(Cur(2)), "$17.88", "Tax included", "$22.35",
       "-20%"},
      {"second currency, french page", 1, B(Cur(2), Lang(2)), "17,88\u00a0$US", "Tax included",
       "22,35\u00a0$US", "-20%"},
      // Combination 101 is the default one: 10.00 + 2.50 = 12.50, 15.00 with tax; the
      // 1.00 off combination 100 is not for it.
      {"default combination impact", 10, B(), "€15.00"},

      // Group reductions: the VIP group's 10 % off 17.88 = 16.092, shown 16.09.
      {"group reduction", 1, B(InGroup(4)), "€16.09"},
      // The trade group's 25 % for product 9's category replaces its 50 %: 24 * 0.75...
      {"category group reduction", 9, B(InGroup(5)), "€18.00"},
      // ...and elsewhere the 50 % applies: 17.88 / 2.
      {"group reduction elsewhere", 1, B(InGroup(5)), "€8.94"},
      // Group 6 sees prices before tax.
      {"tax-excluded group", 1, B(InGroup(6)), "€14.90", "Tax excluded"},
      {"tax-excluded group, percentage", 4, B(InGroup(6)), "€18.00", "Tax excluded", "€20.00", "-10%"},
      // 2.00 off with tax is 2 / 1.2 = 1.666667 before it: 18.333333, shown 18.33.
      {"tax-excluded group, tax-included amount", 3, B(InGroup(6)), "€18.33", "Tax excluded", "€20.00",
       "-€1.67"},

      // Rounding decimal values: 2.675 (no tax) is 2.68 half up, 2.67 half down.
      {"half up on .xx5", 11, B(), "€2.68"},
      {"half down on .xx5", 11, B(), "€2.67", "Tax included", "", "",
       [](ShopPricing& s) { s.Rounding = RoundMode::HalfDown; }},
      // 10.3125 * 1.2 = 12.375: half up and half even give 12.38, down 12.37.
      {"taxed .xx5", 12, B(), "€12.38"},
      {"taxed .xx5 half even", 12, B(), "€12.38", "Tax included", "", "",
       [](ShopPricing& s) { s.Rounding = RoundMode::HalfEven; }},
      {"taxed .xx5 down", 12, B(), "€12.37", "Tax included", "", "",
       [](ShopPricing& s) { s.Rounding = RoundMode::Down; }},
      // A zero price, and a reduction larger than the price (1.20 - 5.00) stopping at 0.
      {"zero price", 14, B(), "€0.00"},
      {"reduction beyond the price", 13, B(), "€0.00", "Tax included", "€1.20", "-€5.00"},

      // Shop-wide switches: no tax at all ("No tax", as the theme says), no label for the
      // country, no specific prices.
      {"tax disabled", 1, B(), "€14.90", "No tax", "", "",
       [](ShopPricing& s) { s.TaxEnabled = false; }},
      {"no tax label", 1, B(), "€17.88", "", "", "",
       [](ShopPricing& s) { s.TaxLabelCountries.clear(); }},
      {"specific prices disabled", 4, B(), "€24.00", "Tax included", "", "",
       [](ShopPricing& s) { s.SpecificPricesActive = false; }},
  };
  std::map<std::int64_t, ProductPricing> products;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!products.contains(c.product)) products[c.product] = Product(c.product);
    ShopPricing shop = **shop_;
    if (c.shop) c.shop(shop);
    auto p = Price(shop, products[c.product], c.buyer);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Text, c.text);
    EXPECT_EQ(p->Label, c.label);
    EXPECT_EQ(p->RegularText, c.regular);
    EXPECT_EQ(p->ReductionText, c.reduction);
  }
}

TEST_F(PricingTest, ShowsNoPriceWhereTheShopShowsNone) {
  struct Case {
    const char* name;
    std::int64_t product;
    Buyer buyer;
    bool visible;
    void (*shop)(ShopPricing&) = nullptr;
  } cases[] = {
      {"group without prices", 1, B(InGroup(7)), false},
      {"hidden product price", 16, B(), false},
      {"not for sale, price shown", 17, B(), true},
      {"catalogue mode", 1, B(), false, [](ShopPricing& s) { s.CatalogMode = true; }},
      // Without the group feature every visitor sees prices.
      {"groups off", 1, B(InGroup(7)), true, [](ShopPricing& s) { s.GroupsActive = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopPricing shop = **shop_;
    if (c.shop) c.shop(shop);
    auto p = Price(shop, Product(c.product), c.buyer);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->Visible, c.visible);
    EXPECT_EQ(p->Text.empty(), !c.visible);
  }
}

TEST_F(PricingTest, LinkPriceIsThePriceBeforeTaxAsPHPPrintsIt) {
  struct Case {
    const char* name;
    std::int64_t product;
    Buyer buyer;
    const char* text;
    void (*shop)(ShopPricing&) = nullptr;
  } cases[] = {
      {"before tax", 1, B(), "14.9"},
      {"the same in any country", 1, B(Country(1)), "14.9"},
      {"percentage off", 4, B(), "18"},
      // 2.00 off with tax is 2 / 1.2 before it, rounded to 6 decimals.
      {"tax-included amount off", 3, B(), "18.333333"},
      {"tax-excluded amount off", 5, B(), "18"},
      // 14.90 * 1.25 = 18.625, the USD rule's 20 % off.
      {"second currency", 1, B(Cur(2)), "14.9"},
      {"group reduction", 1, B(InGroup(4)), "13.41"},
      {"customer's own amount off", 8, B(Customer(42, true)), "15.833333"},
      {"default combination", 10, B(), "12.5"},
      // Computed even where no price is shown, as the shop's links do.
      {"group without prices", 1, B(InGroup(7)), "14.9"},
      {"catalogue mode", 1, B(), "14.9", [](ShopPricing& s) { s.CatalogMode = true; }},
      // A zero price leaves the keyword out.
      {"zero price", 14, B(), ""},
      {"reduction beyond the price", 13, B(), ""},
      {"unknown currency", 1, B(Cur(99)), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopPricing shop = **shop_;
    if (c.shop) c.shop(shop);
    EXPECT_EQ(LinkPrice(shop, Product(c.product), c.buyer), c.text);
  }
}

TEST(PHPFloatText, AsPHPPrintsAFloat) {
  // Each output is what PHP 8.2 prints for (float) of the input (precision 14).
  const std::pair<const char*, const char*> cases[] = {
      {"19.12", "19.12"},
      {"19", "19"},
      {"0.1", "0.1"},
      {"20.6496", "20.6496"},
      {"7.000001", "7.000001"},
      {"12345678.999999", "12345678.999999"},
      {"123456789.123456", "123456789.12346"},
      {"99999999999999", "99999999999999"},
      {"100000000000000", "1.0E+14"},
      {"0.0001", "0.0001"},
      {"0.000123", "0.000123"},
      {"0.00001", "1.0E-5"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PHPFloatText(*Decimal::Parse(in)), want) << in;
}

TEST_F(PricingTest, ExposesAmountsAndTheAppliedSpecificPrice) {
  auto p = Price(**shop_, Product(4), B());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Amount, *Decimal::Parse("21.6"));
  EXPECT_EQ(p->Regular, *Decimal::Parse("24"));
  EXPECT_EQ(p->Reduction, ReductionKind::Percentage);
  EXPECT_EQ(p->SpecificPriceID, 2);
  EXPECT_TRUE(p->TaxIncluded);
  EXPECT_EQ(p->Tax, TaxLabel::Included);
}

TEST_F(PricingTest, ReadsTheShopsSettingsWithShopValuesFirst) {
  const ShopPricing& s = **shop_;
  EXPECT_EQ(s.TimeZone, "Europe/Paris");  // the shop group's value over the global one
  EXPECT_THAT(s.TaxLabelCountries, ::testing::ElementsAre(1, 8));  // display_tax_label
  EXPECT_EQ(s.Currencies.size(), 2u);     // the deleted currency is not offered
  EXPECT_EQ(s.Currencies.at(2).ConversionRate, *Decimal::Parse("1.25"));
  EXPECT_THAT(s.Priorities,
              ::testing::ElementsAre("id_shop", "id_currency", "id_country", "id_group"));
}

TEST_F(PricingTest, LoadsOnlyThePageRelevantSpecificPrices) {
  const ProductPricing p = Product(1);
  std::vector<std::int64_t> ids;
  for (const SpecificPrice& sp : p.SpecificPrices) ids.push_back(sp.ID);
  // The catalogue-wide row; not another shop's, a cart's or one for 5 items.
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(10));
  auto missing =
      sql::RunSync(LoadProductPricing(**handle_, RequestContext::Background(), "ps_", 1, 99));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  const ProductPricing combo = Product(10);
  EXPECT_EQ(combo.DefaultCombination, 101);
  EXPECT_EQ(Product(9).GroupReductions.size(), 1u);
}

TEST_F(PricingTest, RefusesAnUnknownCurrencyOrLanguage) {
  const ProductPricing p = Product(1);
  EXPECT_FALSE(Price(**shop_, p, B(Cur(3))));   // deleted
  EXPECT_FALSE(Price(**shop_, p, B(Cur(9))));   // unknown
  EXPECT_FALSE(Price(**shop_, p, B(Lang(7))));  // no such language
}

TEST_F(PricingTest, AvailabilityAsTheShopWordsIt) {
  struct Case {
    const char* name;
    std::int64_t product;
    const char* text;
    StockState state;
    bool canOrder;
    const char* date = "";
    void (*shop)(ShopPricing&) = nullptr;
    std::int64_t language = 1;
  } cases[] = {
      {"in stock, its own text", 20, "Ready to ship", StockState::InStock, true},
      // Product 10's default combination (101) has 4; the shop's label.
      {"in stock, the shop's label", 10, "In stock", StockState::InStock, true},
      // 4 - 1 wanted = 3 left, below PS_LAST_QTIES: the shop's "Last items in stock".
      {"the last items", 10, "Last items in stock", StockState::InStock, true, "",
       [](ShopPricing& s) { s.LastQuantities = 4; }},
      // The shop's own label wins over the global one.
      {"sold out, denied", 21, "Out-of-Stock", StockState::OutOfStock, false},
      {"sold out, denied, french", 21, "Rupture", StockState::OutOfStock, false, "", nullptr, 2},
      {"sold out, allowed: its own text and date", 22, "Back soon", StockState::BackOrder, true,
       "2099-01-15"},
      {"the shop's policy denies", 23, "Out-of-Stock", StockState::OutOfStock, false},
      {"the shop's policy allows", 23, "On back order", StockState::BackOrder, true, "",
       [](ShopPricing& s) { s.OrderOutOfStock = true; }},
      // The shop reads a missing row as none in stock, orders denied.
      {"no stock row", 24, "Out-of-Stock", StockState::OutOfStock, false},
      {"fewer than the minimal quantity", 25, "Out-of-Stock", StockState::OutOfStock, false},
      {"stock not managed", 21, "", StockState::InStock, true, "",
       [](ShopPricing& s) { s.StockManagement = false; }},
      {"not for sale", 17, "", StockState::OutOfStock, false},
      {"catalogue mode", 20, "", StockState::InStock, false, "",
       [](ShopPricing& s) { s.CatalogMode = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopPricing shop = **shop_;
    if (c.shop) c.shop(shop);
    auto all = sql::RunSync(LoadProductsPricing(**handle_, RequestContext::Background(), "ps_", 1,
                                                {c.product}, c.language));
    ASSERT_TRUE(all) << all.error().Message();
    ASSERT_TRUE(all->contains(c.product));
    const ProductPricing& p = all->at(c.product);
    auto price = Price(shop, p, B(Lang(c.language)));
    ASSERT_TRUE(price) << price.error().Message();
    const Availability a =
        Availabilities(shop, p, c.language, price->Visible, "2026-06-15", p.MinimalQuantity);
    EXPECT_EQ(a.Text, c.text);
    EXPECT_EQ(a.State, c.state);
    EXPECT_EQ(a.CanOrder, c.canOrder);
    EXPECT_EQ(a.AvailableDate, c.date);
  }
}

TEST_F(PricingTest, OneBatchPricesEveryCardAsItsPage) {
  auto all = sql::RunSync(LoadProductsPricing(**handle_, RequestContext::Background(), "ps_", 1,
                                              {1, 4, 10, 20, 99}, 1));
  ASSERT_TRUE(all) << all.error().Message();
  std::vector<std::int64_t> ids;
  for (const auto& [id, p] : *all) ids.push_back(id);
  EXPECT_THAT(ids, ::testing::ElementsAre(1, 4, 10, 20));  // 99 has no row in the shop
  for (const auto& [id, p] : *all) {
    SCOPED_TRACE(id);
    auto batch = Price(**shop_, p, B(Cur(2)));
    auto single = Price(**shop_, Product(id), B(Cur(2)));
    ASSERT_TRUE(batch && single);
    EXPECT_EQ(batch->Text, single->Text);
    EXPECT_EQ(batch->ReductionText, single->ReductionText);
  }
  // The catalogue-wide row goes to every product, a product's own only to it.
  std::vector<std::int64_t> specific;
  for (const SpecificPrice& sp : all->at(4).SpecificPrices) specific.push_back(sp.ID);
  EXPECT_THAT(specific, ::testing::UnorderedElementsAre(2, 10));
  EXPECT_EQ(all->at(1).SpecificPrices.size(), 1u);
}

TEST_F(PricingTest, CombinationsWithTheirAttributesPricesAndStock) {
  auto c = sql::RunSync(LoadCombinations(**handle_, RequestContext::Background(), "ps_", 1, 10, 1));
  ASSERT_TRUE(c) << c.error().Message();
  // Groups and values in the shop's positions.
  ASSERT_EQ(c->Groups.size(), 2u);
  EXPECT_EQ(c->Groups[0].Name, "Size");
  EXPECT_EQ(c->Groups[0].Type, AttributeGroup::Kind::Radio);
  ASSERT_EQ(c->Groups[0].Values.size(), 2u);
  EXPECT_EQ(c->Groups[0].Values[0].Name, "S");
  EXPECT_EQ(c->Groups[0].Values[0].Color, "");
  EXPECT_EQ(c->Groups[1].Type, AttributeGroup::Kind::Color);
  EXPECT_EQ(c->Groups[1].Values[0].Color, "#ff0000");
  ASSERT_EQ(c->Items.size(), 2u);
  EXPECT_THAT(c->Items[0].Attributes, ::testing::ElementsAre(4, 1));  // S, red
  EXPECT_TRUE(c->Items[1].Default);
  EXPECT_EQ(c->Find(7), nullptr);

  // Combination 100: (10.00 + 5.00) * 1.2 = 18.00, less its own 1.00: 17.00; sold out.
  const ProductPricing p = ForCombination(Product(10), *c->Find(100));
  auto price = Price(**shop_, p, B());
  ASSERT_TRUE(price);
  EXPECT_EQ(price->Text, "€17.00");
  EXPECT_EQ(price->RegularText, "€18.00");
  const Availability a = Availabilities(**shop_, p, 1, true, "2026-06-15");
  EXPECT_EQ(a.State, StockState::OutOfStock);
  EXPECT_FALSE(a.CanOrder);

  auto none =
      sql::RunSync(LoadCombinations(**handle_, RequestContext::Background(), "ps_", 1, 1, 1));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Items.empty());
  EXPECT_FALSE(Product(1).HasCombinations);
}

TEST_F(PricingTest, ReadsTheShopsStockLabelsAndCartPages) {
  const ShopPricing& s = **shop_;
  EXPECT_TRUE(s.StockManagement);
  EXPECT_FALSE(s.OrderOutOfStock);
  EXPECT_TRUE(s.Rewriting);
  EXPECT_EQ(s.Labels.at(1).InStock, "In stock");
  EXPECT_EQ(s.Labels.at(1).OutOfStock, "Out-of-Stock");  // the shop's over the global one
  EXPECT_EQ(s.Labels.at(2).BackOrder, "");
  EXPECT_EQ(s.CartPaths.at(1), "cart");  // not another shop's
  EXPECT_EQ(s.CartPaths.at(2), "panier");
}

// The page's per-product statements find their rows through keys, not table scans, in
// tables large enough for the plan to matter (other products' rows fill them).
TEST_F(PricingTest, PerProductStatementsUseIndexes) {
  const char* filler[] = {
      "INSERT INTO ps_specific_price (id_specific_price_rule, id_cart, id_product, id_shop, "
      "id_shop_group, id_currency, id_country, id_group, id_customer, id_product_attribute, "
      "price, from_quantity, reduction, reduction_tax, reduction_type, `from`, `to`) "
      "SELECT 0, 0, 1000 + seq, 1, 0, 0, 0, 0, 0, 0, -1, 1, 0.1, 1, 'percentage', "
      "'0000-00-00', '0000-00-00' FROM seq_1_to_3000",
      "INSERT INTO ps_product_group_reduction_cache (id_product, id_group, reduction) "
      "SELECT 1000 + seq, 4, 0.1 FROM seq_1_to_3000",
      "INSERT INTO ps_product_shop (id_product, id_shop, price) "
      "SELECT 1000 + seq, 1, 1 FROM seq_1_to_3000",
      "INSERT INTO ps_stock_available (id_product, id_product_attribute, id_shop, id_shop_group) "
      "SELECT 1000 + seq, 0, 1, 0 FROM seq_1_to_3000",
      "INSERT INTO ps_attribute_group (id_attribute_group, is_color_group, group_type, position) "
      "SELECT 100 + seq, 0, 'select', seq FROM seq_1_to_3000",
      "INSERT INTO ps_attribute (id_attribute, id_attribute_group, color, position) "
      "SELECT 100 + seq, 100 + seq, '', 0 FROM seq_1_to_3000",
      "INSERT INTO ps_product_attribute_shop (id_product, id_product_attribute, id_shop) "
      "SELECT 1000 + seq, 1000 + seq, 1 FROM seq_1_to_3000",
      "INSERT INTO ps_product_attribute_combination (id_attribute, id_product_attribute) "
      "SELECT 100 + seq, 1000 + seq FROM seq_1_to_3000",
      "ANALYZE TABLE ps_specific_price, ps_product_group_reduction_cache, ps_product_shop, "
      "ps_stock_available, ps_attribute_group, ps_attribute, ps_product_attribute_shop, "
      "ps_product_attribute_combination",
  };
  for (const char* sql : filler) ASSERT_TRUE(db_->Run(sql)) << sql;
  const struct {
    std::string text;
    std::vector<std::int64_t> params;
  } statements[] = {
      {ProductsPricingStatement("ps_", 3), {1, 1, 4, 10, 1}},
      {SpecificPricesStatement("ps_", 3), {1, 4, 10, 1}},
      {CombinationsStatement("ps_"), {1, 1, 1, 10, 1}},
  };
  for (const auto& st : statements) {
    sql::Params params;
    for (std::int64_t v : st.params) params.emplace_back(v);
    auto plan = sql::RunSync(
        (*handle_)->Query(RequestContext::Background(), "EXPLAIN " + st.text, std::move(params)));
    ASSERT_TRUE(plan) << plan.error().Message();
    for (const sql::Row& r : *plan) {
      EXPECT_NE(r.Text("type"), "ALL") << r.Text("table") << " in " << st.text;
      EXPECT_NE(r.Text("key"), "") << r.Text("table") << " in " << st.text;
    }
  }
  for (const char* sql : {
           "DELETE FROM ps_specific_price WHERE id_product > 1000",
           "DELETE FROM ps_product_group_reduction_cache WHERE id_product > 1000",
           "DELETE FROM ps_product_shop WHERE id_product > 1000",
           "DELETE FROM ps_stock_available WHERE id_product > 1000",
           "DELETE FROM ps_attribute_group WHERE id_attribute_group > 100",
           "DELETE FROM ps_attribute WHERE id_attribute > 100",
           "DELETE FROM ps_product_attribute_shop WHERE id_product > 1000",
           "DELETE FROM ps_product_attribute_combination WHERE id_product_attribute > 1000",
       })
    ASSERT_TRUE(db_->Run(sql)) << sql;
}

TEST(StaticToken, IsTheShopsGetTokenWithoutAPage) {
  // md5("abc"): a key and no customer, so nothing follows it.
  EXPECT_EQ(StaticToken("abc", 0, ""), "900150983cd24fb0d6963f7d28e17f72");
  // md5("k42$2y$10$hash"): the key, the customer id, the stored hash.
  EXPECT_EQ(StaticToken("k", 42, "$2y$10$hash"), "83ecce380c219e02cc2cfdb948177d2d");
}

// Sizes S, M, L (1-3) and colours White, Black (8, 11); no combination is L in black.
TEST(Combinations, ByAttributesFindsWhatTheShopFinds) {
  Combinations c;
  c.Groups = {{1, "Size", AttributeGroup::Kind::Select, {{1, "S", ""}, {2, "M", ""}, {3, "L", ""}}},
              {2, "Color", AttributeGroup::Kind::Color, {{8, "White", ""}, {11, "Black", ""}}}};
  const auto item = [](std::int64_t id, std::vector<std::int64_t> attributes) {
    Combination x;
    x.ID = id;
    x.Attributes = std::move(attributes);
    return x;
  };
  c.Items = {item(1, {1, 8}), item(2, {1, 11}), item(3, {2, 8}), item(4, {2, 11}), item(5, {3, 8})};
  const struct {
    std::vector<std::int64_t> values;
    std::int64_t want;  // 0: none
  } cases[] = {
      {{2, 11}, 4},
      {{11, 2}, 4},     // any order
      {{11}, 2},        // the first holding the value
      {{3, 11}, 5},     // no L in black: the colour, the later group, is dropped
      {{11, 3}, 5},     // dropped by the groups' order, not the order asked
      {{2, 11, 99}, 3},  // a value of no group counts only in the first try
      {{99}, 0},
      {{8, 8}, 1},  // asked twice: the exact try fails, then one value is left
      {{}, 0},
  };
  for (const auto& tc : cases) {
    const Combination* got = c.ByAttributes(tc.values);
    EXPECT_EQ(got ? got->ID : 0, tc.want) << ::testing::PrintToString(tc.values);
  }
}

}  // namespace
}  // namespace storefront::prestashop::pricing
