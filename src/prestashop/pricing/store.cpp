#include "prestashop/pricing/store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/task.hpp"
#include "prestashop/model/tags.hpp"
#include "prestashop/pricing/offer.hpp"

namespace storefront::prestashop::pricing {
namespace {

namespace asio = boost::asio;

// Text that does not parse becomes a default Decimal instead of an error, so one unreadable value
// does not fail the whole load.
Decimal Dec(const sql::Row& row, std::string_view column) {
  return Decimal::Parse(row.Text(column)).value_or(Decimal());
}

// "2026-05-01 08:30:00" as 20260501083000; the zero date (an open end) as 0.
std::int64_t DateTime(std::string_view s) {
  // Only the digits count, so the separators may vary. With the year first and fixed widths,
  // comparing two results as numbers compares the times; a date without its time part would give 8
  // digits instead of 14 and break that order. Empty text also gives 0.
  std::int64_t v = 0;
  for (char c : s)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return v;
}

// "2026-07-01" kept, the zero date (none) as "".
std::string Date(std::string s) {
  // Ten characters are the date part, so "2026-07-01 00:00:00" is cut to "2026-07-01". A year of
  // 0000 is enough to count as no date.
  if (s.empty() || s.starts_with("0000")) return {};
  return s.substr(0, 10);
}

// Keeps the order of the fields, which is what the list is for. Empty text gives an empty list,
// "a;;b" gives an empty middle entry, and "a;" gives just "a" because the loop ends once nothing
// is left after the semicolon.
std::vector<std::string> SplitPriorities(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t semi = s.find(';');
    out.emplace_back(s.substr(0, semi));
    if (semi == std::string_view::npos) break;
    s.remove_prefix(semi + 1);
  }
  return out;
}

// Reads the shop's configuration values into the snapshot, with the shop's defaults for
// what is not set.
void ApplySettings(ShopPricing& shop, const configuration::Values& config) {
  auto get = [&](const char* name, std::string_view fallback) {
    return config.Text(name, fallback);
  };
  auto flag = [&](const char* name, bool fallback) { return config.Flag(name, fallback); };
  auto number = [&](const char* name, std::int64_t fallback) {
    const std::string v = get(name, "");
    return v.empty() ? fallback : std::strtoll(v.c_str(), nullptr, 10);
  };
  shop.TaxEnabled = flag("PS_TAX", true);
  shop.SpecificPricesActive = flag("PS_SPECIFIC_PRICE_FEATURE_ACTIVE", true);
  shop.GroupsActive = flag("PS_GROUP_FEATURE_ACTIVE", true);
  shop.CombinationsActive = flag("PS_COMBINATION_FEATURE_ACTIVE", true);
  shop.CatalogMode = flag("PS_CATALOG_MODE", false);
  const std::int64_t mode = number("PS_PRICE_ROUND_MODE", 2);
  shop.Rounding = mode >= 0 && mode <= 5 ? RoundMode(mode) : RoundMode::HalfUp;
  shop.DefaultCurrency = number("PS_CURRENCY_DEFAULT", 1);
  shop.UnidentifiedGroup = number("PS_UNIDENTIFIED_GROUP", 1);
  shop.GuestGroup = number("PS_GUEST_GROUP", 2);
  shop.CustomerGroup = number("PS_CUSTOMER_GROUP", 3);
  shop.Priorities = SplitPriorities(
      get("PS_SPECIFIC_PRICE_PRIORITIES", "id_shop;id_currency;id_country;id_group"));
  shop.TimeZone = get("PS_TIMEZONE", "UTC");
  // The shop reads a missing setting as off.
  shop.StockManagement = flag("PS_STOCK_MANAGEMENT", false);
  shop.OrderOutOfStock = flag("PS_ORDER_OUT_OF_STOCK", false);
  shop.NewProductDays = number("PS_NB_DAYS_NEW_PRODUCT", 20);
  shop.ShowOutOfStockFlag = flag("PS_SHOW_LABEL_OOS_LISTING_PAGES", true);
  shop.LastQuantities = number("PS_LAST_QTIES", 3);
  shop.DisplayQuantities = flag("PS_DISPLAY_QTIES", true);
  shop.DefaultCountry = number("PS_COUNTRY_DEFAULT", 0);
  shop.TaxByInvoiceAddress =
      get("PS_TAX_ADDRESS_TYPE", "id_address_delivery") == "id_address_invoice";
  shop.Rewriting = flag("PS_REWRITING_SETTINGS", false);
  shop.DisplayDiscountPrice = flag("PS_DISPLAY_DISCOUNT_PRICE", false);
  shop.EcotaxTaxRulesGroup = number("PS_ECOTAX_TAX_RULES_GROUP_ID", 0);
  shop.RoundType = static_cast<int>(number("PS_ROUND_TYPE", 1));
}

// "?,?,?": one placeholder per product.
std::string Marks(std::size_t n) {
  // Zero products give an empty string, and "IN ()" is not valid MySQL, so callers have to stop
  // before building a statement for an empty list.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// "5:0.2500,6:0.1000" (group:fraction pairs) as pairs.
std::vector<std::pair<std::int64_t, Decimal>> ParseGroupReductions(std::string_view rest) {
  // Pairs keep the order of the text, and repeated groups are not merged. Empty text, for a
  // product without reductions, gives an empty list.
  std::vector<std::pair<std::int64_t, Decimal>> out;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t colon = item.find(':');
    // An item without a colon is skipped and the rest of the list is still read.
    if (colon != std::string_view::npos) {
      // Copied into a string because strtoll needs a terminating null, which a view into the
      // middle of the list does not have.
      const std::string group(item.substr(0, colon));
      out.emplace_back(std::strtoll(group.c_str(), nullptr, 10),
                       Decimal::Parse(item.substr(colon + 1)).value_or(Decimal()));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

Task<Result<std::shared_ptr<const ShopPricing>>> LoadShopPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shopID,
    const configuration::Values& config) {
  auto shop = std::make_shared<ShopPricing>();
  shop->Shop = shopID;
  ApplySettings(*shop, config);

  const std::string rulesQuery = fmt::format(
      "SELECT tr.id_tax_rule, tr.id_tax_rules_group, tr.id_country, tr.id_state, "
      "tr.zipcode_from, tr.zipcode_to, tr.behavior, COALESCE(t.rate, 0) AS rate "
      "FROM {0}tax_rule tr JOIN {0}tax_rules_group trg ON "
      "trg.id_tax_rules_group = tr.id_tax_rules_group AND trg.active = 1 "
      "LEFT JOIN {0}tax t ON t.id_tax = tr.id_tax",
      prefix);
  auto rules = co_await db.Query(ctx, rulesQuery);
  if (!rules) co_return Fail(Wrap("load pricing: tax rules", rules.error()));
  for (const sql::Row& r : *rules) {
    shop->TaxRules[r.Int64("id_tax_rules_group")].push_back(TaxRule{
        r.Int64("id_tax_rule"), r.Int64("id_country"), r.Int64("id_state"), r.Text("zipcode_from"),
        r.Text("zipcode_to"), int(r.Int64("behavior")), Dec(r, "rate")});
  }

  const std::string labelCountries =
      fmt::format("SELECT id_country FROM {}country WHERE display_tax_label = 1", prefix);
  auto countries = co_await db.Query(ctx, labelCountries);
  if (!countries) co_return Fail(Wrap("load pricing: countries", countries.error()));
  for (const sql::Row& r : *countries) shop->TaxLabelCountries.insert(r.Int64("id_country"));

  const std::string groupsQuery = fmt::format(
      "SELECT id_group, reduction, price_display_method, show_prices FROM `{}group`", prefix);
  auto groups = co_await db.Query(ctx, groupsQuery);
  if (!groups) co_return Fail(Wrap("load pricing: groups", groups.error()));
  for (const sql::Row& r : *groups)
    shop->Groups[r.Int64("id_group")] = Group{
        Dec(r, "reduction"), r.Int64("price_display_method") == 1, r.Int64("show_prices") != 0};

  const std::string currenciesQuery = fmt::format(
      "SELECT c.id_currency, c.iso_code, c.`precision`, "
      "COALESCE(cs.conversion_rate, c.conversion_rate) AS rate "
      "FROM {0}currency c LEFT JOIN {0}currency_shop cs ON "
      "cs.id_currency = c.id_currency AND cs.id_shop = ? "
      "WHERE c.deleted = 0 AND c.active = 1",
      prefix);
  sql::Params currenciesParams;
  currenciesParams.emplace_back(shopID);
  auto currencies = co_await db.Query(ctx, currenciesQuery, std::move(currenciesParams));
  if (!currencies) co_return Fail(Wrap("load pricing: currencies", currencies.error()));
  for (const sql::Row& r : *currencies) {
    shop->Currencies[r.Int64("id_currency")] = Currency{r.Int64("id_currency"), r.Text("iso_code"),
                                                        int(r.Int64("precision")), Dec(r, "rate")};
  }

  // Every language with each currency's row in it; a language without a row for a
  // currency shows CLDR's symbol and pattern for it.
  const std::string formatsQuery = fmt::format(
      "SELECT l.id_lang, l.locale, c.id_currency, cl.symbol, cl.pattern "
      "FROM {0}lang l CROSS JOIN {0}currency c LEFT JOIN {0}currency_lang cl ON "
      "cl.id_currency = c.id_currency AND cl.id_lang = l.id_lang "
      "WHERE c.deleted = 0 AND c.active = 1",
      prefix);
  auto formats = co_await db.Query(ctx, formatsQuery);
  if (!formats) co_return Fail(Wrap("load pricing: currency formats", formats.error()));
  for (const sql::Row& r : *formats) {
    const std::int64_t lang = r.Int64("id_lang"), currency = r.Int64("id_currency");
    const auto cur = shop->Currencies.find(currency);
    if (cur == shop->Currencies.end()) continue;
    const std::string locale = r.Text("locale");
    auto money = MoneyFormat::New(locale, cur->second.Iso, r.Text("symbol"), r.Text("pattern"),
                                  cur->second.Precision);
    if (!money) {
      co_return Fail(WrapText(fmt::format("load pricing: format {} in {}", cur->second.Iso, locale),
                              money.error()));
    }
    shop->Money[{currency, lang}] = *money;
    if (!shop->Numbers.contains(lang)) {
      auto numbers = NumberFormat::New(locale);
      if (!numbers) co_return Fail(Wrap("load pricing: number format", numbers.error()));
      shop->Numbers[lang] = *numbers;
    }
  }

  // The availability labels, in every language.
  for (const auto& [name, text] :
       {std::pair{"PS_LABEL_IN_STOCK_PRODUCTS", &ShopPricing::StockLabels::InStock},
        std::pair{"PS_LABEL_OOS_PRODUCTS_BOA", &ShopPricing::StockLabels::BackOrder},
        std::pair{"PS_LABEL_OOS_PRODUCTS_BOD", &ShopPricing::StockLabels::OutOfStock}}) {
    for (auto& [lang, value] : config.Langs(name)) shop->Labels[lang].*text = std::move(value);
  }

  const std::string cartQuery = fmt::format(
      "SELECT ml.id_lang, ml.url_rewrite FROM {0}meta m JOIN {0}meta_lang ml ON "
      "ml.id_meta = m.id_meta AND ml.id_shop = ? WHERE m.page = 'cart'",
      prefix);
  sql::Params cartParams;
  cartParams.emplace_back(shopID);
  auto carts = co_await db.Query(ctx, cartQuery, std::move(cartParams));
  if (!carts) co_return Fail(Wrap("load pricing: cart page", carts.error()));
  for (const sql::Row& r : *carts) shop->CartPaths[r.Int64("id_lang")] = r.Text("url_rewrite");
  co_return std::shared_ptr<const ShopPricing>(std::move(shop));
}

std::string ProductsPricingStatement(std::string_view prefix, std::size_t products) {
  // The default combination is the shop's default_on row, else the product's first one;
  // its stock stands for the product's, the product-level row gives the policy.
  return fmt::format(
      "SELECT ps.id_product, ps.price, ps.id_tax_rules_group, ps.available_for_order, "
      "ps.show_price, ps.online_only, ps.on_sale, ps.minimal_quantity, ps.available_date, "
      "ps.unit_price, pas.unit_price_impact, ps.ecotax, pas.ecotax AS combination_ecotax, "
      "p.date_add, EXISTS(SELECT 1 FROM {0}pack pk WHERE pk.id_product_pack = ps.id_product) "
      " AS is_pack, "
      "pas.id_product_attribute, pas.price AS impact, "
      "pas.minimal_quantity AS combination_minimal, pas.available_date AS combination_date, "
      "pl.available_now, pl.available_later, "
      "(SELECT priority FROM {0}specific_price_priority spp "
      " WHERE spp.id_product = ps.id_product) AS priority, "
      "(SELECT GROUP_CONCAT(CONCAT(gr.id_group, ':', gr.reduction)) "
      " FROM {0}product_group_reduction_cache gr "
      " WHERE gr.id_product = ps.id_product) AS group_reductions, "
      "(SELECT sa.quantity FROM {0}stock_available sa WHERE sa.id_product = ps.id_product AND "
      " sa.id_product_attribute = COALESCE(pas.id_product_attribute, 0) AND "
      " sa.id_shop IN (0, ps.id_shop) ORDER BY sa.id_shop DESC LIMIT 1) AS quantity, "
      "(SELECT sa.quantity FROM {0}stock_available sa WHERE sa.id_product = ps.id_product "
      " AND sa.id_product_attribute = 0 AND sa.id_shop IN (0, ps.id_shop) "
      " ORDER BY sa.id_shop DESC LIMIT 1) AS total_quantity, "
      "(SELECT sa.out_of_stock FROM {0}stock_available sa WHERE sa.id_product = ps.id_product "
      " AND sa.id_product_attribute = 0 AND sa.id_shop IN (0, ps.id_shop) "
      " ORDER BY sa.id_shop DESC LIMIT 1) AS out_of_stock "
      "FROM {0}product_shop ps LEFT JOIN {0}product p ON p.id_product = ps.id_product "
      "LEFT JOIN {0}product_attribute_shop pas ON pas.id_shop = ps.id_shop AND "
      " pas.id_product_attribute = (SELECT d.id_product_attribute "
      "  FROM {0}product_attribute_shop d WHERE d.id_product = ps.id_product AND "
      "  d.id_shop = ps.id_shop ORDER BY d.default_on DESC, d.id_product_attribute LIMIT 1) "
      "LEFT JOIN {0}product_lang pl ON pl.id_product = ps.id_product AND "
      " pl.id_shop = ps.id_shop AND pl.id_lang = ? "
      "WHERE ps.id_product IN ({1}) AND ps.id_shop = ?",
      prefix, Marks(products));
}

std::string SpecificPricesStatement(std::string_view prefix, std::size_t products) {
  return fmt::format(
      "SELECT id_specific_price, id_specific_price_rule, id_product, id_shop, "
      "id_currency, id_country, id_group, id_customer, id_product_attribute, price, "
      "from_quantity, reduction, reduction_tax, reduction_type, `from`, `to` "
      "FROM {}specific_price WHERE id_product IN (0,{}) AND id_shop IN (0, ?) "
      "AND id_cart = 0",
      prefix, Marks(products));
}

// A batch of one. An empty optional means the product has no row in this shop, which is not an
// error.
Task<Result<std::optional<ProductPricing>>> LoadProductPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    std::int64_t productID, std::int64_t language) {
  const std::vector<std::int64_t> ids{productID};
  auto all = co_await LoadProductsPricing(db, ctx, prefix, shop, ids, language);
  if (!all) co_return Fail(all.error());
  const auto it = all->find(productID);
  if (it == all->end()) co_return std::nullopt;
  co_return std::move(it->second);
}

Task<Result<std::map<std::int64_t, ProductPricing>>> LoadProductsPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    const std::vector<std::int64_t>& products, std::int64_t language) {
  std::map<std::int64_t, ProductPricing> out;
  if (products.empty()) co_return out;
  const std::string productQuery = ProductsPricingStatement(prefix, products.size());
  sql::Params productParams;
  productParams.emplace_back(language);
  for (std::int64_t id : products) productParams.emplace_back(id);
  productParams.emplace_back(shop);
  auto rows = co_await db.Query(ctx, productQuery, std::move(productParams));
  if (!rows) co_return Fail(Wrap("load product pricing", rows.error()));
  if (rows->empty()) co_return out;

  for (const sql::Row& r : *rows) {
    ProductPricing p;
    p.Product = r.Int64("id_product");
    p.BasePrice = Dec(r, "price");
    p.TaxRulesGroup = r.Int64("id_tax_rules_group");
    p.AvailableForOrder = r.Int64("available_for_order") != 0;
    p.ShowPrice = p.AvailableForOrder || r.Int64("show_price") != 0;
    p.OnlineOnly = r.Int64("online_only") != 0;
    p.OnSale = r.Int64("on_sale") != 0;
    p.IsPack = r.Int64("is_pack") != 0;
    p.DateAdd = Date(r.Text("date_add"));
    p.TotalQuantity = r.Int64("total_quantity");
    p.DefaultCombination = r.Int64("id_product_attribute");
    p.HasCombinations = p.DefaultCombination != 0;
    p.CombinationImpact = Dec(r, "impact");
    p.UnitPrice = Dec(r, "unit_price");
    p.UnitImpact = Dec(r, "unit_price_impact");
    p.Ecotax = Dec(r, "ecotax");
    p.CombinationEcotax = Dec(r, "combination_ecotax");
    p.MinimalQuantity = std::max<std::int64_t>(
        1, r.Int64(p.HasCombinations ? "combination_minimal" : "minimal_quantity"));
    p.AvailableDate = Date(r.Text(p.HasCombinations ? "combination_date" : "available_date"));
    p.AvailableNow = r.Text("available_now");
    p.AvailableLater = r.Text("available_later");
    p.Quantity = r.Int64("quantity");
    // A product without a stock row is what the shop reads as 0 items, orders denied.
    p.OutOfStock = r.Text("out_of_stock").empty() ? 0 : int(r.Int64("out_of_stock"));
    if (const std::string pr = r.Text("priority"); !pr.empty()) p.Priorities = SplitPriorities(pr);
    p.GroupReductions = ParseGroupReductions(r.Text("group_reductions"));
    out.emplace(p.Product, std::move(p));
  }

  const std::string specificQuery = SpecificPricesStatement(prefix, products.size());
  sql::Params specificParams;
  for (std::int64_t id : products) specificParams.emplace_back(id);
  specificParams.emplace_back(shop);
  auto specific = co_await db.Query(ctx, specificQuery, std::move(specificParams));
  if (!specific) co_return Fail(Wrap("load product pricing: specific prices", specific.error()));
  for (const sql::Row& s : *specific) {
    const SpecificPrice sp{
        .ID = s.Int64("id_specific_price"),
        .Rule = s.Int64("id_specific_price_rule"),
        .Product = s.Int64("id_product"),
        .Shop = s.Int64("id_shop"),
        .Currency = s.Int64("id_currency"),
        .Country = s.Int64("id_country"),
        .Group = s.Int64("id_group"),
        .Customer = s.Int64("id_customer"),
        .Combination = s.Int64("id_product_attribute"),
        .Price = Dec(s, "price"),
        .FromQuantity = int(s.Int64("from_quantity")),
        .Reduction = Dec(s, "reduction"),
        .Percentage = s.Text("reduction_type") == "percentage",
        .ReductionTaxIncluded = s.Int64("reduction_tax") != 0,
        .From = DateTime(s.Text("from")),
        .To = DateTime(s.Text("to")),
    };
    // A catalogue-wide row belongs to every product asked for.
    if (sp.Product != 0) {
      if (auto it = out.find(sp.Product); it != out.end()) it->second.SpecificPrices.push_back(sp);
      continue;
    }
    for (auto& [id, p] : out) p.SpecificPrices.push_back(sp);
  }
  co_return out;
}

namespace {

using PricingCache = cache::Cache<std::optional<ProductPricing>>;
using CombinationsCache = cache::Cache<Combinations>;

// Counts the heap memory a string owns beyond its own object, which callers count with the struct
// or vector holding it. Capacity is used rather than length because that is what was allocated,
// plus one byte for the terminator: a capacity of 30 counts as 31.
std::size_t TextBytes(const std::string& s) {
  // Short texts live inside the string object itself.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

// The kept row as the pages read it: null for a product without a row in the shop.
std::shared_ptr<const ProductPricing> Present(
    std::shared_ptr<const std::optional<ProductPricing>> v) {
  // Covers both a missing pointer and a kept entry that records the product's absence.
  if (!v || !*v) return nullptr;
  const ProductPricing* p = &**v;
  // The aliasing constructor points at the ProductPricing inside the kept optional while sharing
  // ownership of the whole object. Nothing is copied, and the row outlives its removal from the
  // cache for as long as a page holds it. The address is taken beforehand because v is moved away
  // here.
  return std::shared_ptr<const ProductPricing>(std::move(v), p);
}

// The loads, built outside the coroutines: g++ 12 mishandles a lambda's init-captures of
// a coroutine's parameters. They hold the database, not the store: a load may outlive
// the reader that started it.
CombinationsCache::Loader CombinationsLoader(std::shared_ptr<sql::DB> db, std::string prefix,
                                             std::int64_t shop, std::int64_t product,
                                             std::int64_t language) {
  // The lambda is itself a coroutine, and its captures live in the closure object, not in the
  // coroutine frame. Whoever calls the loader must keep it alive until the task has finished.
  return [db = std::move(db), prefix = std::move(prefix), shop, product,
          language](const RequestContext& c) -> Task<Result<Combinations>> {
    co_return co_await LoadCombinations(*db, c, prefix, shop, product, language);
  };
}

}  // namespace

// Only stores its arguments; Refresh does the reading of shop settings. shop_ is the shop Refresh
// loads, while the product methods take theirs as an argument.
Store::Store(std::shared_ptr<sql::DB> db, std::string prefix, std::int64_t shop)
    : db_(std::move(db)), prefix_(std::move(prefix)), shop_(shop) {}

// The language is part of the key because the kept row holds texts in that language.
// WritePricingKey produces the same text by hand, so a change to the parts or their order has to
// be made in both.
std::string Store::PricingKey(std::int64_t shop, std::int64_t product, std::int64_t language) {
  return cache::KeyBuilder("pricing").Add(shop).Add(language).Add(product).Take();
}

namespace {

// PricingKey's text written over `out`, whose buffer a page's cards reuse.
void WritePricingKey(std::string& out, std::int64_t shop, std::int64_t product,
                     std::int64_t language) {
  // Shop 1, language 2 and product 45 give "pricing|i1|i2|i45". Products looks up with this text
  // but stores under PricingKey, so any difference would turn each lookup into a miss. Clearing
  // keeps the buffer's capacity, which saves an allocation per card.
  out.clear();
  fmt::format_to(std::back_inserter(out), "pricing|i{}|i{}|i{}", shop, language, product);
}

}  // namespace

// Its own leading word keeps these entries apart from the pricing ones for the same shop, language
// and product.
std::string Store::CombinationsKey(std::int64_t shop, std::int64_t product, std::int64_t language) {
  return cache::KeyBuilder("combinations").Add(shop).Add(language).Add(product).Take();
}

std::size_t Store::PricingBytes(const std::optional<ProductPricing>& p) {
  std::size_t n = sizeof(p);
  if (!p) return n;
  n += TextBytes(p->AvailableDate) + TextBytes(p->AvailableNow) + TextBytes(p->AvailableLater) +
       TextBytes(p->DateAdd);
  n += p->Priorities.capacity() * sizeof(std::string);
  for (const std::string& s : p->Priorities) n += TextBytes(s);
  n += p->GroupReductions.capacity() * sizeof(p->GroupReductions[0]);
  n += p->SpecificPrices.capacity() * sizeof(SpecificPrice);
  return n;
}

std::size_t Store::CombinationsBytes(const Combinations& c) {
  std::size_t n = sizeof(c) + c.Groups.capacity() * sizeof(AttributeGroup) +
                  c.Items.capacity() * sizeof(Combination);
  for (const AttributeGroup& g : c.Groups) {
    n += TextBytes(g.Name) + g.Values.capacity() * sizeof(AttributeValue);
    for (const AttributeValue& v : g.Values) n += TextBytes(v.Name) + TextBytes(v.Color);
  }
  for (const Combination& item : c.Items) {
    n += TextBytes(item.AvailableDate) +
         (item.Attributes.capacity() + item.Images.capacity()) * sizeof(std::int64_t);
  }
  return n;
}

Task<Result<std::shared_ptr<const ProductPricing>>> Store::Product(const RequestContext& ctx,
                                                                   std::int64_t shop,
                                                                   std::int64_t product,
                                                                   std::int64_t language) const {
  // The array lives in this coroutine's frame, so the span handed to Products stays valid across
  // the await. The result has one entry per id, which makes front() valid below; that entry is
  // null for a product without a row in the shop.
  const std::int64_t ids[] = {product};
  auto got = co_await Products(ctx, shop, ids, language);
  if (!got) co_return Fail(got.error());
  co_return std::move(got->front());
}

Task<Result<std::vector<std::shared_ptr<const ProductPricing>>>> Store::Products(
    const RequestContext& ctx, std::int64_t shop, std::span<const std::int64_t> products,
    std::int64_t language) const {
  std::vector<std::shared_ptr<const ProductPricing>> out(products.size());
  std::vector<std::size_t> missing;  // positions in `products`
  std::vector<std::int64_t> ids;     // their products, each once
  std::string key;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (pricing_) {
      WritePricingKey(key, shop, products[i], language);
      if (auto kept = pricing_->Fresh(key)) {
        out[i] = Present(std::move(kept));
        continue;
      }
    }
    missing.push_back(i);
    if (std::find(ids.begin(), ids.end(), products[i]) == ids.end()) ids.push_back(products[i]);
  }
  if (ids.empty()) co_return out;

  std::map<std::int64_t, std::shared_ptr<const ProductPricing>> read;
  if (!pricing_) {
    auto rows = co_await LoadProductsPricing(*db_, ctx, prefix_, shop, ids, language);
    if (!rows) co_return Fail(rows.error());
    for (auto& [id, p] : *rows) read[id] = std::make_shared<const ProductPricing>(std::move(p));
  } else {
    // One read for the page's misses, each row then kept under its own key, stamped
    // before the read. Handing the rows out through the cache's loads key by key would
    // cost a trip through the event loop per product, and a page of 48 cards behind a
    // busy loop waited tens of milliseconds for them.
    pricing_->CountLoads(ids.size());
    const cache::Stamp readAt = pricing_->Now();  // the cache's time
    auto rows = co_await LoadProductsPricing(*db_, ctx, prefix_, shop, ids, language);
    if (!rows) {
      // The last rows, while they went stale less than the cache allows after an error.
      for (const std::int64_t id : ids) {
        auto kept = pricing_->StaleAfterError(ctx, PricingKey(shop, id, language));
        if (!kept) co_return Fail(rows.error());
        read[id] = Present(std::move(kept));
      }
      for (const std::size_t i : missing) out[i] = read[products[i]];
      co_return out;
    }
    for (const std::int64_t id : ids) {
      const auto it = rows->find(id);
      auto value = std::make_shared<const std::optional<ProductPricing>>(
          it == rows->end() ? std::nullopt : std::optional<ProductPricing>(std::move(it->second)));
      read[id] = Present(value);
      cache::Tags made = {tags::Product(id)};
      pricing_->Put(PricingKey(shop, id, language), std::move(value), readAt, std::move(made));
    }
  }
  for (const std::size_t i : missing) out[i] = read[products[i]];
  co_return out;
}

Task<Result<std::shared_ptr<const Combinations>>> Store::ProductCombinations(
    const RequestContext& ctx, std::int64_t shop, std::int64_t product,
    std::int64_t language) const {
  if (!combinations_) {
    auto read = co_await LoadCombinations(*db_, ctx, prefix_, shop, product, language);
    if (!read) co_return Fail(read.error());
    co_return std::make_shared<const Combinations>(std::move(*read));
  }
  std::string key = CombinationsKey(shop, product, language);
  if (auto kept = combinations_->Fresh(key)) co_return kept;
  cache::Tags made = {tags::Product(product)};
  auto got = co_await combinations_->Get(ctx, std::move(key),
                                         CombinationsLoader(db_, prefix_, shop, product, language),
                                         std::move(made));
  if (!got) co_return Fail(got.error());
  co_return std::move(*got);
}

}  // namespace storefront::prestashop::pricing
