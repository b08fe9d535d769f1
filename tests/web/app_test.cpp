/*
 * Checks how the app picks a handler for a method and path, and what happens when none fits.
 * Requests go through a fake transport straight into the app, and most handlers answer with their
 * own name, so the response body tells which route served. Other tests follow an error through the
 * middleware chain to the error handler and move an app with its routes.
 */
#include "web/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_transport.hpp"
#include "web/json.hpp"

namespace storefront::web {
namespace {

using testing::MakeRequest;
using testing::ServeApp;

// A handler that answers with its own name, so a test sees which route served.
Handler Named(std::string name) {
  // The coroutine reads the name from the closure rather than from a copy in its own frame, so the
  // stored handler must outlive the call.
  return [name](Context& c) -> Task<Result<void>> { co_return co_await c.Write(name); };
}

// GET has exact, prefix and catch-all routes; the other methods have only the catch-all.
App RouteTable() {
  App app;
  app.GET("/dist*", Named("static"));
  app.GET("/healthz", Named("healthz"));
  app.GET("/readyz", Named("readyz"));
  app.GET("/*", Named("dispatch"));
  for (const char* m : {"POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS", "CONNECT", "TRACE"})
    app.Add(m, "/*", Named(std::string("pass-") + m));
  return app;
}

// The star is a plain prefix match, so "/dist*" takes "/distance" as well. An exact route ignores
// the query but not a trailing slash, and HEAD does not fall back to a GET route.
TEST(AppTest, RoutesByPrecedence) {
  const App app = RouteTable();
  struct Case {
    const char* method;
    const char* target;
    const char* served;
  } cases[] = {
      {"GET", "/distance", "static"},
      {"GET", "/dist", "static"},
      {"GET", "/dist/app.css", "static"},
      {"GET", "/healthz", "healthz"},
      {"GET", "/healthz?x=1", "healthz"},
      {"HEAD", "/healthz", "pass-HEAD"},
      {"POST", "/dist/app.css", "pass-POST"},
      {"GET", "/healthz/", "dispatch"},
      {"GET", "/", "dispatch"},
      {"GET", "/en/3-clothes", "dispatch"},
      {"GET", "/di", "dispatch"},
      {"DELETE", "/readyz", "pass-DELETE"},
  };
  for (const auto& tc : cases) {
    auto res = ServeApp(app, MakeRequest(tc.method, tc.target));
    EXPECT_EQ(res.body, tc.served) << tc.method << " " << tc.target;
    EXPECT_EQ(res.status, 200) << tc.method << " " << tc.target;
  }
}

TEST(AppTest, LongestPrefixWinsAndFallsBackByMethod) {
  App app;
  app.GET("/a*", Named("a"));
  app.GET("/ab*", Named("ab"));
  app.Add("POST", "/a*", Named("post-a"));
  EXPECT_EQ(ServeApp(app, MakeRequest("GET", "/abc")).body, "ab");
  EXPECT_EQ(ServeApp(app, MakeRequest("GET", "/ax")).body, "a");
  // "/ab*" has no POST: the less specific "/a*" serves.
  EXPECT_EQ(ServeApp(app, MakeRequest("POST", "/abc")).body, "post-a");
  // No pattern at all: 404 through the default error answer.
  auto res = ServeApp(app, MakeRequest("GET", "/zzz"));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\"error\":\"Not Found\"}\n");
}

// PROPFIND is registered nowhere, yet the path exists for other methods, so the result is 405
// instead of 404.
TEST(AppTest, MethodNotAllowedRunsThroughChainWithAllow) {
  App app = RouteTable();
  std::vector<std::string> seen;
  // The middleware added first runs outermost. It copies next, because the parameter is gone once
  // this function returns.
  app.Use([&](Handler next) -> Handler {
    return [&, next](Context& c) -> Task<Result<void>> {
      seen.push_back("outer");
      auto r = co_await next(c);
      // The error comes back as a value, so the outer layer sees it before the error handler
      // writes the answer.
      seen.push_back(r ? "ok" : r.error().Message());
      co_return r;
    };
  });
  app.Use([&](Handler next) -> Handler {
    return [&, next](Context& c) -> Task<Result<void>> {
      seen.push_back("inner");
      co_return co_await next(c);
    };
  });
  Error handled("none");
  app.SetErrorHandler([&](const Error& e, Context& c) -> Task<void> {
    handled = e;
    (void)co_await JSONText(c, e.HTTPStatus(), "error", *e.HTTPMessage());
  });

  auto res = ServeApp(app, MakeRequest("PROPFIND", "/healthz"));
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.body, "{\"error\":\"Method Not Allowed\"}\n");
  EXPECT_EQ(res.headers.Get("Allow"),
            "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS, CONNECT, TRACE");
  EXPECT_EQ(handled.Message(), "code=405, message=Method Not Allowed");
  EXPECT_THAT(seen,
              ::testing::ElementsAre("outer", "inner", "code=405, message=Method Not Allowed"));
}

TEST(AppTest, ErrorHandlerNotCalledOnSuccess) {
  App app;
  app.GET("/x", Named("x"));
  int calls = 0;
  app.SetErrorHandler([&](const Error&, Context&) -> Task<void> {
    ++calls;
    co_return;
  });
  EXPECT_EQ(ServeApp(app, MakeRequest("GET", "/x")).body, "x");
  EXPECT_EQ(calls, 0);
}

// Routes must move along with the app.
TEST(AppTest, SurvivesMove) {
  App app;
  app.GET("/x", Named("x"));
  App moved = std::move(app);
  EXPECT_EQ(ServeApp(moved, MakeRequest("GET", "/x")).body, "x");
}

}  // namespace
}  // namespace storefront::web
