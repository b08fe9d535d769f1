// Kept pages: how they are sent, and how a page in demand is made again before it expires.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/handlers/page_memo.hpp"

#include <chrono>

#include "support/decode.hpp"
#include "support/fake_transport.hpp"

namespace storefront::http::handlers {
namespace {

using namespace std::chrono_literals;

std::string SomePage() {
  std::string html = "<!doctype html><html><body>";
  for (int i = 0; i < 200; ++i) html += "<p>Espresso blend, 250 g, tax incl.</p>";
  return html + "</body></html>";
}

// One page sent for each Accept-Encoding: its length is known, the coded bodies decode to
// the page, and a HEAD gets the head alone.
TEST(PageMemoTest, SendsThePageWithItsLengthInTheAskedCoding) {
  const RenderedPage page(SomePage(), {});
  struct Case {
    std::string method, acceptEncoding, coding;
  } const cases[] = {
      {"GET", "", ""}, {"GET", "gzip", "gzip"}, {"GET", "gzip, br", "br"}, {"HEAD", "br", "br"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.acceptEncoding);
    web::Headers h;
    if (!c.acceptEncoding.empty()) h.Add("Accept-Encoding", c.acceptEncoding);
    auto resp = storefront::testing::RunHandler(
        [&page](web::Context& ctx) { return WritePage(ctx, page); },
        storefront::testing::MakeRequest(c.method, "/en/3-coffee", h));
    ASSERT_EQ(resp.status, 200);
    EXPECT_EQ(resp.headers.Get("Content-Encoding"), c.coding);
    EXPECT_EQ(resp.headers.Get("Vary"), "Accept-Encoding");
    EXPECT_EQ(resp.headers.Get("Cache-Control"), "private");
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/html; charset=utf-8");
    if (c.method == "HEAD") {
      EXPECT_TRUE(resp.body.empty());
      continue;
    }
    EXPECT_EQ(resp.headers.Get("Content-Length"), std::to_string(resp.body.size()));
    std::optional<std::string> text = resp.body;
    if (c.coding == "gzip") text = storefront::testing::DecodeGzip(resp.body);
    if (c.coding == "br") text = storefront::testing::DecodeBrotli(resp.body);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, page.HTML());
  }
}

// Past half its life, or once the shop-wide snapshots changed, a kept page goes to one
// reader as a miss (to be made again); the others keep getting it until it is replaced
// or expires. The memo's time is the test's.
TEST(PageMemoTest, OneReaderRenewsAnAgedOrOutdatedPage) {
  clock::Manual time;
  cache::Options opts;
  opts.maxAge = 10s;
  opts.clock = &time;
  const PageMemo memo(opts);
  const auto before = std::make_shared<const int>(1), after = std::make_shared<const int>(2);
  const std::vector<std::shared_ptr<const void>> inputs{before}, reloaded{after};
  auto keep = [&](std::string key, std::string html) {
    const PageStamp stamp = memo.Stamp();
    memo.Keep(std::move(key), std::make_shared<const RenderedPage>(std::move(html), inputs, stamp),
              stamp, {});
  };
  keep("old", "<p>b</p>");
  time.Advance(6s);  // "old" is past half its life
  keep("young", "<p>a</p>");
  keep("outdated", "<p>c</p>");
  EXPECT_NE(memo.Find("young", inputs), nullptr);
  EXPECT_NE(memo.Find("young", inputs), nullptr);
  for (const auto& [key, current] : {std::pair{"old", inputs}, std::pair{"outdated", reloaded}}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(memo.Find(key, current), nullptr) << "the first reader makes it again";
    EXPECT_NE(memo.Find(key, current), nullptr) << "the others are still served";
    EXPECT_NE(memo.Find(key, current), nullptr);
  }
  keep("old", "<p>d</p>");
  ASSERT_NE(memo.Find("old", inputs), nullptr);
  EXPECT_EQ(memo.Find("old", inputs)->HTML(), "<p>d</p>");

  // Its whole life over, a page is gone for every reader.
  time.Advance(11s);
  EXPECT_EQ(memo.Find("old", inputs), nullptr);
  EXPECT_EQ(memo.Find("old", inputs), nullptr);
}

// A page's prices are the minute's: in the next minute it is made again, by one reader.
TEST(PageMemoTest, ANewMinuteRenewsThePage) {
  clock::Manual time;
  cache::Options opts;
  opts.maxAge = 10min;
  opts.clock = &time;
  const PageMemo memo(opts);
  const std::vector<std::shared_ptr<const void>> inputs;
  const PageStamp stamp = memo.Stamp();
  memo.Keep("page", std::make_shared<const RenderedPage>("<p>x</p>", inputs, stamp),
            stamp, {});
  EXPECT_NE(memo.Find("page", inputs), nullptr);
  time.Advance(1min);
  EXPECT_EQ(memo.Find("page", inputs), nullptr);
  EXPECT_NE(memo.Find("page", inputs), nullptr);
}

}  // namespace
}  // namespace storefront::http::handlers
