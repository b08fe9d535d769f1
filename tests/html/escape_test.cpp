/*
 * Checks the two guards between shop data and the page: the escaping of text and the filter on
 * link addresses. Escaping replaces five characters and passes every other byte through, whether
 * it returns a new string or appends to one. CheckURL hands back its input unchanged or puts the
 * fixed kInertURL in its place.
 */
#include "html/escape.hpp"

#include <gtest/gtest.h>

#include "html/url_check.hpp"

namespace storefront::html {
namespace {

TEST(Escape, ExactlyFiveReplacements) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"it's \"quoted\"", "it&#39;s &#34;quoted&#34;"},
      {"&amp;", "&amp;amp;"},  // already escaped text is escaped again
      {"<<>>&&", "&lt;&lt;&gt;&gt;&amp;&amp;"},
      // Everything else passes unchanged: other punctuation, controls, UTF-8, NUL.
      {"a=b; c/d `e` {f} \\g\t\n", "a=b; c/d `e` {f} \\g\t\n"},
      {"Caf\xc3\xa9 \xe2\x82\xac 5", "Caf\xc3\xa9 \xe2\x82\xac 5"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(c.in), c.want) << "input: " << c.in;
  }
}

// Each special character is tried at positions 0 to 49 of a 50-byte text, so a scan that works in
// blocks is tested at the block edges and in the tail.
TEST(Escape, FindsEverySpecialByteAtAnyOffsetOfLongText) {
  const std::pair<char, std::string_view> specials[] = {
      {'&', "&amp;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}};
  for (const auto& [c, rep] : specials) {
    for (size_t at = 0; at < 50; ++at) {
      std::string in(50, 'x');
      in[at] = c;
      const std::string want = std::string(at, 'x') + std::string(rep) + std::string(49 - at, 'x');
      ASSERT_EQ(Escape(in), want) << c << " at " << at;
    }
  }
  // Bytes with the high bit set are not mistaken for special ones.
  const std::string high(40, '\xbc');
  EXPECT_EQ(Escape(high + "<" + high), high + "&lt;" + high);
}

// Text already in the buffer is markup and stays as it is; only the appended part is escaped.
TEST(Escape, AppendsToExistingText) {
  std::string out = "<p>";
  AppendEscaped(out, "1 < 2");
  EXPECT_EQ(out, "<p>1 &lt; 2");
}

// The scheme is whatever precedes the first ':', compared without regard to case, unless a '/'
// comes earlier. So "/a:b" has no scheme, while ":nothing" has an empty one and is refused.
TEST(CheckURL, AllowsRelativeAndSixSchemesOnly) {
  const struct {
    std::string_view in;
    bool passes;
  } cases[] = {
      {"", true},
      {"/cart", true},
      {"relative/path?q=1", true},
      {"#top", true},
      {"//cdn.example/x.css", true},
      {"/a:b", true},   // '/' before the first ':'
      {"./x:y", true},  // likewise
      {"http://shop.test/", true},
      {"HTTPS://shop.test/", true},
      {"mailto:a@b.c", true},
      {"tel:+331234", true},
      {"ftp://files.test", true},
      {"FtPs://files.test", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},  // no trimming: the scheme is " javascript"
      {"java\tscript:x", false},
      {"data:text/html,<script>", false},
      {"vbscript:x", false},
      {"httpx://x", false},
      {"http", true},  // no colon at all
      {":nothing", false},
      {"?next=javascript:x", false},  // only '/' exempts what precedes the colon
  };
  for (const auto& c : cases) {
    const std::string_view got = CheckURL(c.in);
    if (c.passes) {
      EXPECT_EQ(got, c.in) << c.in;
    } else {
      EXPECT_EQ(got, kInertURL) << c.in;
    }
  }
  EXPECT_TRUE(kInertURL.starts_with("about:invalid#"));
}

}  // namespace
}  // namespace storefront::html
