#include "http/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include "http/handlers/request_values.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"

namespace storefront::http::dispatch {
namespace {

using testing::LogCapture;

// Rules that recognise fixed paths, and handlers that say who ran.
struct DispatchFixture : ::testing::Test {
  LogCapture logs;
  std::string ran;

  static MatchFunc Fixed(std::string path, std::int64_t id, std::string slug) {
    return [=](std::string_view p) -> std::optional<RouteMatch> {
      if (p != path && p != "/both") return std::nullopt;
      return RouteMatch{id, slug};
    };
  }
  web::Handler Named(std::string name) {
    return [this, name](web::Context&) -> web::Task<Result<void>> {
      ran = name;
      co_return Result<void>{};
    };
  }
  web::Handler Dispatcher() {
    return PageDispatcher({Fixed("/p/7-shirt", 7, "shirt"), Fixed("/3-clothes", 3, "clothes"),
                           Named("product"), Named("category"), Named("proxy")},
                          logs.logger());
  }
};

TEST_F(DispatchFixture, ProductWinsAndBothRulesAreAsked) {
  std::int64_t pid = -1, cid = -1;
  std::string slug;
  testing::RunHandler(Dispatcher(), testing::MakeRequest("GET", "/both"), nullptr,
                      [&](web::Context& c) {
                        pid = handlers::productID(c);
                        cid = handlers::categoryID(c);
                        slug = handlers::productSlug(c);
                      });
  EXPECT_EQ(ran, "product");
  EXPECT_EQ(pid, 7);
  EXPECT_EQ(slug, "shirt");
  EXPECT_EQ(cid, 0) << "category values are only set when the category page runs";
  const auto probe = logs.WithMsg("route dispatch probe");
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_TRUE(probe[0].at("product_match").as_bool());
  EXPECT_TRUE(probe[0].at("category_match").as_bool());
  EXPECT_EQ(probe[0].at("category_id").as_int64(), 3);
  EXPECT_EQ(LogCapture::Keys(probe[0]),
            (std::vector<std::string>{"time", "level", "msg", "method", "path", "product_match",
                                      "product_id", "product_slug", "category_match", "category_id",
                                      "category_slug"}));
  const auto decision = logs.WithMsg("route dispatch");
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(
      LogCapture::Keys(decision[0]),
      (std::vector<std::string>{"time", "level", "msg", "owner", "method", "path", "id", "slug"}));
  EXPECT_EQ(decision[0].at("owner").as_string(), "native");
}

TEST_F(DispatchFixture, CategoryLogsSlugBeforeID) {
  std::string slug;
  testing::RunHandler(Dispatcher(), testing::MakeRequest("GET", "/3-clothes"), nullptr,
                      [&](web::Context& c) { slug = handlers::categorySlug(c); });
  EXPECT_EQ(ran, "category");
  EXPECT_EQ(slug, "clothes");
  const auto decision = logs.WithMsg("route dispatch");
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(decision[0].at("owner").as_string(), "native-category");
  EXPECT_EQ(
      LogCapture::Keys(decision[0]),
      (std::vector<std::string>{"time", "level", "msg", "owner", "method", "path", "slug", "id"}));
}

TEST_F(DispatchFixture, NeitherRuleGoesToTheShopWithDecodedPath) {
  testing::RunHandler(Dispatcher(), testing::MakeRequest("GET", "/my%20cart?x=1"));
  EXPECT_EQ(ran, "proxy");
  const auto probe = logs.WithMsg("route dispatch probe");
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_EQ(probe[0].at("path").as_string(), "/my cart");
  EXPECT_FALSE(probe[0].at("product_match").as_bool());
  EXPECT_EQ(probe[0].at("product_id").as_int64(), 0);
  EXPECT_EQ(probe[0].at("category_slug").as_string(), "");
  const auto decision = logs.WithMsg("route dispatch");
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(decision[0].at("owner").as_string(), "prestashop");
  EXPECT_EQ(logs.Records().size(), 2u);
}

TEST_F(DispatchFixture, PassThroughWritesOneRecord) {
  testing::RunHandler(PassThrough(Named("proxy"), logs.logger()),
                      testing::MakeRequest("HEAD", "/p/7-shirt"));
  EXPECT_EQ(ran, "proxy");
  const auto recs = logs.Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("msg").as_string(), "route dispatch");
  EXPECT_EQ(recs[0].at("method").as_string(), "HEAD");
}

TEST(RequestValues, SlugFallbacksAndForeignTypes) {
  testing::RunWithContext(testing::MakeRequest("GET", "/"), [](web::Context& c) -> web::Task<void> {
    EXPECT_EQ(handlers::productID(c), 0);
    EXPECT_EQ(handlers::productSlug(c), "");
    c.Set("product_id", std::string("7"));
    EXPECT_EQ(handlers::productID(c), 0) << "a value of another type reads as 0";
    handlers::SetProductSlug(c, "");
    EXPECT_EQ(handlers::productSlug(c), "");
    handlers::SetCategoryID(c, 12);
    EXPECT_EQ(handlers::categoryID(c), 12);
    co_return;
  });
}

}  // namespace
}  // namespace storefront::http::dispatch
