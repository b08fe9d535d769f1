// The shop's side of the time limits: an answer head that does not come is a 504, a body
// that stops arriving cuts the answer and closes the client connection. The limits are
// small and the shop never sends what is missing, so the outcome is certain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_shop.hpp"
#include "shop_fixture.hpp"

namespace storefront::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(ShopTimeoutTest, HeadThatDoesNotComeIs504) {
  ScriptedShop shop({.head = ""});  // reads the request and says nothing
  ProxyServer proxy(shop.URL(), 1, ProxyOptions([](auto& o) { o.headerTimeout = 200ms; }));
  struct Case {
    std::string method, body;
  } cases[] = {{"GET", ""}, {"POST", "qty=1"}};
  for (const auto& c : cases) {
    StderrCapture err;
    auto r = Fetch(proxy.Port(), c.method, "/slow-page", {}, c.body);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 504) << c.method;
    EXPECT_EQ(r->body, "") << c.method;
    EXPECT_THAT(err.Text(),
                HasSubstr(" http: proxy error: timeout awaiting response headers from " +
                          shop.URL().substr(7) + "\n"))
        << c.method;
  }
  // The proxy let go of the shop's connection.
  EXPECT_TRUE(shop.WaitClosed());
}

TEST(ShopTimeoutTest, BodyThatStopsArrivingIsCut) {
  constexpr size_t kSent = 100'000;
  ScriptedShop shop({.head = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n",
                     .body = 1 << 20,
                     .pauseAt = kSent});  // never resumed
  // The head's limit stays long: the body's shorter one must still be kept.
  ProxyServer proxy(shop.URL(), 1, ProxyOptions([](auto& o) { o.readTimeout = 200ms; }));
  StderrCapture err;
  HttpClient client(proxy.Port());
  ASSERT_TRUE(client.Send("GET", "/big"));
  std::string got;
  for (;;) {
    auto piece = client.ReadSome();
    ASSERT_TRUE(piece) << piece.error().Message();
    if (piece->empty()) break;  // the proxy closed the client connection
    got += *piece;
  }
  const size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_THAT(got.substr(0, end), HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got.substr(0, end), HasSubstr("Content-Length: 1048576"));
  // Everything the shop sent, and nothing after it.
  EXPECT_EQ(got.substr(end + 4), Pattern(0, kSent));
  EXPECT_THAT(err.Text(), HasSubstr(" http: proxy error: read response body from " +
                                    shop.URL().substr(7) + ": timeout\n"));
  EXPECT_TRUE(shop.WaitClosed());
}

}  // namespace
}  // namespace storefront::testing
