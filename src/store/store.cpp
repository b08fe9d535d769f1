#include "store/store.hpp"

#include "core/request_context.hpp"

namespace storefront::store {

namespace {

bool supportedDialect(std::string_view dialect) {
  // Both select the same client; the layer tells the servers apart by their version.
  return dialect == "mysql" || dialect == "mariadb";
}

// Built on the first call and kept until the process ends, so the reference stays valid while the
// migration coroutine runs. The columns mirror the fields of FeatureFlag and must change with
// them.
const sql::TableSpec& featureFlagTable() {
  static const sql::TableSpec table{
      .Name = "feature_flags",
      .Columns =
          {
              {.Name = "id",
               .Type = "bigint unsigned",
               .Options = "NOT NULL AUTO_INCREMENT",
               .PrimaryKey = true},
              {.Name = "key", .Type = "varchar(191)", .Options = "", .PrimaryKey = false},
              {.Name = "enabled", .Type = "boolean", .Options = "", .PrimaryKey = false},
          },
      .Indexes = {{.Name = "idx_feature_flags_key", .Columns = {"key"}, .Unique = true}},
  };
  return table;
}

}  // namespace

Result<std::shared_ptr<sql::DB>> Open(std::string_view dialect, std::string_view dsn) {
  if (!supportedDialect(dialect)) return Fail("unsupported app db dialect");
  Result<std::shared_ptr<sql::DB>> db = sql::DB::Open(dsn);
  if (!db) return db;
  // Blocks the calling thread until the migration ends, so a caller never receives a handle whose
  // table failed to migrate.
  Result<void> migrated =
      sql::RunSync((*db)->Migrate(RequestContext::Background(), featureFlagTable()));
  if (!migrated) {
    (void)(*db)->Close();
    return Fail(migrated.error());
  }
  return db;
}

Result<std::shared_ptr<sql::DB>> OpenPresta(std::string_view dialect, std::string_view dsn,
                                            const sql::Options& options) {
  if (!supportedDialect(dialect)) return Fail("unsupported prestashop db dialect");
  return sql::DB::Open(dsn, options);
}

}  // namespace storefront::store
