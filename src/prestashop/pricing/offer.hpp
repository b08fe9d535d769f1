// What selling a product depends on besides its price: its stock and availability as
// the shop words them, its combinations and their attributes, and the static token the
// shop's cart checks. Pure rules over loaded rows, plus their reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "prestashop/pricing/pricing.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::pricing {

// One value of an attribute group ("M", "Red").
struct AttributeValue {
  std::int64_t ID = 0;
  std::string Name;
  std::string Color;  // "#aa0000" for a colour group's swatch, else ""
};

// One attribute group of the product's combinations, values in the shop's order.
struct AttributeGroup {
  std::int64_t ID = 0;
  std::string Name;  // public_name in the page's language
  enum class Kind { Select, Radio, Color } Type = Kind::Select;
  std::vector<AttributeValue> Values;
};

// One combination in the shop.
struct Combination {
  std::int64_t ID = 0;
  Decimal Impact;  // product_attribute_shop.price
  Decimal UnitImpact;     // product_attribute_shop.unit_price_impact
  std::string Reference;  // its own reference, "" for none
  Decimal Ecotax;         // its own eco-tax; zero: the product's
  std::int64_t MinimalQuantity = 1;
  std::int64_t Quantity = 0;  // its stock_available row
  std::string AvailableDate;
  bool Default = false;
  std::vector<std::int64_t> Attributes;  // one value per group, in the groups' order
  std::vector<std::int64_t> Images;      // its images (product_attribute_image), by id
};

struct Combinations {
  std::vector<AttributeGroup> Groups;  // in the shop's group order
  std::vector<Combination> Items;      // by id
  const Combination* Find(std::int64_t id) const;
  // The combination a choice of attribute values names, as the shop finds it for a
  // product page's "group[...]" fields: the first (lowest id) combination holding every
  // value; failing that, the values are taken in their groups' order and the last
  // dropped until one matches. Null when none does (the page then shows its default).
  const Combination* ByAttributes(const std::vector<std::int64_t>& values) const;
};

// The product's pricing as it is for one of its combinations (its impact, stock, minimal
// quantity and date), so one Price computation serves every combination.
ProductPricing ForCombination(const ProductPricing& product, const Combination& c);

enum class StockState { InStock, BackOrder, OutOfStock };

struct Availability {
  StockState State = StockState::InStock;
  std::string Text;  // the product's own text, else the shop's label for the language
  // A future available_date to show while the product waits for stock ("2026-07-01").
  std::string AvailableDate;
  bool CanOrder = false;  // the shop shows its add-to-cart button
  // In stock, but fewer left after the wanted quantity than PS_LAST_QTIES: the shop says
  // "Last items in stock" (Text holds that label, to translate).
  bool LastItems = false;
};

// The shop's availability rules for quantity `wanted`: no stock management sells
// everything; stock above zero is in stock; otherwise the product's out_of_stock policy
// (or the shop's default) allows back orders or denies them. Not available for order,
// catalogue mode or a hidden price never order. `today` is "YYYY-MM-DD" in the shop's zone.
Availability Availabilities(const ShopPricing& shop, const ProductPricing& product,
                            std::int64_t language, bool priceVisible, std::string_view today,
                            std::int64_t wanted = 1);

// Tools::getToken(false) as the shop computes it: md5 of its legacy cookie key, the
// customer's id and stored password hash ("" and "" for a visitor without customer).
std::string StaticToken(std::string_view legacyCookieKey, std::int64_t customer,
                        std::string_view passwd);

// Several products' pricing rows in two statements (the product rows, then their specific
// prices), keyed by product; products without a row in the shop are absent. `language`
// picks the availability texts.
Task<Result<std::map<std::int64_t, ProductPricing>>> LoadProductsPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    const std::vector<std::int64_t>& products, std::int64_t language);

// The product's combinations in the shop with their attributes in the language and
// their stock: one statement. Empty when the product has none.
Task<Result<Combinations>> LoadCombinations(const sql::DB& db, const RequestContext& ctx,
                                            const std::string& prefix, std::int64_t shop,
                                            std::int64_t product, std::int64_t language);

// The per-product statements' texts (their plans are checked on the fixture shop).
std::string ProductsPricingStatement(std::string_view prefix, std::size_t products);
std::string SpecificPricesStatement(std::string_view prefix, std::size_t products);
std::string CombinationsStatement(std::string_view prefix);

}  // namespace storefront::prestashop::pricing
