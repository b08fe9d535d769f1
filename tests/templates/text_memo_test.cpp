#include "templates/text_memo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "html/sanitize.hpp"

namespace storefront::templates {
namespace {

// What the thread remembers is what converting afresh gives, for each operation and
// limit apart, also for a text seen before and after the memory started over.
TEST(TextMemo, GivesWhatConvertingGives) {
  const std::string texts[] = {
      "",
      "<p>Plain <b>bold</b> &amp; <script>alert(1)</script>more</p>",
      "<p onclick=\"x()\">A <a href=\"javascript:x\">link</a> and <img src=x onerror=y></p>",
      "<ul><li>one</li><li>two</li></ul>" + std::string(600, 'z'),
  };
  const std::size_t limits[] = {0, 5, 400};
  // A long run of distinct texts goes past the memory's budget in between.
  const std::string filler(64 * 1024, 'f');
  for (int round = 0; round < 3; ++round) {
    for (const auto& t : texts) {
      EXPECT_EQ(SanitizedHTML(t), html::SanitizeHTML(t)) << t;
      for (const std::size_t limit : limits)
        EXPECT_EQ(PlainTextOf(t, limit), html::PlainText(t, limit)) << limit << " " << t;
    }
    if (round == 1) {
      for (int i = 0; i < 80; ++i) (void)PlainTextOf(filler + std::to_string(i), 0);
    }
  }
}

}  // namespace
}  // namespace storefront::templates
