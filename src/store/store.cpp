/*
 * Checks and opens the service's two databases. Both open functions turn down an unknown dialect
 * before they look at the DSN, and Open then migrates a single table before it hands the handle
 * out. The shared-database check works from the two DSNs alone, so it has to run before Open,
 * which may already create the table.
 */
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

// The server a DSN reaches, with the loopback spellings made one.
std::string serverOf(const sql::DSN& d) {
  if (!d.socket.empty()) return "unix:" + d.socket;
  std::string host = d.host;
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (host == "localhost" || host == "::1" || host.starts_with("127.")) host = "loopback";
  return host + ":" + std::to_string(d.port);
}

}  // namespace

Result<void> RefuseSharedDatabase(std::string_view appDSN, std::string_view shopDSN) {
  const auto app = sql::ParseDSN(appDSN);
  const auto shop = sql::ParseDSN(shopDSN);
  if (!app || !shop) return {};
  if (app->database != shop->database || serverOf(*app) != serverOf(*shop)) return {};
  return Fail(
      "APP_DB_DSN names the shop's database (PRESTASHOP_DB_DSN): set APP_DB_DSN to a "
      "database of the service's own");
}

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
