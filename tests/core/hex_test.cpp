#include "core/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace storefront {
namespace {

TEST(EncodeHex, EveryByteValue) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = EncodeHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(2 * 0xA9, 2), "a9");
  EXPECT_EQ(hex.substr(496), "f8f9fafbfcfdfeff");
  EXPECT_EQ(EncodeHex(""), "");
  const unsigned char digest[] = {0xDE, 0xAD, 0x00, 0x0F};
  EXPECT_EQ(EncodeHex(digest, sizeof digest), "dead000f");
}

TEST(ExpandHexInPlace, BytesInTheUpperHalf) {
  std::string buf = "..\x01\xAB";  // two raw bytes in the upper half of room for four digits
  ExpandHexInPlace(buf.data(), 2);
  EXPECT_EQ(buf, "01ab");
}

}  // namespace
}  // namespace storefront
