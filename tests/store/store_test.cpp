#include "store/store.hpp"

#include <gtest/gtest.h>

#include "support/mysql_fixture.hpp"

namespace storefront::store {
namespace {

// Supplies a fresh database per test. It is held in an optional so that it is created only in
// SetUp, after the check that skips the test when there is no server.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
  }

  // name, type, key and extra of each column of feature_flags, in table order.
  std::string columns() {
    return db_->Query(
        "SELECT COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, EXTRA FROM information_schema.columns "
        "WHERE table_schema = DATABASE() AND table_name = 'feature_flags' "
        "ORDER BY ORDINAL_POSITION");
  }
  // SEQ_IN_INDEX keeps the columns of an index in their defined order, so the text is stable for
  // an index over several columns too.
  std::string indexes() {
    return db_->Query(
        "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM information_schema.statistics "
        "WHERE table_schema = DATABASE() AND table_name = 'feature_flags' "
        "ORDER BY INDEX_NAME, SEQ_IN_INDEX");
  }

  std::optional<storefront::testing::TestDatabase> db_;
};

constexpr const char* kColumns =
    "id\tbigint(20) unsigned\tPRI\tauto_increment\n"
    "key\tvarchar(191)\tUNI\t\n"
    "enabled\ttinyint(1)\t\t\n";
constexpr const char* kIndexes =
    "idx_feature_flags_key\t0\tkey\n"
    "PRIMARY\t0\tid\n";

TEST_F(StoreTest, DialectMustBeExactlyMySQLOrMariaDB) {
  // The name is compared as it stands, with no trimming and no folding of case, so "MySQL" and
  // "mysql " are both refused.
  struct Case {
    const char* dialect;
    bool ok;
  } cases[] = {{"mysql", true},   {"mariadb", true}, {"MariaDB", false}, {"MySQL", false},
               {" mysql", false}, {"mysql ", false}, {"", false},        {"postgres", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    // The DSN is valid in every case, so the dialect alone decides the outcome. The first accepted
    // name creates the table and the next one finds it in place.
    auto app = Open(c.dialect, db_->DSN());
    auto shop = OpenPresta(c.dialect, db_->DSN());
    EXPECT_EQ(app.has_value(), c.ok);
    EXPECT_EQ(shop.has_value(), c.ok);
    if (!c.ok) {
      // The two messages differ so that a reader can tell which of the two settings is wrong.
      EXPECT_EQ(app.error().Message(), "unsupported app db dialect");
      EXPECT_EQ(shop.error().Message(), "unsupported prestashop db dialect");
    }
  }
}

TEST_F(StoreTest, OpenCreatesTheFlagTableAndKeepsItsRows) {
  auto first = Open("mariadb", db_->DSN());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(columns(), kColumns);
  EXPECT_EQ(indexes(), kIndexes);

  ASSERT_TRUE(
      db_->Run("INSERT INTO feature_flags (`key`, enabled) VALUES ('new-cart', 1), ('beta', 0)"));
  // The second opening uses the other dialect name on purpose: both must lead to the same table
  // and leave its rows alone.
  auto second = Open("mysql", db_->DSN());
  ASSERT_TRUE(second) << second.error().Message();
  // A count of one shows that no helper table, such as a migration log, is created next to
  // feature_flags.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                       "DATABASE()"),
            "1\n");
  EXPECT_EQ(db_->Query("SELECT id, `key`, enabled FROM feature_flags ORDER BY id"),
            "1\tnew-cart\t1\n2\tbeta\t0\n");
  EXPECT_EQ(columns(), kColumns);
}

TEST_F(StoreTest, OpenCompletesAnOlderTableWithoutDroppingAnything) {
  // No enabled column, a shorter key without its index, and a column of our own.
  ASSERT_TRUE(db_->Run(
      "CREATE TABLE feature_flags (id bigint unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY, "
      "`key` varchar(100), note text);"
      "INSERT INTO feature_flags (`key`, note) VALUES ('new-cart', 'kept');"));
  auto h = Open("mariadb", db_->DSN());
  ASSERT_TRUE(h) << h.error().Message();
  // Sorted by name here, because enabled is added to an existing table and need not stand where
  // kColumns has it. The key must have grown from 100 to 191 characters, and note must still be
  // there.
  EXPECT_EQ(db_->Query("SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.columns "
                       "WHERE table_schema = DATABASE() AND table_name = 'feature_flags' "
                       "ORDER BY COLUMN_NAME"),
            "enabled\ttinyint(1)\nid\tbigint(20) unsigned\nkey\tvarchar(191)\nnote\ttext\n");
  EXPECT_EQ(indexes(), kIndexes);
  EXPECT_EQ(db_->Query("SELECT `key`, note FROM feature_flags"), "new-cart\tkept\n");
}

TEST_F(StoreTest, OpenPrestaDoesNotMigrate) {
  auto h = OpenPresta("mariadb", db_->DSN());
  ASSERT_TRUE(h) << h.error().Message();
  // The database starts empty, so any table found now would have been made by OpenPresta.
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                       "DATABASE()"),
            "0\n");
}

TEST_F(StoreTest, UnreachableOrMissingDatabasesFailTheOpening) {
  // Port 1 is expected to have no listener. The password is a recognisable word, so that the check
  // below can search the error for it.
  const std::string nowhere = "root:secret@tcp(127.0.0.1:1)/shop";
  std::string missing = db_->DSN();
  // Extends the database name inside the DSN and keeps the rest, so a name of shop would become
  // shop_missing: the server answers, but the database does not exist.
  missing.insert(missing.find(db_->Name()) + db_->Name().size(), "_missing");
  for (const std::string& dsn : {nowhere, missing}) {
    SCOPED_TRACE(dsn);
    // The opening itself has to connect; one that put this off until the first query would succeed
    // here.
    auto app = Open("mysql", dsn);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().Message().find("secret"), std::string::npos);
    auto shop = OpenPresta("mysql", dsn);
    ASSERT_FALSE(shop);
  }
}

}  // namespace
}  // namespace storefront::store
