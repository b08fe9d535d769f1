/*
 * Checks which setting texts ParseDuration reads as milliseconds and which it refuses with
 * nullopt.
 */
#include "core/duration.hpp"

#include <gtest/gtest.h>

namespace storefront {
namespace {

TEST(Duration, SettingTexts) {
  using std::chrono::milliseconds;
  // A bare number counts seconds, so "75" equals "75s". The eleven-digit count is refused although
  // its milliseconds would fit in 64 bits.
  const struct {
    std::string_view text;
    std::optional<milliseconds> want;
  } cases[] = {
      {"75", milliseconds(75000)},  {"75s", milliseconds(75000)},   {"500ms", milliseconds(500)},
      {"2m", milliseconds(120000)}, {"0", milliseconds(0)},         {"", std::nullopt},
      {"-1s", std::nullopt},        {"1h", std::nullopt},           {"s", std::nullopt},
      {"1.5s", std::nullopt},       {"99999999999s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace storefront
