// The price a product page shows for quantity 1, computed as the shop computes it: the
// shop's base price and the default combination's impact, the best specific price
// (catalogue price rules included), the group reduction, the tax of the visitor's
// address, the visitor's currency and the shop's rounding, then formatted for the page's
// language.
//
//   auto shop = store.Current();                         // ShopPricing, loaded once
//   auto product = co_await LoadProductPricing(...);     // per product, cacheable
//   Buyer b{.Shop = 1, .Currency = visit.currency, .Country = visit.country, ...,
//           .Language = visit.lang, .Now = LocalMinute(shop->TimeZone, nowMillis)};
//   Result<DisplayPrice> p = Price(*shop, *product, b);  // pure, no I/O
//   p->Text  == "€17.88";  p->Label == "Tax included"
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "prestashop/pricing/decimal.hpp"
#include "prestashop/pricing/format.hpp"

namespace storefront::prestashop::pricing {

// One row of a tax rules group (tax_rule with its tax's rate).
struct TaxRule {
  std::int64_t ID = 0;
  std::int64_t Country = 0;
  std::int64_t State = 0;  // 0: every state
  std::string ZipFrom, ZipTo;
  int Behavior = 0;  // 0 this tax only, 1 combined (rates add), 2 one after another
  Decimal Rate;      // percent
};

struct Currency {
  std::int64_t ID = 0;
  std::string Iso;
  int Precision = 2;
  Decimal ConversionRate;  // the shop's rate (currency_shop), from the default currency
};

struct Group {
  Decimal Reduction;         // percent off every product (group.reduction)
  bool TaxExcluded = false;  // price_display_method = 1
  bool ShowPrices = true;    // show_prices
};

// Everything shop-wide the computation needs; immutable once loaded, shared by all
// requests (see store.hpp for loading and refreshing).
struct ShopPricing {
  std::int64_t Shop = 0;
  bool TaxEnabled = true;                  // PS_TAX
  // The countries whose visitors are told whether prices include tax (display_tax_label).
  std::set<std::int64_t> TaxLabelCountries;
  bool SpecificPricesActive = true;        // PS_SPECIFIC_PRICE_FEATURE_ACTIVE
  bool GroupsActive = true;                // PS_GROUP_FEATURE_ACTIVE
  bool CombinationsActive = true;          // PS_COMBINATION_FEATURE_ACTIVE
  bool CatalogMode = false;                // PS_CATALOG_MODE: no prices at all
  RoundMode Rounding = RoundMode::HalfUp;  // PS_PRICE_ROUND_MODE
  std::int64_t DefaultCurrency = 0;        // PS_CURRENCY_DEFAULT
  std::int64_t UnidentifiedGroup = 1, GuestGroup = 2, CustomerGroup = 3;
  std::vector<std::string> Priorities;  // PS_SPECIFIC_PRICE_PRIORITIES, split at ';'
  std::string TimeZone;                 // PS_TIMEZONE
  bool StockManagement = true;          // PS_STOCK_MANAGEMENT
  bool OrderOutOfStock = false;         // PS_ORDER_OUT_OF_STOCK: the default policy allows
  std::int64_t NewProductDays = 20;     // PS_NB_DAYS_NEW_PRODUCT: "New" for this many days
  bool ShowOutOfStockFlag = true;       // PS_SHOW_LABEL_OOS_LISTING_PAGES
  std::int64_t LastQuantities = 3;      // PS_LAST_QTIES: "Last items in stock" below it
  bool DisplayQuantities = true;        // PS_DISPLAY_QTIES: the stock shown on the page
  std::int64_t DefaultCountry = 0;      // PS_COUNTRY_DEFAULT
  bool TaxByInvoiceAddress = false;     // PS_TAX_ADDRESS_TYPE is id_address_invoice
  bool Rewriting = false;               // PS_REWRITING_SETTINGS
  // PS_DISPLAY_DISCOUNT_PRICE: the volume discounts table shows each row's unit price
  // instead of its unit discount.
  bool DisplayDiscountPrice = false;
  std::int64_t EcotaxTaxRulesGroup = 0;  // PS_ECOTAX_TAX_RULES_GROUP_ID: the eco-tax's tax
  // PS_ROUND_TYPE: 1 rounds each item, 2 each line, 3 the total (the sums the shop makes,
  // such as a pack's items bought one by one).
  int RoundType = 1;

  // The shop's availability wording per language (configuration_lang), used where the
  // product has no text of its own.
  struct StockLabels {
    std::string InStock;     // PS_LABEL_IN_STOCK_PRODUCTS
    std::string BackOrder;   // PS_LABEL_OOS_PRODUCTS_BOA
    std::string OutOfStock;  // PS_LABEL_OOS_PRODUCTS_BOD
  };
  std::map<std::int64_t, StockLabels> Labels;
  // The cart page's friendly path per language (meta_lang.url_rewrite of page "cart").
  std::map<std::int64_t, std::string> CartPaths;

  std::map<std::int64_t, std::vector<TaxRule>> TaxRules;  // by tax rules group (active ones)
  std::map<std::int64_t, Currency> Currencies;            // active, not deleted
  std::map<std::int64_t, Group> Groups;
  // By (currency, language) and by language.
  std::map<std::pair<std::int64_t, std::int64_t>, std::shared_ptr<const MoneyFormat>> Money;
  std::map<std::int64_t, std::shared_ptr<const NumberFormat>> Numbers;
};

// A specific_price row (a catalogue price rule's rows have Rule set).
struct SpecificPrice {
  std::int64_t ID = 0, Rule = 0, Product = 0, Shop = 0, Currency = 0, Country = 0, Group = 0,
               Customer = 0, Combination = 0;
  Decimal Price;  // fixed price, or -1 for the product's own
  int FromQuantity = 0;
  Decimal Reduction;  // an amount, or a fraction (0.1) when Percentage
  bool Percentage = false;
  bool ReductionTaxIncluded = true;
  std::int64_t From = 0, To = 0;  // YYYYMMDDhhmmss in the shop's time zone; 0 is open
};

// Everything about one product in one shop, independent of the visitor.
struct ProductPricing {
  std::int64_t Product = 0;
  Decimal BasePrice;  // product_shop.price, tax excluded, default currency
  std::int64_t TaxRulesGroup = 0;
  bool ShowPrice = true;                // available for order, or its price shown anyway
  std::int64_t DefaultCombination = 0;  // 0: none
  Decimal CombinationImpact;            // its product_attribute_shop.price
  std::vector<std::string> Priorities;  // specific_price_priority; empty: the shop's
  std::vector<std::pair<std::int64_t, Decimal>> GroupReductions;  // by group, a fraction
  // The shop's and every shop's, every quantity (those from more than one unit are the
  // volume discounts).
  std::vector<SpecificPrice> SpecificPrices;
  // The unit price's base (product_shop.unit_price, tax excluded, default currency) and
  // the shown combination's impact on it; zero: no unit price.
  Decimal UnitPrice;
  Decimal UnitImpact;
  // The eco-tax in the price (tax excluded, default currency): the product's, and the
  // shown combination's own, which replaces it when above zero.
  Decimal Ecotax;
  Decimal CombinationEcotax;

  // What selling it depends on (the default combination's stock when it has combinations).
  bool AvailableForOrder = true;
  bool OnlineOnly = false;
  bool OnSale = false;        // product_shop.on_sale
  bool IsPack = false;        // it is a pack of other products
  std::string DateAdd;        // product.date_add's day, "2026-07-01"
  std::int64_t TotalQuantity = 0;  // the product's own stock row (its combinations' sum)
  std::int64_t MinimalQuantity = 1;          // the default combination's, else the product's
  std::int64_t Quantity = 0;                 // stock_available
  int OutOfStock = 2;                        // 0 deny, 1 allow, 2 the shop's PS_ORDER_OUT_OF_STOCK
  std::string AvailableDate;                 // "2026-07-01", "" when none
  std::string AvailableNow, AvailableLater;  // product_lang, in the language asked for
  bool HasCombinations = false;
};

// Who is looking. Currency 0 is the shop's default. Group 0 derives the group the shop
// would use: the unidentified group without a customer, the guest group for a guest
// (Customer set, not SignedIn), the customer group for a signed-in customer; pass the
// customer's default group when it is known.
struct Buyer {
  std::int64_t Shop = 0;
  std::int64_t Currency = 0;
  std::int64_t Country = 0;
  std::int64_t State = 0;
  std::string Zip;
  std::int64_t Group = 0;
  std::int64_t Customer = 0;
  bool SignedIn = false;
  std::int64_t Language = 0;  // formatting
  std::int64_t Now = 0;       // LocalMinute(shop.TimeZone, ...): the specific price windows
};

enum class TaxLabel { None, Included, Excluded, NoTax };
enum class ReductionKind { None, Percentage, Amount };

struct DisplayPrice {
  // False when the shop shows no price here (catalogue mode, a group that sees no prices,
  // a product whose price is hidden): the page must show none; the other fields are empty.
  bool Visible = true;
  Decimal Amount;    // what the page shows, in the visitor's currency
  std::string Text;  // "€17.88"
  bool TaxIncluded = true;
  // Included/Excluded for a buyer's country that shows the label, NoTax when the shop
  // has no tax at all, as the theme's price block words it.
  TaxLabel Tax = TaxLabel::None;
  std::string Label;  // "Tax included", "Tax excluded", "No tax" or ""
  // Set when a specific price reduces the price.
  ReductionKind Reduction = ReductionKind::None;
  Decimal Regular;                   // before the reduction
  std::string RegularText;           // "€19.87"
  std::string ReductionText;         // "-10%" or "-€2.00"
  std::int64_t SpecificPriceID = 0;  // the specific price that applied, 0 for none
};

// One row of the shop's volume discounts table (SpecificPriceFormatter): from how many
// units, the unit discount ("10%", "€2.00") or, with PS_DISPLAY_DISCOUNT_PRICE, the unit
// price, and what the shopper saves buying that many.
struct QuantityDiscount {
  std::int64_t Quantity = 0;
  bool Percentage = false;
  std::string RealValue;  // the row's data-discount: the percent, or the amount off
  std::string Discount;
  std::string Save;
};

// The group the shop prices a buyer with (see Buyer).
std::int64_t EffectiveGroup(const ShopPricing& shop, const Buyer& buyer);

// The displayed price. Fails only when the buyer's currency or language has no format.
Result<DisplayPrice> Price(const ShopPricing& shop, const ProductPricing& product,
                           const Buyer& buyer);

// The volume discounts the product's page lists for the buyer, as the shop reads them
// (SpecificPrice::getQuantityDiscounts: the buyer's rows from more than one unit, the
// product's and its shown combination's, one per quantity and combination, by quantity)
// and words them. Empty when the shop uses no specific prices or hides the price.
Result<std::vector<QuantityDiscount>> QuantityDiscounts(const ShopPricing& shop,
                                                        const ProductPricing& product,
                                                        const Buyer& buyer);

// The eco-tax the shown price includes ("€0.60": with its tax when the price has tax, in
// the buyer's currency), as the theme's "Including %amount% for ecotax"; "" for none.
std::string EcotaxText(const ShopPricing& shop, const ProductPricing& product, const Buyer& buyer,
                       const DisplayPrice& shown);

// What a pack's items cost bought one by one (Pack::noPackPrice: each item's price for
// the buyer, in its combination, times how many the pack holds, summed as PS_ROUND_TYPE
// rounds), formatted, when the pack costs less: the theme's "Instead of %price%". ""
// otherwise.
std::string NoPackPriceText(const ShopPricing& shop, const ProductPricing& pack,
                            const std::vector<std::pair<ProductPricing, std::int64_t>>& items,
                            const Buyer& buyer);

// The unit price the page shows beside the price ("€1.55"; the caller adds the unity),
// from the product's unit price base and the ratio of its price to it, applied to the
// displayed price `shown` (Product::computeUnitPriceRatio); "" without a base.
std::string UnitPriceText(const ShopPricing& shop, const ProductPricing& product,
                          const Buyer& buyer, const DisplayPrice& shown);

// The product rule's "{price}" as the shop's links write it: Product::getPriceStatic(id,
// false, null, 6) for the buyer (tax excluded, the specific price and the group
// reduction applied, the default combination, the buyer's currency, 6 decimals, shown or
// not) printed as PHP prints a float ("19.12", "1.0E-5"). "" for a zero price, which the
// shop's link leaves out, and for a currency the shop does not have.
std::string LinkPrice(const ShopPricing& shop, const ProductPricing& product, const Buyer& buyer);

// A decimal as PHP 8 prints a float (the "precision" setting's 14 significant digits,
// exponent form below 1e-4 and from 1e14).
std::string PHPFloatText(Decimal v);

}  // namespace storefront::prestashop::pricing
