#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/handlers/page_theme.hpp"

namespace storefront::http::handlers {
namespace {

// A value inside the head's <script>: nothing in it may end the element or open a comment.
TEST(ScriptSafeJSON, EscapesWhatCouldEndTheScript) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"</script><script>alert(1)</script>"})",
       R"({"name":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"})"},
      {R"({"a":"<!--"})", R"({"a":"\u003c!--"})"},
      {R"({"q":"a&b"})", R"({"q":"a\u0026b"})"},
      {R"({"plain":1})", R"({"plain":1})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ScriptSafeJSON(in), want) << in;
}

// Tools::getToken() as the shop computes it: md5 of the cookie key, the customer's id and
// password hash, and the script's name; a guest has neither id nor hash.
TEST(PageToken, HashesTheKeyTheCustomerAndTheScript) {
  EXPECT_EQ(PageToken("key", 0, ""), "3d0eae2023532d4f9cc96e72fc345fef");  // md5("key/index.php")
  EXPECT_NE(PageToken("key", 3, "$2y$hash"), PageToken("key", 0, ""));
  EXPECT_EQ(PageToken("key", 3, "h").size(), 32u);
}

}  // namespace
}  // namespace storefront::http::handlers
