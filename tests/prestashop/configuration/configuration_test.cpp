#include "prestashop/configuration/configuration.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace storefront::prestashop::configuration {
namespace {

// Rows in the shop's read order; Configuration::get's answer for each (shop, group).
TEST(Table, ShopThenGroupThenGlobal) {
  const Table t({
      {"A", 0, 0, 0, "global"},
      {"A", 0, 1, 0, "group 1"},
      {"A", 0, 1, 1, "shop 1"},
      {"A", 0, 2, 0, "group 2"},
      {"B", 0, 0, 0, "first"},
      {"B", 0, 0, 0, "later"},   // a later row of the same level wins
      {"C", 0, 2, 3, "shop 3"},  // only shop 3 sees it
      {"D", 0, 0, 0, ""},        // a NULL value reads ""
      {"L", 1, 0, 0, "en"},
      {"L", 2, 0, 0, "fr"},
      {"L", 1, 1, 1, "en of shop 1"},
  });
  const struct {
    std::int64_t shop, group;
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {1, 1, "A", "shop 1"},           {2, 1, "A", "group 1"},    {3, 2, "A", "group 2"},
      {4, 4, "A", "global"},           {0, 0, "A", "global"},     {1, 1, "B", "later"},
      {3, 2, "C", "shop 3"},           {1, 1, "C", std::nullopt}, {1, 1, "D", ""},
      {1, 1, "missing", std::nullopt}, {1, 1, "L", std::nullopt},  // a language key has no plain
                                                                   // value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " of shop " + std::to_string(c.shop));
    const Values values = t.ForShop(c.shop, c.group);
    const auto got = values.Get(c.name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want);
  }
  const Values one = t.ForShop(1, 1), two = t.ForShop(2, 2);
  EXPECT_EQ(one.Lang("L", 1), "en of shop 1");
  EXPECT_EQ(one.Lang("L", 2), "fr");  // each language on its own
  EXPECT_EQ(two.Lang("L", 1), "en");
  EXPECT_EQ(two.Lang("L", 3), std::nullopt);
  EXPECT_EQ(one.Langs("L").size(), 2u);
}

// The readings modules use: text, the shop's (int) cast and PHP's truth.
TEST(Values, ReadAsTheShopCastsThem) {
  Values v;
  v.Set("N", 0, " 12abc");
  v.Set("Z", 0, "0");
  v.Set("E", 0, "");
  EXPECT_EQ(v.Int("N", 7), 12);
  EXPECT_EQ(v.Int("missing", 7), 7);
  EXPECT_EQ(v.Int("E", 7), 0);
  EXPECT_TRUE(v.Flag("N", false));
  EXPECT_FALSE(v.Flag("Z", true));
  EXPECT_FALSE(v.Flag("E", true));
  EXPECT_TRUE(v.Flag("missing", true));
  EXPECT_EQ(v.Text("missing", "x"), "x");
}

}  // namespace
}  // namespace storefront::prestashop::configuration
