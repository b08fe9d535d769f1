#include "prestashop/pricing/offer.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/hex.hpp"

namespace storefront::prestashop::pricing {
namespace {

// Keeps the date part of a date or datetime text, so "2026-07-01 00:00:00" becomes "2026-07-01";
// the database's zero date counts as no date.
std::string DateOf(std::string s) {
  if (s.empty() || s.starts_with("0000")) return {};
  return s.substr(0, 10);
}

// The group type decides first; the colour flag counts only when the type is empty, so a "radio"
// group flagged as colour stays Radio.
AttributeGroup::Kind KindOf(std::string_view type, bool color) {
  if (type == "color" || (type.empty() && color)) return AttributeGroup::Kind::Color;
  if (type == "radio") return AttributeGroup::Kind::Radio;
  return AttributeGroup::Kind::Select;
}

}  // namespace

// The pointer refers into Items and lasts until that vector changes; null when the id is absent.
const Combination* Combinations::Find(std::int64_t id) const {
  const auto it =
      std::find_if(Items.begin(), Items.end(), [id](const Combination& c) { return c.ID == id; });
  return it == Items.end() ? nullptr : &*it;
}

const Combination* Combinations::ByAttributes(const std::vector<std::int64_t>& values) const {
  const auto first = [&](const std::vector<std::int64_t>& set) -> const Combination* {
    // A value asked twice never matches, as the shop counts the rows that match.
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (std::find(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(i), set[i]) !=
          set.begin() + static_cast<std::ptrdiff_t>(i))
        return nullptr;
    }
    for (const Combination& c : Items) {
      const bool all = std::all_of(set.begin(), set.end(), [&](std::int64_t v) {
        return std::find(c.Attributes.begin(), c.Attributes.end(), v) != c.Attributes.end();
      });
      if (all) return &c;
    }
    return nullptr;
  };
  if (values.empty()) return nullptr;
  if (const Combination* c = first(values)) return c;
  // Then the values of the product's groups in the groups' order (values of no group of
  // the product are left out), the last one dropped at each try, down to one.
  std::vector<std::pair<std::size_t, std::int64_t>> ordered;
  for (const std::int64_t v : values) {
    for (std::size_t g = 0; g < Groups.size(); ++g) {
      const auto& vs = Groups[g].Values;
      if (std::any_of(vs.begin(), vs.end(), [v](const AttributeValue& a) { return a.ID == v; })) {
        ordered.emplace_back(g, v);
        break;
      }
    }
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::int64_t> set;
  for (const auto& [g, v] : ordered) set.push_back(v);
  while (set.size() > 1) {
    set.pop_back();
    if (const Combination* c = first(set)) return c;
  }
  return nullptr;
}

ProductPricing ForCombination(const ProductPricing& product, const Combination& c) {
  ProductPricing p = product;
  p.DefaultCombination = c.ID;
  p.CombinationImpact = c.Impact;
  p.UnitImpact = c.UnitImpact;
  p.CombinationEcotax = c.Ecotax;
  p.MinimalQuantity = std::max<std::int64_t>(1, c.MinimalQuantity);
  p.Quantity = c.Quantity;
  p.AvailableDate = c.AvailableDate;
  return p;
}

Availability Availabilities(const ShopPricing& shop, const ProductPricing& product,
                            std::int64_t language, bool priceVisible, std::string_view today,
                            std::int64_t wanted) {
  Availability a;
  const bool forSale = product.AvailableForOrder && !shop.CatalogMode && priceVisible;
  if (!forSale) {
    a.State = product.Quantity > 0 || !shop.StockManagement ? StockState::InStock
                                                            : StockState::OutOfStock;
    return a;
  }
  const auto labels = shop.Labels.find(language);
  const ShopPricing::StockLabels none;
  const ShopPricing::StockLabels& l = labels == shop.Labels.end() ? none : labels->second;
  const bool allow = !shop.StockManagement || product.OutOfStock == 1 ||
                     (product.OutOfStock != 0 && product.OutOfStock != 1 && shop.OrderOutOfStock);
  if (!shop.StockManagement || product.Quantity - wanted >= 0) {
    a.State = StockState::InStock;
    a.Text = !product.AvailableNow.empty() ? product.AvailableNow : l.InStock;
    if (!shop.StockManagement) a.Text = product.AvailableNow;
    if (shop.StockManagement && product.Quantity - wanted < shop.LastQuantities) {
      a.LastItems = true;
      a.Text = "Last items in stock";
    }
    a.CanOrder = true;
    return a;
  }
  if (!product.AvailableDate.empty() && product.AvailableDate > today)
    a.AvailableDate = product.AvailableDate;
  if (allow) {
    a.State = StockState::BackOrder;
    a.Text = !product.AvailableLater.empty() ? product.AvailableLater : l.BackOrder;
    a.CanOrder = true;
    return a;
  }
  a.State = StockState::OutOfStock;
  a.Text = l.OutOfStock;
  return a;
}

// The parts are joined without separators in this order, so key "K", customer 7 and hash "h"
// digest "K7h"; another order would give a different token. A digest failure gives an empty
// string.
std::string StaticToken(std::string_view legacyCookieKey, std::int64_t customer,
                        std::string_view passwd) {
  // The shop concatenates the id (empty for no customer), the hash and `false` (empty).
  std::string text(legacyCookieKey);
  if (customer != 0) text += std::to_string(customer);
  text += passwd;
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest, &len) != 1) return {};
  return EncodeHex(digest, len);
}

std::string CombinationsStatement(std::string_view prefix) {
  return fmt::format(
      "SELECT pas.id_product_attribute, pas.price, pas.unit_price_impact, pas.ecotax, "
      "pas.minimal_quantity, pas.available_date, "
      "pas.default_on, (SELECT pa.reference FROM {0}product_attribute pa "
      " WHERE pa.id_product_attribute = pas.id_product_attribute) AS reference, "
      "ag.id_attribute_group, ag.group_type, ag.is_color_group, "
      "agl.public_name, a.id_attribute, a.color, al.name, "
      "(SELECT GROUP_CONCAT(pai.id_image ORDER BY pai.id_image) FROM {0}product_attribute_image "
      " pai WHERE pai.id_product_attribute = pas.id_product_attribute) AS images, "
      "(SELECT sa.quantity FROM {0}stock_available sa WHERE sa.id_product = pas.id_product "
      " AND sa.id_product_attribute = pas.id_product_attribute AND sa.id_shop IN (0, ?) "
      " ORDER BY sa.id_shop DESC LIMIT 1) AS quantity "
      "FROM {0}product_attribute_shop pas "
      "JOIN {0}product_attribute_combination pac ON "
      " pac.id_product_attribute = pas.id_product_attribute "
      "JOIN {0}attribute a ON a.id_attribute = pac.id_attribute "
      "JOIN {0}attribute_group ag ON ag.id_attribute_group = a.id_attribute_group "
      "LEFT JOIN {0}attribute_lang al ON al.id_attribute = a.id_attribute AND al.id_lang = ? "
      "LEFT JOIN {0}attribute_group_lang agl ON agl.id_attribute_group = ag.id_attribute_group "
      " AND agl.id_lang = ? "
      "WHERE pas.id_product = ? AND pas.id_shop = ? "
      "ORDER BY ag.position, ag.id_attribute_group, a.position, a.id_attribute, "
      "pas.id_product_attribute",
      prefix);
}

Task<Result<Combinations>> LoadCombinations(const sql::DB& db, const RequestContext& ctx,
                                            const std::string& prefix, std::int64_t shop,
                                            std::int64_t product, std::int64_t language) {
  const std::string query = CombinationsStatement(prefix);
  sql::Params params;
  params.emplace_back(shop);
  params.emplace_back(language);
  params.emplace_back(language);
  params.emplace_back(product);
  params.emplace_back(shop);
  auto rows = co_await db.Query(ctx, query, std::move(params));
  if (!rows) co_return Fail(Wrap("load combinations", rows.error()));

  Combinations out;
  std::map<std::int64_t, Combination> items;
  for (const sql::Row& r : *rows) {
    const std::int64_t groupID = r.Int64("id_attribute_group");
    if (out.Groups.empty() || out.Groups.back().ID != groupID) {
      out.Groups.push_back(
          AttributeGroup{groupID,
                         r.Text("public_name"),
                         KindOf(r.Text("group_type"), r.Int64("is_color_group") != 0),
                         {}});
    }
    AttributeGroup& g = out.Groups.back();
    const std::int64_t valueID = r.Int64("id_attribute");
    if (g.Values.empty() || g.Values.back().ID != valueID) {
      g.Values.push_back(
          AttributeValue{valueID, r.Text("name"),
                         g.Type == AttributeGroup::Kind::Color ? r.Text("color") : std::string()});
    }
    const std::int64_t id = r.Int64("id_product_attribute");
    Combination& c = items[id];
    if (c.ID == 0) {
      c.ID = id;
      c.Impact = Decimal::Parse(r.Text("price")).value_or(Decimal());
      c.UnitImpact = Decimal::Parse(r.Text("unit_price_impact")).value_or(Decimal());
      c.Reference = r.Text("reference");
      c.Ecotax = Decimal::Parse(r.Text("ecotax")).value_or(Decimal());
      c.MinimalQuantity = std::max<std::int64_t>(1, r.Int64("minimal_quantity"));
      c.Quantity = r.Int64("quantity");
      c.AvailableDate = DateOf(r.Text("available_date"));
      c.Default = r.Int64("default_on") != 0;
      const std::string imageList = r.Text("images");
      std::string_view images = imageList;
      while (!images.empty()) {
        const std::size_t comma = images.find(',');
        std::int64_t image = 0;
        const std::string_view item = images.substr(0, comma);
        std::from_chars(item.data(), item.data() + item.size(), image);
        if (image > 0) c.Images.push_back(image);
        images = comma == std::string_view::npos ? std::string_view{} : images.substr(comma + 1);
      }
    }
    c.Attributes.push_back(valueID);
  }
  out.Items.reserve(items.size());
  for (auto& [id, c] : items) out.Items.push_back(std::move(c));
  co_return out;
}

}  // namespace storefront::prestashop::pricing
