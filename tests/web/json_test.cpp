/*
 * Checks the exact bytes and headers of JSON answers. Answer runs JSON in a handler on a fake
 * transport and returns what was recorded; the tests vary the request's query, the value and the
 * headers set beforehand. JSONText is held to the same escaping and layout for a single key and
 * text.
 */
#include "web/json.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/fake_transport.hpp"

namespace storefront::web {
namespace {

using testing::MakeRequest;
using testing::RunWithContext;

testing::RecordedResponse Answer(std::string target, const boost::json::value& v, int status = 200,
                                 Headers preset = {}) {
  return RunWithContext(MakeRequest("GET", std::move(target)), [&](Context& c) -> Task<void> {
    // Set before JSON runs, so a test can show which headers JSON leaves as it finds them.
    for (const auto& [k, val] : preset) c.ResponseHeaders().Set(k, val);
    auto r = co_await JSON(c, status, v);
    EXPECT_TRUE(r.has_value());
  });
}

TEST(JSONTest, CompactWithHeadersAndEscapes) {
  boost::json::value v = {{"error", "<a href=\"x\">&</a>"}, {"n", 3}, {"ok", true}};
  auto res = Answer("/", v, 503);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  const std::string want =
      "{\"error\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\"n\":3,\"ok\":true}\n";
  EXPECT_EQ(res.body, want);
  EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(want.size()));
}

TEST(JSONTest, KeepsExistingContentType) {
  Headers h;
  h.Set("Content-Type", "application/problem+json");
  auto res = Answer("/", boost::json::value{{"a", 1}}, 200, h);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/problem+json");
}

TEST(JSONTest, PrettyWithAnyValueIndentsTwoSpaces) {
  boost::json::value v =
      boost::json::parse(R"({"error":"Not Found","list":[1,2.5,{"x":null}],"empty":{},"none":[]})");
  const std::string want =
      "{\n  \"error\": \"Not Found\",\n  \"list\": [\n    1,\n    2.5,\n    {\n      \"x\": null\n"
      "    }\n  ],\n  \"empty\": {},\n  \"none\": []\n}\n";
  // The parameter's presence decides, not its value: even "pretty=0" indents, while the longer
  // name "prettyx" below does not.
  for (const char* target : {"/?pretty", "/?pretty=", "/?a=1&pretty=0"}) {
    EXPECT_EQ(Answer(target, v).body, want) << target;
  }
  EXPECT_EQ(Answer("/?prettyx", v).body.find("\n "), std::string::npos);
}

TEST(JSONTest, NumbersAsShortestText) {
  // Whole doubles lose their fraction, so 1.0 prints as 1. The last two are the limits of the
  // 64-bit types and must not pass through a double, which would round them. The lowest is written
  // as a subtraction because 9223372036854775808 does not fit in a long long.
  boost::json::value v = boost::json::array{1.0,
                                            0.1,
                                            1e21,
                                            1e-7,
                                            -2.5e-300,
                                            123456789.0,
                                            -9223372036854775807LL - 1,
                                            18446744073709551615ULL};
  EXPECT_EQ(Answer("/", v).body,
            "[1,0.1,1e+21,1e-7,-2.5e-300,123456789,-9223372036854775808,18446744073709551615]\n");
}

TEST(JSONTest, NonFiniteIsAnError) {
  auto res = RunWithContext(MakeRequest("GET", "/"), [&](Context& c) -> Task<void> {
    auto r = co_await JSON(c, 200, boost::json::value(std::nan("")));
    EXPECT_FALSE(r.has_value());
  });
  // The value is rejected before the head goes out, so after the error a handler could still send
  // another answer.
  EXPECT_FALSE(res.headWritten);
}

TEST(JSONTest, TextForm) {
  auto res = RunWithContext(MakeRequest("GET", "/"), [&](Context& c) -> Task<void> {
    (void)co_await JSONText(c, 404, "error", "a<b");
  });
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\"error\":\"a\\u003cb\"}\n");
  res = RunWithContext(MakeRequest("GET", "/?pretty"), [&](Context& c) -> Task<void> {
    (void)co_await JSONText(c, 404, "error", "Not Found");
  });
  EXPECT_EQ(res.body, "{\n  \"error\": \"Not Found\"\n}\n");
}

}  // namespace
}  // namespace storefront::web
