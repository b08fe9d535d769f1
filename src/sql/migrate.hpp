// The shape of one table for DB::Migrate: columns and indexes. Migration creates the
// table when missing; when present it adds missing columns and indexes and modifies
// columns whose type differs. It never drops a column, an index or a row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace storefront::sql {

struct ColumnSpec {
  std::string Name;         // "key"
  std::string Type;         // SQL type: "bigint unsigned", "varchar(191)", "boolean"
  std::string Options;      // the rest of the definition: "NOT NULL AUTO_INCREMENT", "NULL"
  bool PrimaryKey = false;  // part of the primary key
};

struct IndexSpec {
  std::string Name;                  // "idx_feature_flags_key"
  std::vector<std::string> Columns;  // in index order
  bool Unique = true;
};

// Names are quoted as identifiers; Type and Options are SQL text written by the
// program (never outside input).
struct TableSpec {
  std::string Name;
  std::vector<ColumnSpec> Columns;
  std::vector<IndexSpec> Indexes;
};

// The comparable form of a column type: "bigint(20) unsigned" and "BIGINT UNSIGNED"
// are the same, "boolean" is "tinyint", "varchar(191)" differs from "varchar(255)".
std::string NormalizeColumnType(std::string_view type);

}  // namespace storefront::sql
