#include "http/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include "http/middleware/session_storage.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"
#include "web/app.hpp"

namespace storefront::http::dispatch {
namespace {

using prestashop::session::PageKind;
using prestashop::session::PageMatch;
using prestashop::session::Visit;
using testing::LogCapture;

// Visits whose rules recognise fixed paths ("/both" matches both), and pages that say
// who ran and with which page.
struct DispatchFixture : ::testing::Test {
  // The dispatch records are debug records: written only at that level.
  void SetUp() override { log::SetMinLevel(log::Level::Debug); }
  // The level is set by a free function, not on this fixture's logger, so it has to be put back or
  // later tests would run at debug level.
  void TearDown() override { log::SetMinLevel(log::Level::Info); }

  LogCapture logs;
  // Name of the handler that ran last; empty while none has run.
  std::string ran;
  // Written by the NamedPage stubs alone, so it keeps its default value when the proxy answers.
  PageMatch page;

  static std::shared_ptr<Visit> VisitOf(std::string_view path) {
    auto v = std::make_shared<Visit>();
    v->Path = std::string(path);
    if (path == "/p/7-shirt" || path == "/both") v->Rules.Product = {PageKind::Product, 7, "shirt"};
    if (path == "/3-clothes" || path == "/both")
      v->Rules.Category = {PageKind::Category, 3, "clothes"};
    v->Page = v->Rules.Page();
    if (path == "/elsewhere/3-clothes") {
      v->Page = {PageKind::Category, 3, "clothes"};
      v->Redirect = prestashop::session::ShopRedirect{302, "http://shop.test/?a=1", true};
    }
    return v;
  }
  PageHandler NamedPage(std::string name) {
    return [this, name](web::Context&, const Visit& v) -> web::Task<Result<void>> {
      ran = name;
      page = v.Page;
      co_return Result<void>{};
    };
  }
  web::Handler Named(std::string name) {
    return [this, name](web::Context&) -> web::Task<Result<void>> {
      ran = name;
      co_return Result<void>{};
    };
  }
  // The dispatcher behind a stage that attaches the visit (none with attach false).
  web::Handler Dispatcher(bool attach = true) {
    web::Handler d = PageDispatcher({NamedPage("product"), NamedPage("category"), Named("proxy")},
                                    logs.logger());
    return [d, attach](web::Context& c) -> web::Task<Result<void>> {
      if (attach) middleware::SetVisit(c, VisitOf(c.Req().path));
      co_return co_await d(c);
    };
  }
};

// Routing must not depend on logging: the product page still runs, but at Info neither the probe
// nor the decision is written.
TEST_F(DispatchFixture, NoDispatchRecordsAtTheDefaultLevel) {
  log::SetMinLevel(log::Level::Info);
  testing::RunHandler(Dispatcher(), testing::MakeRequest("GET", "/both"));
  EXPECT_EQ(ran, "product");
  EXPECT_TRUE(logs.WithMsg("route dispatch").empty());
  EXPECT_TRUE(logs.WithMsg("route dispatch probe").empty());
}

TEST_F(DispatchFixture, ProductWinsAndBothRulesAreLogged) {
  testing::RunHandler(Dispatcher(), testing::MakeRequest("GET", "/both"));
  EXPECT_EQ(ran, "product");
  EXPECT_EQ(page.ID, 7);
  EXPECT_EQ(page.Slug, "shirt");
  const auto probe = logs.WithMsg("route dispatch probe");
  ASSERT_EQ(probe.size(), 1u);
  EXPECT_TRUE(probe[0].at("product_match").as_bool());
  EXPECT_TRUE(probe[0].at("category_match").as_bool());
  EXPECT_EQ(probe[0].at("category_id").as_int64(), 3);
  // The whole key list is compared in order, so adding, renaming or moving a log field fails here.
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

// The key order differs by page kind: a product's decision has id before slug, a category's has
// slug before id.
TEST_F(DispatchFixture, CategoryLogsSlugBeforeID) {
  testing::RunHandler(Dispatcher(), testing::MakeRequest("GET", "/3-clothes"));
  EXPECT_EQ(ran, "category");
  EXPECT_EQ(page.Slug, "clothes");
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
  // The logged path is percent-decoded and has lost its query: "/my%20cart?x=1" becomes "/my
  // cart".
  EXPECT_EQ(probe[0].at("path").as_string(), "/my cart");
  EXPECT_FALSE(probe[0].at("product_match").as_bool());
  // Fields of a rule that did not match are still written, as 0 or an empty string, so they can be
  // read without checking for them.
  EXPECT_EQ(probe[0].at("product_id").as_int64(), 0);
  EXPECT_EQ(probe[0].at("category_slug").as_string(), "");
  const auto decision = logs.WithMsg("route dispatch");
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(decision[0].at("owner").as_string(), "prestashop");
  // One probe and one decision, nothing else.
  EXPECT_EQ(logs.Records().size(), 2u);
}

// The path would match the product rule, yet the proxy runs: PassThrough looks at no rule and so
// writes a decision without a probe.
TEST_F(DispatchFixture, PassThroughWritesOneRecord) {
  testing::RunHandler(PassThrough(Named("proxy"), logs.logger()),
                      testing::MakeRequest("HEAD", "/p/7-shirt"));
  EXPECT_EQ(ran, "proxy");
  const auto recs = logs.Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].at("msg").as_string(), "route dispatch");
  EXPECT_EQ(recs[0].at("method").as_string(), "HEAD");
}

// The catch-all as start-up builds it: TRACE and CONNECT are answered 405 here, with the
// methods the path has, and never reach the shop; every other method does.
TEST_F(DispatchFixture, TraceAndConnectNeverReachTheShop) {
  web::App app;
  app.GET("/*", Dispatcher());
  app.Add("HEAD", "/*", Dispatcher());
  for (const std::string_view m : kPassThroughMethods)
    app.Add(m, "/*", PassThrough(Named("proxy"), logs.logger()));
  for (const char* m : {"TRACE", "CONNECT"}) {
    SCOPED_TRACE(m);
    ran.clear();
    const auto resp = testing::ServeApp(app, testing::MakeRequest(m, "/3-clothes"));
    EXPECT_EQ(resp.status, 405);
    EXPECT_EQ(ran, "");
    EXPECT_EQ(resp.headers.Get("Allow"), "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
  }
  for (const std::string_view m : kPassThroughMethods) {
    SCOPED_TRACE(m);
    ran.clear();
    const auto resp = testing::ServeApp(app, testing::MakeRequest(std::string(m), "/3-clothes"));
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(ran, "proxy");
  }
}

// A page asked for at another host gets the shop's redirect, and no page runs.
TEST_F(DispatchFixture, AnotherHostsPageIsSentToTheShopsURL) {
  for (const char* method : {"GET", "HEAD"}) {
    ran.clear();
    const auto resp =
        testing::RunHandler(Dispatcher(), testing::MakeRequest(method, "/elsewhere/3-clothes"));
    EXPECT_EQ(ran, "") << method;
    EXPECT_EQ(resp.status, 302);
    EXPECT_EQ(resp.headers.Get("Location"), "http://shop.test/?a=1");
    EXPECT_EQ(resp.headers.Get("Cache-Control"), "no-cache");
    EXPECT_EQ(resp.body, "");
  }
}

TEST_F(DispatchFixture, WithoutAVisitTheShopAnswers) {
  // With no visit attached there are no rules to consult, so even a product path must reach the
  // fallback instead of failing.
  testing::RunHandler(Dispatcher(false), testing::MakeRequest("GET", "/p/7-shirt"));
  EXPECT_EQ(ran, "proxy");
}

}  // namespace
}  // namespace storefront::http::dispatch
