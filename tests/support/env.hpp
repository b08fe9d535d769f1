// Shared test helpers: paths of the project and of the private test database.
#pragma once

#include <cstdlib>
#include <string>

namespace storefront::testing {

inline std::string SourceDir() { return SF_SOURCE_DIR; }
inline std::string BinaryDir() { return SF_BINARY_DIR; }

// Root DSN of the private MariaDB that the test run started, or "" when none.
inline std::string TestMySQLDSN() {
  const char* v = std::getenv("SF_TEST_MYSQL_DSN");
  return v ? v : "";
}

}  // namespace storefront::testing
