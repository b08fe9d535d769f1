// The "request complete" record is written when the answer is out: its status is the
// one the client received, whoever made the answer.
#include <gtest/gtest.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using AccessTest = E2E;

TEST_F(AccessTest, RecordedStatusIsTheStatusSent) {
  // An upstream that refuses connections: proxied requests are answered 502.
  env_["PRESTASHOP_PROXY_TARGET"] =
      fmt::format("http://127.0.0.1:{}", storefront::testing::FreePort());
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string brokenCookie = fmt::format("{}=def50200{}", kCookieName, std::string(200, 'a'));
  std::string fields;
  for (int i = 0; i < 101; ++i) fields += fmt::format("X-F{}: v\r\n", i);
  struct Case {
    const char* name;
    std::string raw;
    int status;
  } cases[] = {
      {"probe", "GET /healthz HTTP/1.1\r\nHost: a\r\nX-Request-Id: acc-200\r\n\r\n", 200},
      {"missing static file", "GET /distance HTTP/1.1\r\nHost: a\r\nX-Request-Id: acc-404\r\n\r\n",
       404},
      // An unreadable cookie gets the guest page, never an error.
      {"undecodable cookie on an owned page",
       "GET /3-coffee HTTP/1.1\r\nHost: a\r\nX-Request-Id: acc-guest\r\nCookie: " + brokenCookie +
           "\r\n\r\n",
       200},
      {"shop unreachable", "GET /cart HTTP/1.1\r\nHost: a\r\nX-Request-Id: acc-502\r\n\r\n", 502},
      {"too many fields", "GET /healthz HTTP/1.1\r\nHost: a\r\n" + fields + "\r\n", 431},
      // A static directory named without its slash is sent to the name with it.
      {"directory without its slash",
       "GET /dist HTTP/1.1\r\nHost: a\r\nX-Request-Id: acc-301\r\n\r\n", 301},
      // No route takes this method anywhere: the answer names the methods that are.
      {"method no route takes",
       "PROPFIND /healthz HTTP/1.1\r\nHost: a\r\nX-Request-Id: acc-405\r\n\r\n", 405},
  };
  for (const auto& tc : cases) {
    HttpClient c(port_, 15s);
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.SendRaw(tc.raw)) << tc.name;
    auto res = c.ReadResponse();
    ASSERT_TRUE(res) << tc.name << ": " << res.error().Message();
    EXPECT_EQ(res->status, tc.status) << tc.name;
    if (tc.status == 301) {
      EXPECT_EQ(res->Header("Location"), "/dist/") << tc.name;
    }
    if (tc.status == 405) {
      EXPECT_NE(res->Header("Allow").find("GET"), std::string::npos) << res->Header("Allow");
    }
    const std::string id(res->Header("X-Request-Id"));
    ASSERT_FALSE(id.empty()) << tc.name << ": every answer carries a request id";
    const auto rec = RequestComplete(id);
    ASSERT_TRUE(rec) << tc.name;
    EXPECT_EQ(Str(rec->if_contains("status")), std::to_string(res->status)) << tc.name;
    EXPECT_EQ(Str(rec->if_contains("bytes")), std::to_string(res->body.size())) << tc.name;
    EXPECT_EQ(Str(rec->if_contains("level")), "INFO") << tc.name;
  }
  // The answers the HTTP layer makes itself show in the record with the session unknown.
  const auto refused = WaitRecord("request complete", [](const json::object& r) {
    return Str(r.if_contains("status")) == "431";
  });
  ASSERT_TRUE(refused);
  EXPECT_EQ(Str(refused->if_contains("parse_status")), "anonymous");
}

}  // namespace
}  // namespace storefront::e2e
