/*
 * Checks that Quote wraps text in double quotes and escapes whatever is not printable, valid
 * UTF-8.
 */
#include "core/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace storefront {
namespace {

TEST(Quote, ControlBytesAndUnicode) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},         // printable UTF-8 kept
      {"\xFF\xC3", R"("\xff\xc3")"},                                        // invalid UTF-8
      {"\xC0\xAF", R"("\xc0\xaf")"},                                        // overlong form
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},                                // a surrogate
      {"a\xC2\x85z", R"("a\u0085z")"},                                      // C1 control
      {"\xE2\x80\xA8\xE2\x80\x8B\xEF\xBB\xBF", R"("\u2028\u200b\ufeff")"},  // separators
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace storefront
