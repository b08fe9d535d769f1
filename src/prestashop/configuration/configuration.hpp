// The shop's configuration table as the shop itself reads it: one read of
// `configuration` joined with `configuration_lang` (Configuration::loadConfiguration),
// then, for one shop, each key's shop row, else its shop group's row, else the global
// row (Configuration::get). Every module reads its settings from the values of the
// visit's shop, so one key has one value everywhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::configuration {

// One row of the shop's read: a configuration row with one of its language values, or
// with its own value when it has none (id_lang 0). NULL ids and values are 0 and "".
struct Row {
  std::string Name;
  std::int64_t Lang = 0;
  std::int64_t ShopGroup = 0;
  std::int64_t Shop = 0;
  std::string Value;
};

// The resolved values of one shop: what Configuration::get answers in its context.
class Values {
 public:
  // The value of a key without languages; nullopt when no row applies (the shop's
  // `false`). A key with language values has none here, as in the shop.
  std::optional<std::string_view> Get(std::string_view name) const;
  // The value in one language of a key with language values; nullopt without one.
  std::optional<std::string_view> Lang(std::string_view name, std::int64_t lang) const;
  // Every language's value of a key, by language id.
  std::map<std::int64_t, std::string> Langs(std::string_view name) const;

  // Get, or `fallback` when no row applies.
  std::string Text(std::string_view name, std::string_view fallback = {}) const;
  // Get as the shop's (int) cast reads it, or `fallback` when no row applies.
  std::int64_t Int(std::string_view name, std::int64_t fallback) const;
  // Get as PHP tests a value: anything but "" and "0" is on; `fallback` when no row applies.
  bool Flag(std::string_view name, bool fallback) const;

  void Set(std::string name, std::int64_t lang, std::string value);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> plain_;
  std::unordered_map<std::string, std::map<std::int64_t, std::string>, Hash, std::equal_to<>> lang_;
};

// Every row of the table, as loaded.
class Table {
 public:
  Table() = default;
  // Rows in the shop's read order: a later row of the same key and level wins, and the
  // last row of a key says whether it has language values.
  explicit Table(std::vector<Row> rows);

  // The values of one shop of one shop group (0 for either: that level is not asked).
  Values ForShop(std::int64_t shop, std::int64_t shopGroup) const;

  // The value of the key's first row, whatever its level or language, as the shop's
  // Shop::isFeatureActive reads PS_MULTISHOP_FEATURE_ACTIVE; nullopt without a row.
  std::optional<std::string_view> FirstValue(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> first_;
  struct Levels {
    bool lang = false;
    // By language: the global value, and the groups' and shops' by id.
    std::map<std::int64_t, std::string> global;
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> group, shop;
  };
  std::map<std::string, Levels> keys_;
};

// One statement: the shop's own read of configuration and configuration_lang.
sql::Task<Result<Table>> LoadTable(const RequestContext& ctx, const sql::DB& db,
                                   std::string_view prefix);

}  // namespace storefront::prestashop::configuration
