// The two database handles of the service: its own small database, migrated at
// start-up, and the shop's database, which is never altered in structure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "sql/db.hpp"

namespace storefront::store {

// The one record of the service's own database, table "feature_flags". The service
// only keeps the table's structure current; it reads and writes no rows.
struct FeatureFlag {
  std::uint64_t ID = 0;  // id: bigint unsigned AUTO_INCREMENT, primary key
  std::string Key;       // key: varchar(191), unique index idx_feature_flags_key
  bool Enabled = false;  // enabled: boolean
};

// Opens the service's own database and migrates FeatureFlag: creates the table when
// missing, otherwise adds missing columns and the index and adjusts differing column
// types; never drops a column or a row. `dialect` must be "mysql" or "mariadb".
Result<std::shared_ptr<sql::DB>> Open(std::string_view dialect, std::string_view dsn);

// Opens the shop's database; no migration. `dialect` must be "mysql" or "mariadb".
Result<std::shared_ptr<sql::DB>> OpenPresta(std::string_view dialect, std::string_view dsn,
                                            const sql::Options& options = {});

}  // namespace storefront::store
