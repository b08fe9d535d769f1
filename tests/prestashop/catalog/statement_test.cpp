/*
 * Checks two text helpers that need no database: one puts the table prefix into a statement, the
 * other cuts a possible language code out of a path.
 */
#include "prestashop/catalog/statement.hpp"

#include <gtest/gtest.h>

#include "prestashop/catalog/catalog.hpp"

namespace storefront::prestashop::catalog {
namespace {

TEST(PrefixedStatement, PutsThePrefixInPlaceAndTrimsTheOutside) {
  EXPECT_EQ(PrefixedStatement("\n  SELECT a\n  FROM %sproduct p\nJOIN %simage i\n\t ", "ps_"),
            "SELECT a\n  FROM ps_product p\nJOIN ps_image i");
  EXPECT_EQ(PrefixedStatement("SELECT 1 FROM %slang", ""), "SELECT 1 FROM lang");
  // The prefix is inserted once, never read again as a placeholder.
  EXPECT_EQ(PrefixedStatement("%sa %sb", "%s"), "%sa %sb");
}

// Length counts in bytes, not characters: "é" takes two in UTF-8 and passes, while "e" is too
// short. An empty result means the path names no candidate.
TEST(LanguageSegment, TwoToFiveBytesOfTheFirstSegment) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/en/3-clothes", "en"},
      {"/pt-br/x", "pt-br"},
      {"/shop/x", "shop"},
      {"/En", "En"},
      {"///fr///", "fr"},
      {"/ fr /x", "fr"},
      {"/3-clothes", ""},
      {"/e/x", ""},
      {"/", ""},
      {"", ""},
      {"/abcdef/x", ""},
      {"/é/x", "é"},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageSegment(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace storefront::prestashop::catalog
