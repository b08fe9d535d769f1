#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace storefront {
namespace {

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  // Trimming stops at an incomplete sequence: in the row ending in E2 80, the white space before
  // those two bytes stays because they are not white space themselves.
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
  // '@' and '[' sit just outside A to Z, so an off-by-one range would change them; C3 89 is a
  // capital letter in UTF-8 and stays.
  EXPECT_EQ(ToLowerASCII("\xC3\x89Z@[`"), "\xC3\x89z@[`");
}

TEST(TrimBlank, OnlyBlanksAndTabs) {
  EXPECT_EQ(TrimBlank(" \t a, b \t"), "a, b");
  EXPECT_EQ(TrimBlank("\r\na\n"), "\r\na\n");  // line ends are not field white space
  EXPECT_EQ(TrimBlank(" \t "), "");
  EXPECT_EQ(TrimByte("//a/b//", '/'), "a/b");
}

TEST(EqualFold, ASCIILettersOnly) {
  EXPECT_TRUE(EqualFold("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("Host", "Hos"));
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));  // no Unicode folding
  EXPECT_FALSE(EqualFold("[", "{"));                // bytes 0x20 apart that are not letters
  EXPECT_TRUE(StartsWithFold("HTTPS://shop", "https://"));
  // A text shorter than the prefix cannot match, even when all of it agrees.
  EXPECT_FALSE(StartsWithFold("http", "https"));
}

TEST(HasToken, CommaListElements) {
  EXPECT_TRUE(HasToken("keep-alive, Close", "close"));
  EXPECT_TRUE(HasToken(" ,\tclose\t,", "close"));
  // The token must be a whole list element; being part of a longer word is not enough.
  EXPECT_FALSE(HasToken("closed, x-close", "close"));
  EXPECT_FALSE(HasToken("", "close"));
  std::vector<std::string> got;
  // Empty elements are skipped, so the double and trailing commas add nothing and three elements
  // remain.
  ForEachListElement(" a ,, b\t,c,", [&](std::string_view e) { got.emplace_back(e); });
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

// Every expected value is what PHP 8.2's (int) cast gives for the same text.
TEST(PhpIntCast, AsPHPCastsAString) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::string, std::int64_t> cases[] = {
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" 12", 12},
      {"\t\n\r\v\f7", 7},
      {" \n 3", 3},
      {"\xC2\xA0"
       "5",
       0},  // U+00A0 is no white space to PHP
      {"+5", 5},
      {"-4", -4},
      {"- 5", 0},
      {"--5", 0},
      {"1.9", 1},
      {"-1.9", -1},
      {"1e3", 1000},
      {"1e", 1},
      {"1e+", 1},
      {"1e+5", 100000},
      {"1E-2", 0},
      {".5", 0},
      {"-.5", 0},
      {"12.", 12},
      {"1.5e3x", 1500},
      {"0x1A", 0},
      {"0012", 12},
      {"12 ", 12},
      {"3,5", 3},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"18446744073709551617", kMax},
      {"99999999999999999999999", kMax},
      {"00000000000000000000000000001", 1},
      {"1e19", kMax},
      {"-1e19", kMin},
      {"9e18", 9000000000000000000},
      {"1e400", 0},
      {"-1e400", 0},
      {"1e-400", 0},
      {std::string(308, '9'), kMax},
      {std::string(400, '9'), 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(PhpIntCast(text), want) << text;
}

}  // namespace
}  // namespace storefront
