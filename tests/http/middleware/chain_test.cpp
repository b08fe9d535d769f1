// The request id, access log, recover stages and the central error handler together.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/middleware/access_log.hpp"
#include "http/middleware/error_handler.hpp"
#include "http/middleware/recover.hpp"
#include "http/middleware/request_id.hpp"
#include "http/middleware/session_storage.hpp"
#include "sql/db.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"
#include "web/app.hpp"
#include "web/json.hpp"

namespace storefront::http::middleware {
namespace {

using testing::LogCapture;
using testing::MakeRequest;
using testing::ServeApp;

// An app with the service's first three stages and a few routes that misbehave on purpose.
struct ChainFixture : ::testing::Test {
  // Declared before app, whose stages hold its logger: members are destroyed in reverse order, so
  // the log outlives them.
  LogCapture logs;
  web::App app;

  ChainFixture() {
    app.SetErrorHandler(HTTPErrorHandler(logs.logger()));
    app.Use(RequestID());
    app.Use(AccessLog(logs.logger()));
    app.Use(Recover(logs.logger()));
    app.GET("/dist*", web::StaticFiles("/dist", "tests/http/middleware/no-such-dir"));
    app.GET("/panic", [](web::Context&) -> web::Task<Result<void>> {
      throw std::runtime_error("boom");
      co_return Result<void>{};
    });
    app.GET("/late-error", [](web::Context& c) -> web::Task<Result<void>> {
      (void)co_await c.Write("partial");
      co_return Fail("failed after commit");
    });
    app.GET("/plain-error", [](web::Context&) -> web::Task<Result<void>> {
      co_return Fail(Wrap("read product", Error("db down")));
    });
    app.GET("/db-busy", [](web::Context&) -> web::Task<Result<void>> {
      co_return Fail(Wrap("read product", WrapText("Error 1205 (HY000): Lock wait timeout",
                                                   sql::ErrUnavailable())));
    });
    app.GET("/load-deadline", [](web::Context&) -> web::Task<Result<void>> {
      co_return Fail(Wrap("read product", ErrDeadlineExceeded()));
    });
    app.GET("/http-error", [](web::Context&) -> web::Task<Result<void>> {
      co_return Fail(Wrap("show", HTTPError(404, "product not found")));
    });
    app.GET("/non-string", [](web::Context&) -> web::Task<Result<void>> {
      co_return Fail(HTTPErrorWithValue(418, "map[x:1]"));
    });
    app.GET("/session", [](web::Context& c) -> web::Task<Result<void>> {
      auto s = std::make_shared<prestashop::cookie::SessionContext>();
      s->Status = prestashop::cookie::ParseStatus::Decoded;
      s->CustomerID = 7;
      s->CartID = 0;
      auto visit = std::make_shared<prestashop::session::Visit>();
      visit->Session = s;
      SetVisit(c, visit);
      co_return co_await web::JSONText(c, 200, "status", "ok");
    });
  }
};

// Made ids are 32 hex digits and never repeat: not within a thread's batch of random
// bytes, not across batches, not between threads.
TEST(RequestIDs, MadeIDsAreHexAndUnique) {
  std::set<std::string> seen;
  const auto take = [](std::vector<std::string>& into) {
    // An id of 32 hex digits holds 16 bytes, so the 300 ids of one thread come to 4800 bytes.
    for (int i = 0; i < 300; ++i) into.push_back(newRequestID());
  };
  std::vector<std::string> mine, other;
  take(mine);
  // Joined at once, so the other thread's list is complete before it is read and needs no lock.
  std::thread([&] { take(other); }).join();
  for (const auto* ids : {&mine, &other}) {
    for (const std::string& id : *ids) {
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
      // One set serves both lists, so an id made by both threads fails the insert just like a
      // repeat within one.
      EXPECT_TRUE(seen.insert(id).second) << "repeated: " << id;
    }
  }
}

TEST_F(ChainFixture, RequestIDMadeOrTakenAndLogged) {
  const auto made = ServeApp(app, MakeRequest("GET", "/session"));
  const std::string id(made.headers.Get("X-Request-Id"));
  EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9a-f]{32}$"))) << id;

  web::Headers h;
  h.Add("X-Request-Id", "abc");
  const auto given = ServeApp(app, MakeRequest("GET", "/session", h));
  EXPECT_EQ(given.headers.Get("X-Request-Id"), "abc");

  // Records keep the order of the requests: the first belongs to the made id, the second to the
  // given "abc".
  const auto recs = logs.WithMsg("request complete");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].at("request_id").as_string(), id);
  EXPECT_EQ(recs[1].at("request_id").as_string(), "abc");
  // Compares names and order together, so adding, dropping or moving a log field fails here.
  EXPECT_EQ(
      LogCapture::Keys(recs[0]),
      (std::vector<std::string>{"time", "level", "msg", "method", "path", "status", "latency_ms",
                                "request_id", "parse_status", "customer_id", "cart_id"}));
  EXPECT_EQ(recs[0].at("parse_status").as_string(), "decoded");
  EXPECT_EQ(recs[0].at("customer_id").as_int64(), 7);
  EXPECT_EQ(recs[0].at("cart_id").as_int64(), 0) << "a present 0 is 0, not null";
}

TEST_F(ChainFixture, MissingStaticFileIs404WithTwoRecords) {
  const auto resp = ServeApp(app, MakeRequest("GET", "/dist/missing.css"));
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(resp.body, "{\"error\":\"Not Found\"}\n");
  EXPECT_EQ(resp.headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(resp.headers.Get("X-Request-Id").empty());

  const auto complete = logs.WithMsg("request complete");
  const auto failed = logs.WithMsg("request failed");
  ASSERT_EQ(complete.size(), 1u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(complete[0].at("status").as_int64(), 200) << "logged before the error handler ran";
  EXPECT_EQ(complete[0].at("parse_status").as_string(), "anonymous");
  EXPECT_TRUE(complete[0].at("customer_id").is_null());
  EXPECT_EQ(failed[0].at("status").as_int64(), 404);
  EXPECT_EQ(failed[0].at("error").as_string(), "code=404, message=Not Found");
  EXPECT_EQ(failed[0].at("level").as_string(), "INFO") << "a 404 pages nobody";

  const auto pretty = ServeApp(app, MakeRequest("GET", "/dist/missing.css?pretty"));
  EXPECT_EQ(pretty.body, "{\n  \"error\": \"Not Found\"\n}\n");
}

TEST_F(ChainFixture, ErrorsBecomeJSONAnswers) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string logged;
  };
  const Case cases[] = {
      {"/plain-error", 500, R"({"error":"internal server error"})", "read product: db down"},
      {"/db-busy", 503, R"({"error":"service unavailable"})",
       "read product: Error 1205 (HY000): Lock wait timeout"},
      {"/load-deadline", 503, R"({"error":"service unavailable"})",
       "read product: context deadline exceeded"},
      {"/http-error", 404, R"({"error":"product not found"})",
       "show: code=404, message=product not found"},
      {"/non-string", 418, R"({"error":"internal server error"})", "code=418, message=map[x:1]"},
  };
  for (const auto& c : cases) {
    const auto resp = ServeApp(app, MakeRequest("GET", c.path));
    EXPECT_EQ(resp.status, c.status) << c.path;
    EXPECT_EQ(resp.body, c.body + "\n") << c.path;
    // Only a transient database failure or a read out of time says when to come back.
    EXPECT_EQ(resp.headers.Get("Retry-After"), c.status == 503 ? "5" : "") << c.path;
    const auto failed = logs.WithMsg("request failed");
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().at("error").as_string(), c.logged);
    // ERROR only for a 5xx: a cause that is ours (or the database's) to fix.
    EXPECT_EQ(failed.back().at("level").as_string(), c.status >= 500 ? "ERROR" : "INFO");
  }
}

TEST_F(ChainFixture, PanicIs500WithStackAndNoFailedRecord) {
  const auto resp = ServeApp(app, MakeRequest("GET", "/panic"));
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, "{\"error\":\"internal server error\"}\n");
  const auto panics = logs.WithMsg("panic recovered");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].at("error").as_string(), "boom");
  EXPECT_FALSE(panics[0].at("stack").as_string().empty());
  const auto complete = logs.WithMsg("request complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].at("status").as_int64(), 500);
  // Recover writes the answer itself, so no error is left for the error handler to log.
  EXPECT_TRUE(logs.WithMsg("request failed").empty());
}

TEST_F(ChainFixture, ErrorAfterCommitWritesNothingMore) {
  const auto resp = ServeApp(app, MakeRequest("GET", "/late-error"));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "partial");
  // The error handler leaves a response that has begun alone and does not log the error as a
  // failed request either.
  EXPECT_TRUE(logs.WithMsg("request failed").empty());
}

// The chain with a page writer that takes the requests under /page: what the error
// handler and the recover stage answer for page visits and for everything else.
struct PageChainFixture : ::testing::Test {
  LogCapture logs;
  web::App app;
  std::vector<int> asked;  // the statuses the writer was asked for

  PageChainFixture() {
    const PageErrorWriter pages = [this](web::Context& c, int status) -> web::Task<bool> {
      asked.push_back(status);
      if (!c.Req().path.starts_with("/page")) co_return false;
      c.ResponseHeaders().Set("Content-Type", "text/html; charset=utf-8");
      (void)co_await c.WriteHeader(status);
      (void)co_await c.Write("<p>page " + std::to_string(status) + "</p>");
      co_return true;
    };
    app.SetErrorHandler(HTTPErrorHandler(logs.logger(), pages));
    app.Use(Recover(logs.logger(), pages));
    for (const char* prefix : {"/page", "/api"}) {
      app.GET(std::string(prefix) + "/missing", [](web::Context&) -> web::Task<Result<void>> {
        co_return Fail(HTTPError(404, "product not found"));
      });
      app.GET(std::string(prefix) + "/db", [](web::Context&) -> web::Task<Result<void>> {
        co_return Fail(Wrap("read product", Error("db down at 10.0.0.5")));
      });
      app.GET(std::string(prefix) + "/timeout", [](web::Context&) -> web::Task<Result<void>> {
        co_return Fail(Wrap("read product", sql::ErrStatementTimeout()));
      });
      app.GET(std::string(prefix) + "/panic", [](web::Context&) -> web::Task<Result<void>> {
        throw std::runtime_error("boom");
        co_return Result<void>{};
      });
      app.GET(std::string(prefix) + "/late", [](web::Context& c) -> web::Task<Result<void>> {
        (void)co_await c.Write("partial");
        co_return Fail("failed after commit");
      });
    }
  }
};

TEST_F(PageChainFixture, PageVisitsGetThePageOthersKeepJSON) {
  const struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/page/missing", 404, "<p>page 404</p>"},
      {"/page/db", 500, "<p>page 500</p>"},
      {"/page/panic", 500, "<p>page 500</p>"},
      {"/page/timeout", 503, "<p>page 503</p>"},
      {"/api/timeout", 503, "{\"error\":\"service unavailable\"}\n"},
      {"/api/missing", 404, "{\"error\":\"product not found\"}\n"},
      {"/api/db", 500, "{\"error\":\"internal server error\"}\n"},
      {"/api/panic", 500, "{\"error\":\"internal server error\"}\n"},
  };
  for (const auto& c : cases) {
    asked.clear();
    const auto resp = ServeApp(app, MakeRequest("GET", c.path));
    EXPECT_EQ(resp.status, c.status) << c.path;
    EXPECT_EQ(resp.body, c.body) << c.path;
    EXPECT_EQ(asked, std::vector<int>{c.status}) << c.path;
    EXPECT_EQ(resp.headers.Get("Retry-After"), c.status == 503 ? "5" : "") << c.path;
  }
  // The error's text reaches the log, never the visitor.
  const auto failed = logs.WithMsg("request failed");
  ASSERT_EQ(failed.size(), 6u);
  EXPECT_EQ(failed[1].at("error").as_string(), "read product: db down at 10.0.0.5");
  EXPECT_EQ(failed[1].at("status").as_int64(), 500);
  EXPECT_EQ(logs.WithMsg("panic recovered").size(), 2u);
}

TEST_F(PageChainFixture, CommittedPagesAreLeftAlone) {
  const auto resp = ServeApp(app, MakeRequest("GET", "/page/late"));
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "partial");
  // Once a response has begun the writer is not even asked, as its page would land behind the
  // partial body.
  EXPECT_TRUE(asked.empty());
}

TEST(SessionStorage, DefaultsAndForeignValues) {
  testing::RunWithContext(MakeRequest("GET", "/"), [](web::Context& c) -> web::Task<void> {
    auto a = GetSession(c);
    auto b = GetSession(c);
    EXPECT_NE(a.get(), b.get()) << "each default is a new session";
    EXPECT_EQ(a->Status, prestashop::cookie::ParseStatus::Anonymous);
    EXPECT_TRUE(a->Values.empty());
    EXPECT_FALSE(a->CustomerID);
    EXPECT_EQ(GetVisit(c), nullptr);

    // The attached value replaces nothing useful: GetVisit checks the type and GetSession goes
    // back to its anonymous default.
    c.Attach(std::make_shared<std::string>("not a visit"));
    EXPECT_EQ(GetVisit(c), nullptr) << "a value of another type is not the visit";
    EXPECT_EQ(GetSession(c)->Status, prestashop::cookie::ParseStatus::Anonymous);

    SetVisit(c, std::make_shared<prestashop::session::Visit>());
    EXPECT_NE(GetVisit(c), nullptr);
    EXPECT_EQ(GetSession(c)->Status, prestashop::cookie::ParseStatus::Anonymous);
    // With a visit stored, GetSession hands out one shared object, so what one caller changes the
    // later ones see.
    EXPECT_EQ(GetSession(c).get(), GetSession(c).get()) << "a stored default is the stored one";
    co_return;
  });
}

}  // namespace
}  // namespace storefront::http::middleware
