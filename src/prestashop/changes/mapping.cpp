#include "prestashop/changes/mapping.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"
#include "prestashop/model/tags.hpp"

namespace storefront::prestashop::changes {
namespace {

enum class How {
  Product,        // the product named by `column`
  Listed,         // the product, and its place in its categories' listings
  Category,       // the category named by `column`
  Membership,     // a product's place in a category: both
  Image,          // the image named by `column`
  Combination,    // the combination named by `column`: its product, looked up
  UpdatesDropAll  // rows many kept rows show (a brand's name): new rows touch nothing yet
};

struct Rule {
  std::string_view table;
  How how;
  std::string_view column;
  bool slugs = false;  // its rows hold slugs: lookups by slug go too
};

// The tables the catalogue rows, the price rows and the pages are read from.
constexpr std::array kRules{
    Rule{"product", How::Listed, "id_product"},
    Rule{"product_shop", How::Listed, "id_product"},
    Rule{"product_lang", How::Listed, "id_product", true},
    Rule{"product_sale", How::Listed, "id_product"},
    Rule{"layered_price_index", How::Listed, "id_product"},
    Rule{"category_product", How::Membership, "id_category"},
    Rule{"product_attribute", How::Product, "id_product"},
    Rule{"product_attribute_shop", How::Product, "id_product"},
    Rule{"product_attribute_combination", How::Combination, "id_product_attribute"},
    Rule{"product_attribute_image", How::Combination, "id_product_attribute"},
    Rule{"specific_price", How::Product, "id_product"},
    Rule{"specific_price_priority", How::Product, "id_product"},
    Rule{"stock_available", How::Product, "id_product"},
    Rule{"image", How::Product, "id_product"},
    Rule{"image_shop", How::Product, "id_product"},
    Rule{"image_lang", How::Image, "id_image"},
    Rule{"product_tag", How::Product, "id_product"},
    Rule{"product_group_reduction_cache", How::Product, "id_product"},
    Rule{"feature_product", How::Product, "id_product"},
    Rule{"product_attachment", How::Product, "id_product"},
    Rule{"product_supplier", How::Product, "id_product"},
    Rule{"product_carrier", How::Product, "id_product"},
    Rule{"customization_field", How::Product, "id_product"},
    Rule{"accessory", How::Product, "id_product_1"},
    Rule{"pack", How::Product, "id_product_pack"},
    Rule{"category", How::Category, "id_category"},
    Rule{"category_lang", How::Category, "id_category", true},
    Rule{"category_shop", How::Category, "id_category"},
    Rule{"category_group", How::Category, "id_category"},
    Rule{"manufacturer", How::UpdatesDropAll, ""},
    Rule{"manufacturer_lang", How::UpdatesDropAll, ""},
    Rule{"supplier", How::UpdatesDropAll, ""},
    Rule{"tag", How::UpdatesDropAll, ""},
    Rule{"attribute", How::UpdatesDropAll, ""},
    Rule{"attribute_lang", How::UpdatesDropAll, ""},
    Rule{"attribute_group", How::UpdatesDropAll, ""},
    Rule{"attribute_group_lang", How::UpdatesDropAll, ""},
    Rule{"specific_price_rule", How::UpdatesDropAll, ""},
    Rule{"specific_price_rule_condition", How::UpdatesDropAll, ""},
    Rule{"specific_price_rule_condition_group", How::UpdatesDropAll, ""},
    Rule{"group_reduction", How::UpdatesDropAll, ""},
    Rule{"feature", How::UpdatesDropAll, ""},
    Rule{"feature_lang", How::UpdatesDropAll, ""},
    Rule{"feature_value", How::UpdatesDropAll, ""},
    Rule{"feature_value_lang", How::UpdatesDropAll, ""},
    Rule{"attachment", How::UpdatesDropAll, ""},
    Rule{"attachment_lang", How::UpdatesDropAll, ""},
};

const Rule* ruleOf(std::string_view table) {
  for (const Rule& r : kRules)
    if (r.table == table) return &r;
  return nullptr;
}

// The statements that change a table's shape or empty it.
bool isSchemaChange(std::string_view statement) {
  const std::string_view s = TrimBlank(statement);
  for (const std::string_view verb : {"ALTER", "DROP", "TRUNCATE", "RENAME", "CREATE"}) {
    if (s.size() >= verb.size() && EqualFold(s.substr(0, verb.size()), verb)) return true;
  }
  return false;
}

bool containsFold(std::string_view text, std::string_view part) {
  if (part.empty() || part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualFold(text.substr(i, part.size()), part)) return true;
  return false;
}

}  // namespace

Mapper::Mapper(std::string database, std::string prefix)
    : database_(std::move(database)), prefix_(std::move(prefix)) {}

const std::vector<std::string_view>& Mapper::Watched() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Rule& r : kRules)
      if (!r.column.empty()) out.push_back(r.table);
    return out;
  }();
  return names;
}

bool Mapper::Reads(std::string_view table) { return ruleOf(table) != nullptr; }

void Mapper::SetColumns(std::string_view table, std::vector<std::string> columns) {
  columns_[std::string(table)] = std::move(columns);
}

int Mapper::indexOf(std::string_view table, std::string_view column) const {
  const auto it = columns_.find(std::string(table));
  if (it == columns_.end()) return -1;
  const auto& cols = it->second;
  const auto at = std::find(cols.begin(), cols.end(), column);
  return at == cols.end() ? -1 : static_cast<int>(at - cols.begin());
}

void Mapper::Map(const sql::RowsEvent& ev, Batch& out) const {
  if (ev.database != database_ || !ev.table.starts_with(prefix_)) return;
  const std::string_view table = std::string_view(ev.table).substr(prefix_.size());
  out.tables.emplace(table);
  const Rule* rule = ruleOf(table);
  if (!rule) return;
  if (rule->how == How::UpdatesDropAll) {
    if (ev.kind != sql::RowsEvent::Kind::Write) out.all = true;
    return;
  }
  if (rule->slugs) out.tags.insert(tags::Slugs());
  const int at = indexOf(table, rule->column);
  // Rows not decoded, or a table whose columns are unknown: nothing says which rows.
  if (at < 0 || ev.rows.empty()) {
    out.all = true;
    return;
  }
  const int product = rule->how == How::Membership ? indexOf(table, "id_product") : -1;
  for (const auto& row : ev.rows) {
    if (static_cast<std::size_t>(at) >= row.size() || !row[at]) {
      out.all = true;
      return;
    }
    const std::int64_t id = *row[at];
    switch (rule->how) {
      case How::Listed:
        out.listed.insert(id);
        [[fallthrough]];
      case How::Product:
        // A catalogue-wide specific price (no product) applies to every product.
        if (id == 0 && table == "specific_price") {
          out.all = true;
          return;
        }
        out.tags.insert(tags::Product(id));
        break;
      case How::Category:
        out.tags.insert(tags::Category(id));
        break;
      case How::Membership:
        out.tags.insert(tags::Category(id));
        if (product >= 0 && static_cast<std::size_t>(product) < row.size() && row[product])
          out.tags.insert(tags::Product(*row[product]));
        break;
      case How::Image:
        out.tags.insert(tags::Image(id));
        break;
      case How::Combination:
        out.combinations.insert(id);
        break;
      case How::UpdatesDropAll:
        break;
    }
  }
  // An image's rows also name it: its legend and cover show by image.
  if (table == "image" || table == "image_shop") {
    if (const int img = indexOf(table, "id_image"); img >= 0) {
      for (const auto& row : ev.rows)
        if (static_cast<std::size_t>(img) < row.size() && row[img])
          out.tags.insert(tags::Image(*row[img]));
    }
  }
}

bool Mapper::MapStatement(const sql::StatementEvent& ev, Batch& out) const {
  if (ev.database != database_ && !containsFold(ev.statement, database_)) return false;
  for (const Rule& r : kRules) {
    if (containsFold(ev.statement, prefix_ + std::string(r.table))) {
      // A change logged as a statement (a server in statement or mixed format) names no
      // rows; a schema change also moves the columns.
      out.all = true;
      return isSchemaChange(ev.statement);
    }
  }
  return false;
}

}  // namespace storefront::prestashop::changes
