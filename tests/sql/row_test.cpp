/*
 * Checks how a Row turns the text of its cells into typed values, and how NormalizeColumnType
 * brings different spellings of a column type to one form. The rows are built in memory by
 * MakeRow, so no server is involved. Conversions are expected to fall back to zero values instead
 * of reporting errors.
 */
#include <gtest/gtest.h>

#include "sql/db.hpp"
#include "sql/migrate.hpp"

namespace storefront::sql {
namespace {

// Splits the pairs into a shared list of names and a list of values in the same order, since a
// cell is matched to its column by position. A nullopt cell stands for SQL NULL.
Row MakeRow(std::vector<std::pair<std::string, std::optional<std::string>>> cells) {
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<std::optional<std::string>> values;
  for (auto& [n, v] : cells) {
    names->push_back(n);
    values.push_back(v);
  }
  return Row(names, std::move(values));
}

TEST(Row, ReadsTextAsTypedValues) {
  const Row r = MakeRow({{"id", "9223372036854775807"},
                         {"big", "18446744073709551615"},
                         {"price", "19.990000"},
                         {"neg", "-42"},
                         {"flag", "1"},
                         {"off", "0"},
                         {"bit", std::string(1, '\1')},
                         {"name", "Hummingbird \"tee\""},
                         {"nothing", std::nullopt},
                         {"word", "abc"}});
  EXPECT_EQ(r.Int64("id"), INT64_MAX);
  EXPECT_EQ(r.Uint64("big"), UINT64_MAX);
  EXPECT_DOUBLE_EQ(r.Float64("price"), 19.99);
  EXPECT_EQ(r.Int64("price"), 19);  // a decimal read as an integer keeps its integer part
  EXPECT_EQ(r.Int64("neg"), -42);
  // A negative number read as unsigned gives 0; it does not wrap round to a huge value.
  EXPECT_EQ(r.Uint64("neg"), 0u);
  EXPECT_TRUE(r.Bool("flag"));
  EXPECT_FALSE(r.Bool("off"));
  // This cell is a single byte of value 1, not the digit '1', and must count as true too.
  EXPECT_TRUE(r.Bool("bit"));
  EXPECT_EQ(r.Text("name"), "Hummingbird \"tee\"");
  EXPECT_EQ(r.Int64("word"), 0);
}

TEST(Row, NullAndMissingColumnsAreZeroValues) {
  const Row r = MakeRow({{"n", std::nullopt}, {"e", ""}});
  // A NULL cell and an absent column read the same through every getter and through IsNull; only
  // Has tells them apart.
  for (const char* col : {"n", "missing"}) {
    EXPECT_EQ(r.Int64(col), 0) << col;
    EXPECT_EQ(r.Uint64(col), 0u) << col;
    EXPECT_EQ(r.Float64(col), 0) << col;
    EXPECT_FALSE(r.Bool(col)) << col;
    EXPECT_EQ(r.Text(col), "") << col;
    EXPECT_TRUE(r.IsNull(col)) << col;
  }
  EXPECT_TRUE(r.Has("n"));
  EXPECT_FALSE(r.Has("missing"));
  EXPECT_FALSE(r.IsNull("e"));  // empty text is a value
}

TEST(Row, ColumnNamesCompareWithoutCase) {
  const Row r = MakeRow({{"ID_Product", "7"}, {"id_product", "8"}});
  EXPECT_EQ(r.Int64("id_product"), 8);  // an exact match first
  // No column has exactly this spelling, so the first one that matches without case wins: 7, not
  // 8.
  EXPECT_EQ(r.Int64("ID_PRODUCT"), 7);
}

TEST(NormalizeColumnType, SameStorageComparesEqual) {
  // Integer display widths carry no meaning and are dropped, while implied sizes are filled in or
  // matched: decimal equals decimal(10,0) and char equals char(1).
  const std::pair<const char*, const char*> same[] = {
      {"bigint(20) unsigned", "bigint unsigned"},
      {"tinyint(1)", "boolean"},
      {"tinyint(4)", "BOOL"},
      {"int(11)", "integer"},
      {"varchar(191)", "VARCHAR(191)"},
      {"decimal(10,0)", "decimal"},
      {"decimal(20,6)", "numeric(20, 6)"},
      {"char(1)", "char"},
      {"double", "double precision"},
      {"int(10) signed", "int"},
  };
  for (auto [a, b] : same)
    EXPECT_EQ(NormalizeColumnType(a), NormalizeColumnType(b)) << a << " / " << b;
  // Lengths, scales and signedness do change the storage and must survive. Letter case is ignored
  // in type names but kept inside quoted enum labels.
  const std::pair<const char*, const char*> differ[] = {
      {"varchar(191)", "varchar(255)"},
      {"int", "bigint"},
      {"int unsigned", "int"},
      {"decimal(20,6)", "decimal(20,2)"},
      {"enum('A','b')", "enum('a','b')"},
  };
  for (auto [a, b] : differ)
    EXPECT_NE(NormalizeColumnType(a), NormalizeColumnType(b)) << a << " / " << b;
}

}  // namespace
}  // namespace storefront::sql
