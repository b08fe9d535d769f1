/*
 * Checks the size texts ParseByteSize accepts, with binary units in either case, and those it
 * refuses.
 */
#include "core/size.hpp"

#include <gtest/gtest.h>

namespace storefront {
namespace {

TEST(ByteSize, SettingTexts) {
  const struct {
    std::string_view text;
    std::optional<std::size_t> want;
  } cases[] = {
      {"1048576", 1048576},
      {"64k", 65536},
      {"64M", 64u << 20},
      {"1MiB", 1u << 20},
      {"2g", std::size_t{2} << 30},
      {"0", 0},
      {"", std::nullopt},
      {"k", std::nullopt},
      {"1t", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"18446744073709551615k", std::nullopt},
  };
  // "64k" is 64 * 1024 = 65536. The last row's number fits 64 bits by itself and overflows only
  // when multiplied by its unit.
  for (const auto& c : cases) EXPECT_EQ(ParseByteSize(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace storefront
