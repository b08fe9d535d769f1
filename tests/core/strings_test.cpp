#include "core/strings.hpp"

#include <gtest/gtest.h>

namespace storefront {
namespace {

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\x85\xC2\xA0x\xC2\xA0", "x"},              // U+0085, U+00A0
      {"\xE1\x9A\x80x\xE2\x80\x80\xE2\x80\x8A", "x"},  // U+1680, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x"},  // U+2028 ... U+3000
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"\xC2\xA1x", "\xC2\xA1x"},
      {"\xA0x\xC2", "\xA0x\xC2"},  // stray bytes are not white space
      {"\xE3\x80", "\xE3\x80"},
      {"x\xE2\x80\x80 \xE2\x80", "x\xE2\x80\x80 \xE2\x80"},
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(ToLowerASCII, OnlyASCIILetters) {
  EXPECT_EQ(ToLowerASCII("WWW.Example.COM:8080"), "www.example.com:8080");
  EXPECT_EQ(ToLowerASCII("\xC3\x89Z@[`"), "\xC3\x89z@[`");
}

}  // namespace
}  // namespace storefront
