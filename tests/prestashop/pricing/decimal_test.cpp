/*
 * Checks decimal arithmetic and the text made from it, without a database. Literals are parsed to
 * decimals, then rounded, multiplied or divided, and compared as fixed-place text, so a wrong
 * digit shows directly. The format tests pass such decimals to locale-aware formatters, and the
 * last test turns a UTC instant into a zone's local time.
 */
#include "prestashop/pricing/decimal.hpp"

#include <gtest/gtest.h>

#include "prestashop/pricing/format.hpp"

namespace storefront::prestashop::pricing {
namespace {

// Dereferences the parse result unchecked, so pass only text that parses; bad input is tested
// through Decimal::Parse itself.
Decimal D(const char* s) { return *Decimal::Parse(s); }

TEST(Decimal, ParsesTheDatabasesDecimalText) {
  EXPECT_EQ(D("14.900000").ToString(2), "14.90");
  EXPECT_EQ(D("-1.5").ToString(3), "-1.500");
  EXPECT_EQ(D(".5").ToString(1), "0.5");
  EXPECT_EQ(D("20").ToString(0), "20");
  // Refused: no digits, a second point, a trailing letter, an exponent, and too many decimals.
  for (const char* bad : {"", "-", "1.2.3", "12a", "1e5", "0.0000000000001"})
    EXPECT_FALSE(Decimal::Parse(bad)) << bad;
}

// Binary floating point holds 2.675 as 2.67499999..., so printf-style rounding shows
// 2.67; the shop rounds the decimal value and shows 2.68.
TEST(Decimal, RoundsDecimalValuesByEveryModeOfTheShop) {
  // Up and Down follow the number line, not the magnitude: -2.671 goes up to -2.67 and down to
  // -2.68. HalfUp moves ties away from zero, so -2.675 gives -2.68. HalfEven and HalfOdd look at
  // the kept digit: 2.665 gives 2.66 and 2.67. A negative value that rounds to zero loses its
  // sign.
  struct Case {
    const char* value;
    RoundMode mode;
    const char* want;
  } cases[] = {
      {"2.675", RoundMode::HalfUp, "2.68"},    {"1.005", RoundMode::HalfUp, "1.01"},
      {"-2.675", RoundMode::HalfUp, "-2.68"},  {"2.675", RoundMode::HalfDown, "2.67"},
      {"2.6751", RoundMode::HalfDown, "2.68"}, {"2.675", RoundMode::HalfEven, "2.68"},
      {"2.665", RoundMode::HalfEven, "2.66"},  {"2.675", RoundMode::HalfOdd, "2.67"},
      {"2.665", RoundMode::HalfOdd, "2.67"},   {"2.671", RoundMode::Up, "2.68"},
      {"-2.671", RoundMode::Up, "-2.67"},      {"2.679", RoundMode::Down, "2.67"},
      {"-2.671", RoundMode::Down, "-2.68"},    {"2.670", RoundMode::Up, "2.67"},
      {"-0.004", RoundMode::HalfUp, "0.00"},   {"0.125", RoundMode::HalfUp, "0.13"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D(c.value).Round(2, c.mode).ToString(2), c.want)
        << c.value << " mode " << int(c.mode);
  }
}

TEST(Decimal, MultipliesAndDividesExactly) {
  EXPECT_EQ((D("14.9") * D("1.2")).ToString(12), "17.880000000000");
  // Endless quotients are rounded at the twelfth place, here from 6 to 7.
  EXPECT_EQ((D("2") / D("1.2")).ToString(12), "1.666666666667");
  EXPECT_EQ((D("-2") / D("3")).ToString(12), "-0.666666666667");
  EXPECT_EQ((D("99999999999999.5") * D("1.2")).ToString(1), "119999999999999.4");
  // Division by zero yields 0 instead of failing.
  EXPECT_EQ((D("10") / D("0")).ToString(0), "0");
}

TEST(Format, ShowsMoneyInTheLanguagesConventions) {
  // A given pattern overrides the locale's layout: the euro sign follows the 3.00 even in en-US.
  struct Case {
    const char *locale, *iso, *symbol, *pattern;
    int precision;
    const char *value, *want;
  } cases[] = {
      {"en-US", "EUR", "€", "", 2, "17.88", "€17.88"},
      {"fr-FR", "EUR", "€", "", 2, "17.88", "17,88\u00a0€"},
      {"fr-FR", "EUR", "€", "", 2, "1234.5", "1\u202f234,50\u00a0€"},
      {"en-US", "USD", "US$", "", 2, "2.675", "US$2.68"},
      {"en-US", "EUR", "€", "#,##0.00\u00a0¤", 2, "3", "3.00\u00a0€"},
      {"en-US", "JPY", "¥", "", 0, "1234.5", "¥1,235"},
      {"en-US", "EUR", "€", "", 3, "1.0005", "€1.001"},
      {"en-US", "EUR", "", "", 2, "-0.004", "€0.00"},
  };
  for (const Case& c : cases) {
    auto f = MoneyFormat::New(c.locale, c.iso, c.symbol, c.pattern, c.precision);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ((*f)->Format(*Decimal::Parse(c.value)), c.want) << c.locale << " " << c.value;
  }
  // The apostrophe opens a quoted literal that never closes, so New fails instead of returning a
  // formatter.
  EXPECT_FALSE(MoneyFormat::New("en-US", "EUR", "€", "#,##0.00 ¤ '", 2));
}

TEST(Format, ShowsPlainNumbersWithUpToThreeDecimals) {
  auto en = NumberFormat::New("en-US");
  auto fr = NumberFormat::New("fr-FR");
  ASSERT_TRUE(en && fr);
  EXPECT_EQ((*en)->Format(D("-10")), "-10");
  EXPECT_EQ((*en)->Format(D("-12.5")), "-12.5");
  EXPECT_EQ((*fr)->Format(D("-12.5")), "-12,5");
}

TEST(Format, LocalMinuteIsTheShopsWallClock) {
  // 2026-06-15 10:00:30 UTC is noon in Paris (summer time) and 05:00 in New York.
  const std::int64_t millis = 1781517630000;
  // The result packs year to second into one integer, with the 30 seconds dropped to 00.
  EXPECT_EQ(LocalMinute("Europe/Paris", millis), 20260615120000);
  EXPECT_EQ(LocalMinute("America/New_York", millis), 20260615060000);
  EXPECT_EQ(LocalMinute("", millis), 20260615100000);
}

}  // namespace
}  // namespace storefront::prestashop::pricing
