/*
 * Checks the header list, the parsed views of a request and the write state of a context, mostly
 * without a server. Headers are built by hand, requests come from MakeRequest, and the context
 * test runs a handler on a fake transport, then compares what the handler saw with what was
 * recorded.
 */
#include "web/context.hpp"

#include <gtest/gtest.h>

#include "support/fake_transport.hpp"

namespace storefront::web {
namespace {

TEST(Headers, CaseInsensitiveOrderedWithRepeats) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("X-Other", "x");
  h.Add("set-cookie", "b=2");
  EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.Values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  // Set replaces both earlier values but keeps the position and the spelling of the first, so
  // begin() still gives "Set-Cookie".
  h.Set("set-Cookie", "c=3");
  EXPECT_EQ(h.Values("Set-Cookie"), (std::vector<std::string_view>{"c=3"}));
  EXPECT_EQ(h.begin()->first, "Set-Cookie") << "Set keeps the first field's place";
  h.Del("x-other");
  EXPECT_FALSE(h.Has("X-Other"));
  EXPECT_EQ(h.Get("missing"), "");
}

TEST(Request, CookiesInOrderAcrossHeaders) {
  Headers h;
  // The two fields hold six pieces and give four cookies: the name with a space and the empty
  // piece between ";;" are skipped, the quotes around "two" are removed, and "c=" counts with an
  // empty value. The repeated "a" is kept.
  h.Add("Cookie", "a=1; b=\"two\"; bad name=x");
  h.Add("Cookie", "a=3;;c=");
  const auto r = testing::MakeRequest("GET", "/", h);
  const auto cookies = r.Cookies();
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0].Name, "a");
  EXPECT_EQ(cookies[1].Value, "two");
  EXPECT_EQ(cookies[2].Value, "3");
  EXPECT_EQ(cookies[3].Name, "c");
  EXPECT_EQ(cookies[3].Value, "");
}

TEST(Request, QueryAndRemoteIP) {
  auto r = testing::MakeRequest("GET", "/x?pretty&a=1+2&b=%41");
  EXPECT_TRUE(r.HasQueryParam("pretty"));
  // "pre" is a prefix of "pretty", so a match on part of a name would fail here.
  EXPECT_FALSE(r.HasQueryParam("pre"));
  EXPECT_EQ(r.QueryParam("a"), "1 2");
  EXPECT_EQ(r.QueryParam("b"), "A");
  EXPECT_EQ(r.RemoteIP(), "192.0.2.10");
  r.remoteAddr = "[2001:db8::1]:443";
  EXPECT_EQ(r.RemoteIP(), "2001:db8::1");
}

TEST(Context, WriteCommitsOnceWithRecordedStatus) {
  auto resp =
      testing::RunWithContext(testing::MakeRequest("GET", "/"), [](Context& c) -> Task<void> {
        EXPECT_EQ(c.Status(), 200);
        EXPECT_FALSE(c.Committed());
        c.ResponseHeaders().Set("Content-Type", "text/plain");
        (void)co_await c.WriteHeader(404);
        (void)co_await c.WriteHeader(500);
        (void)co_await c.Write("abc");
        EXPECT_TRUE(c.Committed());
        // The first WriteHeader fixed the head, so the later 500 changes neither this status nor
        // the one sent.
        EXPECT_EQ(c.Status(), 404);
        EXPECT_EQ(c.BytesWritten(), 3u);
      });
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, "abc");
  EXPECT_EQ(resp.headers.Get("content-type"), "text/plain");
}

}  // namespace
}  // namespace storefront::web
