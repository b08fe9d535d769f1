// Which kept rows and pages a row change in the shop's database touches: the shop's
// tables (with its prefix) mapped to the tags their readers keep rows under
// (prestashop/model/tags.hpp). A change the mapping cannot place exactly (a table it
// has no columns for, rows it could not decode, a schema change) drops everything.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cache/cache.hpp"
#include "sql/binlog.hpp"

namespace storefront::prestashop::changes {

// What one transaction changed, gathered row event by row event.
struct Batch {
  std::set<cache::Tag> tags;
  bool all = false;  // drop everything
  // Products whose listing place may have changed (active, visibility, price, name,
  // sales, price index): their categories' listings go too, once they are looked up.
  std::set<std::int64_t> listed;
  // Combinations whose product is to be looked up.
  std::set<std::int64_t> combinations;
  // The shop's tables that changed, without the prefix (for subscribers).
  std::set<std::string> tables;

  bool Empty() const {
    return tags.empty() && !all && listed.empty() && combinations.empty() && tables.empty();
  }
};

class Mapper {
 public:
  Mapper(std::string database, std::string prefix);

  // The tables whose columns the mapping needs (without the prefix).
  static const std::vector<std::string_view>& Watched();
  // Whether kept rows are read from `table` (without the prefix).
  static bool Reads(std::string_view table);
  // A table's column names in their order (information_schema), without the prefix.
  void SetColumns(std::string_view table, std::vector<std::string> columns);
  bool HasColumns(std::string_view table) const { return columns_.contains(std::string(table)); }

  // Adds what a row event touches to `out`; events of other databases and tables
  // without the prefix add nothing.
  void Map(const sql::RowsEvent& ev, Batch& out) const;
  // A statement in the log naming a watched table (a schema change, or rows changed by
  // a server logging statements) drops everything; true for a schema change (the
  // columns are to be read again).
  bool MapStatement(const sql::StatementEvent& ev, Batch& out) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  // The index of `column` in `table`'s rows, or -1.
  int indexOf(std::string_view table, std::string_view column) const;

  std::string database_, prefix_;
  std::unordered_map<std::string, std::vector<std::string>> columns_;
};

}  // namespace storefront::prestashop::changes
