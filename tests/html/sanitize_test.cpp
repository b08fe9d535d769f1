/*
 * Checks how HTML from the shop's editor is made fit for a page and how plain text is drawn from
 * it. SanitizeHTML parses the input and writes out a well-formed tree with a limited set of tags
 * and attributes. PlainText keeps only the readable words, and can shorten them.
 */
#include "html/sanitize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace storefront::html {
namespace {

// Some outputs differ from the input on purpose: a new window gets a rel, "_top" is dropped,
// "100px" is not a plain number and goes, and images load lazily.
TEST(SanitizeHTML, KeepsWhatTheShopsEditorMakes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<p>Floral and <strong>bright</strong>, <em>sweet</em><br>finish</p>",
       "<p>Floral and <strong>bright</strong>, <em>sweet</em><br>finish</p>"},
      {"<ul><li>one<li>two</ul><ol start=\"3\"><li>three</li></ol>",
       "<ul><li>one</li><li>two</li></ul><ol start=\"3\"><li>three</li></ol>"},
      {"<h2>Origin</h2><blockquote><p>q</p></blockquote><div><span>x</span></div>",
       "<h2>Origin</h2><blockquote><p>q</p></blockquote><div><span>x</span></div>"},
      {"<table><tr><th scope=\"col\">a</th><td colspan=\"2\">b</td></tr></table>",
       "<table><tbody><tr><th scope=\"col\">a</th><td colspan=\"2\">b</td></tr></tbody></table>"},
      {"<a href=\"https://example.com/x?a=1&amp;b=2\" target=\"_blank\">x</a>",
       "<a href=\"https://example.com/x?a=1&amp;b=2\" target=\"_blank\" "
       "rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"/en/3-coffee\" target=\"_top\">c</a><a href=\"mailto:a@b.c\">m</a>",
       "<a href=\"/en/3-coffee\">c</a><a href=\"mailto:a@b.c\">m</a>"},
      {"<img src=\"/img/cms/a.jpg\" alt=\"A\" width=\"200\" height=\"100px\">",
       "<img src=\"/img/cms/a.jpg\" alt=\"A\" width=\"200\" loading=\"lazy\">"},
      // Entities stay text; the parser mends what is not closed.
      {"Tom &amp; Jerry &lt;3 <b>bold", "Tom &amp; Jerry &lt;3 <b>bold</b>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeHTML(c.in), c.want) << c.in;
}

// Three outcomes are told apart. Elements such as script, form or iframe vanish with their
// content, unknown ones such as section leave their text, and a link with a refused address stays
// without its href, while an image is dropped. Addresses are judged after entities are decoded and
// tabs and line breaks ignored, so "JaVa&#x09;Script&colon;" still counts as javascript.
TEST(SanitizeHTML, DropsWhatCouldRunOrRestyleThePage) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"<img src=x onerror=\"alert(1)\">", "<img src=\"x\" alt=\"\" loading=\"lazy\">"},
      {"<p onclick=\"x()\" style=\"position:fixed\" class=\"fixed inset-0\" id=\"a\">t</p>",
       "<p>t</p>"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"  JaVa&#x09;Script&colon;alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"java\nscript:alert(1)\">x</a>", "<a>x</a>"},
      {"<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>", "<a>x</a>"},
      {"<img src=\"data:image/png;base64,AAAA\" alt=\"d\">", ""},
      {"<img src=\"vbscript:x\">", ""},
      {"<iframe src=\"https://evil\"></iframe><object data=x>o</object><embed src=x>", ""},
      {"<style>body{display:none}</style><svg><script>1</script></svg>t", "t"},
      {"<form action=/x><input name=a><button>b</button></form>", ""},
      {"<!-- note --><section><font color=red>kept text</font></section>", "kept text"},
      {"<math><mi xlink:href=\"javascript:1\">m</mi></math>", ""},
      {"<noscript><img src=x onerror=1></noscript>", ""},
      {"<p title='\"><script>'>t</p>", "<p title=\"&#34;&gt;&lt;script&gt;\">t</p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeHTML(c.in), c.want) << c.in;
}

TEST(SanitizeHTML, DeepNestingKeepsItsTextAndStopsItsTags) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  deep += "core";
  const std::string out = SanitizeHTML(deep);
  EXPECT_NE(out.find("core"), std::string::npos);
  // One kept level costs 11 bytes, "<div></div>", so the limit of 868 bytes leaves room for 64
  // levels, whereas all 5000 would take 55000.
  EXPECT_LT(out.size(), 64u * 12 + 100);
}

// The end of a block separates words with one space, but an inline tag adds none: "bright" keeps
// its comma.
TEST(PlainText, TextAsAReaderSeesIt) {
  EXPECT_EQ(PlainText("<p>Floral and <strong>bright</strong>,</p><p>sweet&amp;long</p>"),
            "Floral and bright, sweet&long");
  EXPECT_EQ(PlainText("<p>a<script>alert(1)</script>b</p>\n\n<ul><li>x</li><li>y</li></ul>"),
            "ab x y");
  EXPECT_EQ(PlainText(""), "");
  EXPECT_EQ(PlainText("<p>   </p>"), "");
}

// The limit is in bytes and includes the 3 of the ellipsis. With 14, 11 remain, which ends inside
// "three", so the cut goes back to "two". With 8, 5 remain, room for two "é" of 2 bytes each.
TEST(PlainText, CutsAtAWordWithoutSplittingACharacter) {
  EXPECT_EQ(PlainText("<p>one two three four</p>", 14), "one two\xE2\x80\xA6");
  EXPECT_EQ(PlainText("short", 14), "short");
  // "é" is two bytes: a cut never lands inside it.
  EXPECT_EQ(PlainText("ééééééééééééé", 9), "ééé\xE2\x80\xA6");
  EXPECT_EQ(PlainText("ééééééééééééé", 8), "éé\xE2\x80\xA6");
}

}  // namespace
}  // namespace storefront::html
