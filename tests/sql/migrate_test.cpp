// Migration of one table against the private MariaDB server.
#include <gtest/gtest.h>

#include "sql/db.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::sql {
namespace {

using testing::TestDatabase;

// The table the tests migrate to. The last value of a column marks the primary key, and the last
// value of the index makes it unique, seen below as NON_UNIQUE 0.
TableSpec FeatureFlags() {
  return TableSpec{
      "feature_flags",
      {
          {"id", "bigint unsigned", "NOT NULL AUTO_INCREMENT", true},
          {"key", "varchar(191)", "NULL", false},
          {"enabled", "boolean", "NULL", false},
      },
      {{"idx_feature_flags_key", {"key"}, true}},
  };
}

// Each test starts from an empty database and creates an older table, if it needs one, before
// calling Migrate().
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(db_->Ok());
  }

  // Opens a new handle on every call, so a second run has to learn the state of the table from the
  // server, as a restarted service would.
  Result<void> Migrate() {
    Result<std::shared_ptr<DB>> h = DB::Open(db_->DSN());
    if (!h) return Fail(h.error());
    return RunSync((*h)->Migrate(RequestContext::Background(), FeatureFlags()));
  }

  // Sorted by name because a column added to an older table may stand elsewhere than in a new one;
  // both must give the same text.
  std::string Columns() {
    return db_->Query(
        "SELECT COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, EXTRA FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'feature_flags' ORDER BY COLUMN_NAME");
  }
  std::string Indexes() {
    return db_->Query(
        "SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'feature_flags' ORDER BY INDEX_NAME");
  }

  std::unique_ptr<TestDatabase> db_;
};

// The types are spelled as the server reports them, not as the spec writes them: boolean comes
// back as tinyint(1), and bigint unsigned gains a display width.
constexpr const char* kMigratedColumns =
    "enabled\ttinyint(1)\t\t\n"
    "id\tbigint(20) unsigned\tPRI\tauto_increment\n"
    "key\tvarchar(191)\tUNI\t\n";
constexpr const char* kMigratedIndexes =
    "idx_feature_flags_key\tkey\t0\n"
    "PRIMARY\tid\t0\n";

TEST_F(MigrateTest, CreatesAMissingTableAndKeepsRowsOnTheNextRun) {
  ASSERT_TRUE(Migrate());
  EXPECT_EQ(Columns(), kMigratedColumns);
  EXPECT_EQ(Indexes(), kMigratedIndexes);
  ASSERT_TRUE(db_->Run("INSERT INTO feature_flags (`key`, enabled) VALUES ('a', 1), ('b', 0)"));

  // The second run meets a finished table and must leave both the columns and the rows as they
  // are.
  ASSERT_TRUE(Migrate());
  EXPECT_EQ(Columns(), kMigratedColumns);
  EXPECT_EQ(db_->Query("SELECT id, `key`, enabled FROM feature_flags ORDER BY id"),
            "1\ta\t1\n2\tb\t0\n");
}

TEST_F(MigrateTest, AddsMissingColumnsAndIndexAndAdjustsTypes) {
  // An older shape: no enabled column, no index, a shorter key and a narrower id.
  ASSERT_TRUE(db_->Run(
      "CREATE TABLE feature_flags (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, `key` VARCHAR(64));"
      "INSERT INTO feature_flags (`key`) VALUES ('checkout'), ('search');"));
  // The rows exist before the enabled column does, so they read NULL there, while their ids 1 and
  // 2 survive the change from INT to BIGINT UNSIGNED.
  ASSERT_TRUE(Migrate());
  EXPECT_EQ(Columns(), kMigratedColumns);
  EXPECT_EQ(Indexes(), kMigratedIndexes);
  EXPECT_EQ(db_->Query("SELECT id, `key`, enabled FROM feature_flags ORDER BY id"),
            "1\tcheckout\tNULL\n2\tsearch\tNULL\n");
}

TEST_F(MigrateTest, AddsAMissingPrimaryKeyColumnAndNeverDrops) {
  ASSERT_TRUE(
      db_->Run("CREATE TABLE feature_flags (`key` VARCHAR(191), extra INT);"
               "INSERT INTO feature_flags VALUES ('x', 5), ('y', 6);"));
  // The new id is AUTO_INCREMENT, so the server numbers the rows already stored. The extra column
  // is not in the spec and has to stay with its values.
  ASSERT_TRUE(Migrate());
  EXPECT_EQ(db_->Query("SELECT id, `key`, extra FROM feature_flags ORDER BY id"),
            "1\tx\t5\n2\ty\t6\n");
}

// A type change that would cut stored values fails instead of losing them.
TEST_F(MigrateTest, RefusesToTruncateData) {
  // Only key differs from the spec: its 250 characters do not fit into varchar(191). The relaxed
  // sql_mode holds for the session that sets it, so it does not loosen the one that migrates.
  ASSERT_TRUE(
      db_->Run("SET SESSION sql_mode = '';"
               "CREATE TABLE feature_flags (id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
               " `key` VARCHAR(300), enabled BOOLEAN);"
               "INSERT INTO feature_flags (`key`) VALUES (REPEAT('k', 250));"));
  Result<void> r = Migrate();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("migrate feature_flags: Error 1265"))
      << r.error().Message();
  // The value keeps its full length, so the refused change left the stored data untouched.
  EXPECT_EQ(db_->Query("SELECT LENGTH(`key`) FROM feature_flags"), "250\n");
}

TEST_F(MigrateTest, NeedsADatabase) {
  // Opening without a database is allowed; it is the migration that must fail, with a message
  // naming the cause.
  Result<std::shared_ptr<DB>> h = DB::Open(db_->RootDSN());
  ASSERT_TRUE(h);
  Result<void> r = RunSync((*h)->Migrate(RequestContext::Background(), FeatureFlags()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "migrate feature_flags: sql: no database selected (the DSN names none)");
}

}  // namespace
}  // namespace storefront::sql
