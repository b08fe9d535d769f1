// A fresh, uniquely named database on the private test server for one test,
// dropped afterwards. SQL scripts run through the mariadb command-line client, so
// the fixture works without the service's own SQL layer.
//
//   TEST(Store, KeepsRows) {
//     SF_SKIP_WITHOUT_MYSQL();
//     storefront::testing::TestDatabase db;
//     ASSERT_TRUE(db.Ok());
//     ASSERT_TRUE(db.RunFile("scripts/sql/shop_schema.sql"));
//     auto handle = sql::DB::Open(db.DSN("parseTime=true"));
//     EXPECT_EQ(db.Query("SELECT COUNT(*) FROM t"), "3\n");
//   }
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/env.hpp"

// Skips the current test when no test database server was started (SF_TEST_MYSQL_DSN unset).
#define SF_SKIP_WITHOUT_MYSQL()                                                  \
  do {                                                                           \
    if (::storefront::testing::TestMySQLDSN().empty())                           \
      GTEST_SKIP() << "SF_TEST_MYSQL_DSN is not set (run through run-tests.sh)"; \
  } while (0)

namespace storefront::testing {

class TestDatabase {
 public:
  // Creates "sf_test_<pid>_<n>_<random>" on the server of rootDSN (the root DSN of the
  // private server by default). A failure is reported with ADD_FAILURE(); Ok() is false.
  explicit TestDatabase(std::string rootDSN = TestMySQLDSN());
  ~TestDatabase();  // drops the database
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }

  // The DSN of this database, optionally with parameters ("parseTime=true&loc=UTC"):
  // root:PASSWORD@tcp(127.0.0.1:PORT)/sf_test_...?parseTime=true
  std::string DSN(std::string_view params = "") const;
  // The server's root DSN without a database (as given).
  const std::string& RootDSN() const { return rootDSN_; }

  // Runs SQL text (any number of ';'-separated statements) in this database.
  ::testing::AssertionResult Run(std::string_view sql) const;
  // Runs a SQL script file (relative paths from the project root).
  ::testing::AssertionResult RunFile(const std::string& path) const;
  // Runs a query and returns its output as tab-separated lines without a header
  // ("1\tname\n"; NULL prints as "NULL"); "" with a failure reported on error.
  std::string Query(std::string_view sql) const;

 private:
  std::string rootDSN_, name_;
  bool ok_ = false;
};

// Runs SQL text through the mariadb client against any DSN (its database, if any, is
// the current one). Returns the client's standard output, or its error text in `err`.
bool RunMySQLClient(std::string_view dsn, std::string_view sql, std::string* out, std::string* err);

}  // namespace storefront::testing
