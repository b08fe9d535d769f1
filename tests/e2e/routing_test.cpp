// The route table, probes, request ids and access records, and hostile framing,
// against the real binary.
#include <cstdlib>
#include <regex>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using RoutingTest = E2E;
using ProbeTest = E2E;
using BadInputTest = E2E;

bool IsPath(const json::object& r, std::string_view path) {
  return Str(r.if_contains("path")) == path;
}

// The stand-in shop's echo of the request it received.
json::object Echo(const HttpResponse& r) {
  // The error_code overload reports bad JSON without throwing. A body that is no JSON, such as an
  // HTML page, or JSON that is no object, gives an empty object, in which the callers' if_contains
  // finds nothing.
  boost::system::error_code ec;
  auto v = json::parse(r.body, ec);
  return !ec && v.is_object() ? v.as_object() : json::object{};
}

bool EchoHasHeader(const json::object& echo, std::string_view name) {
  const auto* headers = echo.if_contains("headers");
  if (!headers || !headers->is_array()) return false;
  // The echo lists headers as arrays with the name at index 0, a shape that can hold a repeated
  // name, which an object's keys could not. Only the outer list is checked above, so an entry must
  // never be empty.
  for (const auto& h : headers->as_array()) {
    if (web::EqualFold(std::string(h.as_array()[0].as_string()), name)) return true;
  }
  return false;
}

TEST_F(RoutingTest, StaticFilesUnderDist) {
  WriteStatic("app.css", "body{color:red}");
  WriteStatic("sub/index.html", "<p>sub</p>");
  ASSERT_NO_FATAL_FAILURE(Start());

  auto css = Get("/dist/app.css");
  ASSERT_TRUE(css) << css.error().Message();
  EXPECT_EQ(css->status, 200);
  EXPECT_THAT(std::string(css->Header("Content-Type")), StartsWith("text/css"));
  EXPECT_EQ(css->body, "body{color:red}");

  auto dir = Get("/dist/sub");
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->status, 301);
  EXPECT_EQ(dir->Header("Location"), "/dist/sub/");

  // "/distance" begins with "/dist": the static route answers, not the dispatcher.
  auto r = Get("/distance", H({{"X-Request-Id", "distance-1"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->Header("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{\"error\":\"Not Found\"}\n");
  const auto complete = RequestComplete("distance-1");
  ASSERT_TRUE(complete);
  EXPECT_EQ(Str(complete->if_contains("status")), "404") << "the status sent";
  const auto failed = WaitRecord("request failed", [](const json::object&) { return true; });
  ASSERT_TRUE(failed);
  EXPECT_EQ(Str(failed->if_contains("level")), "INFO") << "a 404 is no error of ours";
  EXPECT_EQ(Str(failed->if_contains("status")), "404");
  EXPECT_EQ(Str(failed->if_contains("error")), "code=404, message=Not Found");
  for (const auto& rec : Records("route dispatch probe")) EXPECT_FALSE(IsPath(rec, "/distance"));

  auto pretty = Get("/distance?pretty");
  ASSERT_TRUE(pretty);
  EXPECT_EQ(pretty->body, "{\n  \"error\": \"Not Found\"\n}\n");
}

// HEAD is answered as GET is, without the body: our files and pages here (a new
// visitor's cookie and rows included, as the shop's own page makes them), the rest by
// the shop.
TEST_F(RoutingTest, HeadAsGet) {
  WriteStatic("app.css", "body{color:red}");
  ASSERT_NO_FATAL_FAILURE(UseOwnShop());
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::string target : {"/dist/app.css", "/en/3-coffee", "/en/coffee/1-x.html"}) {
    SCOPED_TRACE(target);
    auto get = Get(target, H({{"Accept-Encoding", "gzip"}}));
    auto head =
        Do("HEAD", target, H({{"Accept-Encoding", "gzip"}, {"X-Request-Id", "head" + target}}));
    ASSERT_TRUE(get && head);
    EXPECT_EQ(head->status, get->status);
    EXPECT_EQ(head->body, "");
    for (const char* field :
         {"Content-Type", "Content-Encoding", "Vary", "Cache-Control", "ETag", "Last-Modified"})
      EXPECT_EQ(head->Header(field), get->Header(field)) << field;
    EXPECT_EQ(head->headers.Values("Set-Cookie").size(), get->headers.Values("Set-Cookie").size());
    const auto rec = RequestComplete("head" + target);
    ASSERT_TRUE(rec);
    EXPECT_EQ(Str(rec->if_contains("method")), "HEAD");
  }
  EXPECT_EQ(Shop().Query("SELECT COUNT(*) FROM ps_guest"), "6\n") << "two page visits each";
  auto shop = Do("HEAD", "/cart", H({{"X-Request-Id", "head-cart"}}));
  ASSERT_TRUE(shop);
  const auto pass = WaitRecord("route dispatch", [](const json::object& r) {
    return Str(r.if_contains("method")) == "HEAD" && Str(r.if_contains("path")) == "/cart";
  });
  ASSERT_TRUE(pass);
  EXPECT_EQ(Str(pass->if_contains("owner")), "prestashop");
}

TEST_F(RoutingTest, ProbesAreGetOnlyAndExact) {
  ASSERT_NO_FATAL_FAILURE(Start());

  // HEAD on a probe path is passed to the shop: one "route dispatch" record, no probe.
  auto head = Do("HEAD", "/healthz");
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->status, 200);
  // Matched by method, as this is the test's only HEAD request.
  const auto pass = WaitRecord("route dispatch", [](const json::object& r) {
    return Str(r.if_contains("method")) == "HEAD";
  });
  ASSERT_TRUE(pass);
  // The keys are compared as an ordered list, so adding, dropping or moving a field of the record
  // fails here. A request for the shop has no "id" or "slug", unlike one for a page of ours.
  EXPECT_EQ(KeysOf(*pass),
            (std::vector<std::string>{"time", "level", "msg", "owner", "method", "path"}));
  EXPECT_EQ(Str(pass->if_contains("owner")), "prestashop");
  EXPECT_EQ(Str(pass->if_contains("path")), "/healthz");

  // A trailing slash is not the probe: the page dispatcher sends it to the shop.
  auto slash = Get("/healthz/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->status, 200);
  EXPECT_EQ(Str(Echo(*slash).if_contains("path")), "/healthz/");
  const auto probe = WaitRecord("route dispatch probe",
                                [](const json::object& r) { return IsPath(r, "/healthz/"); });
  ASSERT_TRUE(probe);
  EXPECT_EQ(KeysOf(*probe),
            (std::vector<std::string>{"time", "level", "msg", "method", "path", "product_match",
                                      "product_id", "product_slug", "category_match", "category_id",
                                      "category_slug"}));
  // Rules that do not match still write their fields, with false, 0 and an empty string as values,
  // so the record has the same keys for every outcome checked here.
  EXPECT_EQ(Str(probe->if_contains("product_match")), "false");
  EXPECT_EQ(Str(probe->if_contains("category_id")), "0");
  EXPECT_EQ(Str(probe->if_contains("category_slug")), "");

  // No route at all for the method: 405 with the methods the path has.
  auto propfind = Do("PROPFIND", "/3-coffee");
  ASSERT_TRUE(propfind);
  EXPECT_EQ(propfind->status, 405);
  EXPECT_EQ(propfind->body, "{\"error\":\"Method Not Allowed\"}\n");
  // Each method is looked for on its own, so the order and the separators of the list are left
  // open.
  const std::string allow(propfind->Header("Allow"));
  for (const char* m : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}) {
    EXPECT_THAT(allow, HasSubstr(m));
  }
  const auto failed = WaitRecord("request failed", [](const json::object& r) {
    return Str(r.if_contains("status")) == "405";
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(Str(failed->if_contains("error")), "code=405, message=Method Not Allowed");
}

TEST_F(RoutingTest, RequestIDsAndAccessRecords) {
  ASSERT_NO_FATAL_FAILURE(Start());

  auto minted = Get("/healthz");
  ASSERT_TRUE(minted);
  const std::string id(minted->Header("X-Request-Id"));
  // regex_match must cover the whole id: exactly 32 lowercase hex digits, which is 16 bytes.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  const auto rec = RequestComplete(id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(KeysOf(*rec), (std::vector<std::string>{"time", "level", "msg", "method", "path",
                                                    "status", "bytes", "latency_ms", "request_id",
                                                    "parse_status", "customer_id", "cart_id"}));
  EXPECT_EQ(Str(rec->if_contains("level")), "INFO");
  EXPECT_EQ(Str(rec->if_contains("method")), "GET");
  EXPECT_EQ(Str(rec->if_contains("path")), "/healthz");
  EXPECT_EQ(Str(rec->if_contains("status")), "200");
  // The latency must be a JSON integer; a fraction such as 0.42 would parse as a double and fail.
  // Both kinds are accepted because the parser picks the signed or the unsigned one by the size of
  // the value.
  ASSERT_TRUE(rec->at("latency_ms").is_int64() || rec->at("latency_ms").is_uint64());
  // The request carries no cookie, so the visitor is anonymous. The two ids are then written as
  // JSON null and not left out, as the key list above requires.
  EXPECT_EQ(Str(rec->if_contains("parse_status")), "anonymous");
  EXPECT_EQ(Str(rec->if_contains("customer_id")), "null");
  EXPECT_EQ(Str(rec->if_contains("cart_id")), "null");

  // A client id is kept whatever it holds, proxied answers included; the record shows
  // the decoded path.
  const std::string odd = "abc \"quoted\" " + std::string(300, 'x');
  // The id has 313 characters, with spaces and quotes. The quotes need escaping in the JSON log,
  // so finding the record by this id below also proves that it survives being written and parsed.
  auto kept = Get("/caf%C3%A9?x=1", H({{"X-Request-Id", odd}}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Header("X-Request-Id"), odd);
  // The shop gets the path still percent-encoded, as the visitor sent it; only our own record
  // decodes it.
  EXPECT_EQ(Str(Echo(*kept).if_contains("path")), "/caf%C3%A9");
  const auto keptRec = RequestComplete(odd);
  ASSERT_TRUE(keptRec);
  EXPECT_EQ(Str(keptRec->if_contains("path")), "/café");

  // A minted id is ours alone: the shop does not receive it.
  auto proxied = Get("/cart");
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->Header("X-Request-Id").size(), 32u);
  EXPECT_FALSE(EchoHasHeader(Echo(*proxied), "X-Request-Id")) << proxied->body;
}

// A private MariaDB of our own, stopped and started by the test.
class SecondServer {
 public:
  // The directory identifies the server: every script call passes the same one. The DSN is asked
  // for only after a successful start and only once, so it has to stay valid when the server is
  // stopped and started again.
  SecondServer() : dir_(storefront::testing::MakeTempDir("sf-mdb-")) {
    ok_ = Script("start") == 0;
    if (ok_)
      dsn_ = CommandLine(fmt::format("SF_MARIADB_DIR='{}' {}/scripts/mariadb.sh dsn", dir_,
                                     storefront::testing::SourceDir()));
  }
  ~SecondServer() {
    // The server must be down before its directory is deleted. This also runs after a failed start
    // or an earlier Stop, so the result is ignored, and the error_code overload keeps remove_all
    // from throwing out of a destructor.
    Script("stop");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Tells whether the constructor succeeded, not whether the server runs now: it stays true after
  // Stop.
  bool Ok() const { return ok_ && !dsn_.empty(); }
  const std::string& DSN() const { return dsn_; }
  bool Stop() { return Script("stop") == 0; }
  bool Start() { return Script("start") == 0; }

 private:
  int Script(const char* verb) const {
    // Runs through the shell and blocks until the script ends. Standard output is dropped, while
    // errors still show in the test's output.
    return std::system(fmt::format("SF_MARIADB_DIR='{}' {}/scripts/mariadb.sh {} >/dev/null", dir_,
                                   storefront::testing::SourceDir(), verb)
                           .c_str());
  }
  std::string dir_, dsn_;
  bool ok_ = false;
};

TEST_F(ProbeTest, HealthAndReadiness) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto health = Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->Header("Content-Type"), "application/json");
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}\n");

  auto ready = Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  // The private server writes its binary log: the change feed follows it.
  EXPECT_EQ(ready->body, "{\"status\":\"ready\",\"changes\":{\"mode\":\"binlog\",\"lag_ms\":0}}\n");
  auto pretty = Get("/readyz?pretty=");
  ASSERT_TRUE(pretty);
  EXPECT_EQ(pretty->body,
            "{\n  \"status\": \"ready\",\n  \"changes\": {\n    \"mode\": \"binlog\",\n"
            "    \"lag_ms\": 0\n  }\n}\n");
}

// Readiness while one database goes away and comes back, without a restart.
TEST_F(ProbeTest, ReadinessFollowsTheDatabases) {
  // Both cases share this server, so each turn has to leave it started for the database that the
  // next turn creates.
  SecondServer second;
  ASSERT_TRUE(second.Ok()) << "second MariaDB did not start";
  struct Case {
    std::string which, envKey, message;
  } const cases[] = {
      {"own database", "APP_DB_DSN", "app db unavailable"},
      {"shop database", "PRESTASHOP_DB_DSN", "prestashop db unavailable"},
  };
  const Env base = env_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    // Undoes the previous turn's change. Only one DSN at a time may point to the second server, or
    // stopping it would take both databases away and the message could not be tied to one of them.
    env_ = base;
    TestDatabase db(second.DSN());
    ASSERT_TRUE(db.Ok());
    // Only the shop's database needs the demo data; for the own database the service is given an
    // empty one.
    if (c.envKey == "PRESTASHOP_DB_DSN") {
      ASSERT_TRUE(storefront::testing::LoadShop(db, storefront::testing::ShopData::Demo));
    }
    env_[c.envKey] = db.DSN();
    ASSERT_NO_FATAL_FAILURE(Start());
    auto up = Get("/readyz");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);

    ASSERT_TRUE(second.Stop());
    const auto asked = std::chrono::steady_clock::now();
    // The key in the id keeps the two turns apart, for example "down-APP_DB_DSN" and
    // "down-PRESTASHOP_DB_DSN".
    auto down = Get("/readyz", H({{"X-Request-Id", "down-" + c.envKey}}));
    ASSERT_TRUE(down) << down.error().Message();
    // A probe has to give up on a dead database quickly; an answer that came only after a long
    // connection timeout would be of little use to whoever polls it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(down->body, "{\"error\":\"" + c.message + "\"}\n");
    const auto complete = RequestComplete("down-" + c.envKey);
    ASSERT_TRUE(complete);
    EXPECT_EQ(Str(complete->if_contains("status")), "503") << "the status sent";
    const auto failed = WaitRecord("request failed", [&](const json::object& r) {
      return Str(r.if_contains("error")) == "code=503, message=" + c.message;
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(Str(failed->if_contains("status")), "503");
    // Probes still answer, and the process stays up.
    auto health = Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    // Back again: ready within a few seconds, without a restart (a connection that
    // died with the server may cost one failed probe per I/O thread).
    ASSERT_TRUE(second.Start());
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (status != 200 && std::chrono::steady_clock::now() < until) {
      auto back = Get("/readyz");
      // A 503 keeps the loop asking until the five seconds are over, but no answer at all ends the
      // test, since the process itself must stay reachable throughout.
      ASSERT_TRUE(back);
      status = back->status;
    }
    EXPECT_EQ(status, 200);
    // Ends this turn's service while its database object still exists, and before the next turn
    // changes the environment.
    service_.reset();
  }
}

TEST_F(BadInputTest, RefusedFramingClosesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    // In "length and chunked", both readings end the body after the same five bytes, "0" and two
    // line ends, so /smuggle2 follows as a complete request that must not be served. In "differing
    // lengths", 4 covers "abcd" while 40 would wait for 36 more bytes that never come.
    std::string name, raw;
  } const cases[] = {
      {"malformed request line", "GET/smuggle HTTP/1.1 junk\r\nHost: a\r\n\r\n"},
      {"malformed header", "GET /smuggle HTTP/1.1\r\nHost: a\r\nNo colon here\r\n\r\n"},
      {"length and chunked",
       "POST /smuggle HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n"
       "\r\n0\r\n\r\nGET /smuggle2 HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"differing lengths",
       "POST /smuggle HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\nabcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection of its own for each case, as the refusal is expected to end it.
    HttpClient raw(port_);
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.SendRaw(c.raw));
    auto r = raw.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 400);
    // Once the framing is in doubt, nobody can say where the next request begins, so the remaining
    // bytes must be dropped with the connection.
    EXPECT_TRUE(raw.WaitClosed(5s));

    // The next connection is served.
    auto next = Get("/healthz");
    ASSERT_TRUE(next) << next.error().Message();
    EXPECT_EQ(next->status, 200);
  }
  // Nothing of it reached the shop.
  for (const auto& rec : Records("route dispatch")) {
    // The prefix covers /smuggle2 as well, the request placed behind the chunked body.
    EXPECT_THAT(Str(rec.if_contains("path")), ::testing::Not(StartsWith("/smuggle")));
  }
  EXPECT_TRUE(service_->Running());
}

// TRACE and CONNECT are answered here, 405 as nginx answers them, and never reach the
// shop: a TRACE would come back with the visitor's cookies in its body.
TEST_F(RoutingTest, TraceAndConnectAreRefusedHere) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string cookie = fmt::format("{}=secret-cookie-value", kCookieName);
  struct Case {
    std::string name, raw;
  } const cases[] = {
      {"TRACE on a page",
       "TRACE /3-coffee HTTP/1.1\r\nHost: a\r\nX-Request-Id: trace-1\r\n"
       "Cookie: " +
           cookie + "\r\n\r\n"},
      {"TRACE to the shop",
       "TRACE /echo HTTP/1.1\r\nHost: a\r\nX-Request-Id: trace-2\r\n"
       "Cookie: " +
           cookie + "\r\n\r\n"},
      {"CONNECT",
       "CONNECT shop.example:443 HTTP/1.1\r\nHost: shop.example:443\r\n"
       "X-Request-Id: connect-1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient raw(port_, 15s);
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.SendRaw(c.raw));
    auto r = raw.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->body, "{\"error\":\"Method Not Allowed\"}\n");
    EXPECT_THAT(r->body, ::testing::Not(HasSubstr("secret-cookie-value")));
    EXPECT_EQ(r->Header("Allow"), "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    EXPECT_FALSE(r->headers.Has("Set-Cookie"));
    const auto rec = RequestComplete(r->Header("X-Request-Id"));
    ASSERT_TRUE(rec);
    EXPECT_EQ(Str(rec->if_contains("status")), "405");
  }
  for (const auto& rec : Records("route dispatch")) {
    const std::string method = Str(rec.if_contains("method"));
    EXPECT_NE(method, "TRACE") << "never passed to the shop";
    EXPECT_NE(method, "CONNECT") << "never passed to the shop";
  }
  // Refusals of the client's, not failures of ours.
  for (const auto& rec : Records("request failed")) {
    EXPECT_EQ(Str(rec.if_contains("level")), "INFO");
  }
  // The other methods still go to the shop.
  auto options = Do("OPTIONS", "/echo");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_EQ(Str(Echo(*options).if_contains("method")), "OPTIONS");
}

// A chunked body whose framing lines end in a bare LF is answered 400 at once (and so
// recorded), as a head with a bare LF is, rather than read until the body's time limit
// (longer than the client waits here) and recorded as 408.
TEST_F(BadInputTest, ChunkedBodyWithBareLineFeedsIsRefusedAtOnce) {
  env_["HTTP_BODY_READ_TIMEOUT"] = "60s";
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string head =
      "POST /bare-lf HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nX-Request-Id: ";
  const struct {
    std::string id, body;
  } cases[] = {
      {"lf-every-line", "4\nWiki\n0\n\n"},
      {"lf-last-line", "4\r\nWiki\r\n0\r\n\n"},
      {"lf-trailer", "4\r\nWiki\r\n0\r\nX-T: 1\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    HttpClient raw(port_, 15s);
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.SendRaw(head + c.id + "\r\n\r\n" + c.body));
    auto r = raw.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(raw.WaitClosed(5s));
    const auto rec = RequestComplete(c.id);
    ASSERT_TRUE(rec);
    EXPECT_EQ(Str(rec->if_contains("status")), "400") << "not 408";
  }
  EXPECT_TRUE(service_->Running());
}

// ---- links and the paths the service takes ----

using LinksTest = E2E;

// A page's answer, 200, as text.
std::string PageBody(const Result<HttpResponse>& r) {
  // No failure is recorded here. The text returned makes a caller's HasSubstr fail and shows the
  // error, but it would satisfy a Not(HasSubstr), so callers need at least one check for text that
  // must be present.
  if (!r) return "<no answer: " + r.error().Message() + ">";
  // Not fatal: the body is returned for other statuses too. It is cut to 400 characters to keep
  // the failure message readable.
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 400);
  return r->body;
}

TEST_F(LinksTest, AShopWithoutLanguagesInItsURLs) {
  // French switched off: one active language, so neither links nor paths carry one.
  ASSERT_NO_FATAL_FAILURE(UseOwnShop("UPDATE ps_lang SET active = 0 WHERE id_lang = 2;"));
  ASSERT_NO_FATAL_FAILURE(Start());

  const std::string tea = PageBody(Get("/4-tea"));
  EXPECT_THAT(tea, HasSubstr("href=\"/tea/7-darjeeling-first-flush-100g-3760123450072.html\""));
  // This is what a link would look like if it were built onto the path of the page being shown.
  EXPECT_THAT(tea, ::testing::Not(HasSubstr("/4-tea/tea/")));

  // The link above ends in the EAN-13; the same product opens without it.
  const std::string product = PageBody(Get("/tea/7-darjeeling-first-flush-100g.html"));
  EXPECT_THAT(product, HasSubstr("href=\"/4-tea\""));
  // "tea" is the first segment of the product's path but a category, not a language, so it must
  // not be carried over as a prefix.
  EXPECT_THAT(product, ::testing::Not(HasSubstr("/tea/4-tea")));
}

TEST_F(LinksTest, AMultilingualShopLinksInThePagesLanguage) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    std::string target, link;
  } const cases[] = {
      // Reached without a language: the visit's language all the same.
      {"/3-coffee",
       "href=\"/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html\""},
      {"/FR/3-cafe", "href=\"/fr/cafe/1-ethiopie-yirgacheffe-grains-250g-3760123450010.html\""},
      // Home lists coffee and tea: each card names its own default category.
      {"/en/2-home", "href=\"/en/tea/7-darjeeling-first-flush-100g-3760123450072.html\""},
      {"/en/2-home",
       "href=\"/en/coffee/1-ethiopia-yirgacheffe-whole-beans-250g-3760123450010.html\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string body = PageBody(Get(c.target));
    EXPECT_THAT(body, HasSubstr(c.link));
    // Product 7 is listed in Home, but its link must name Tea, its default category, and not the
    // category being shown.
    EXPECT_THAT(body, ::testing::Not(HasSubstr("/home/7-")));
  }
}

TEST_F(LinksTest, TheShopsOtherPagesAreTheShops) {
  env_["PRESTASHOP_VERSION"] = "8.1.7";  // brands and suppliers in folders of their own
  ASSERT_NO_FATAL_FAILURE(Start());
  // The last segments have the same number-and-name shape as "3-coffee", so only the folder in
  // front tells that these are not category pages.
  for (const char* path : {"/en/brand/1-acme", "/en/supplier/3-acme",
                           "/en/module/ps_emailalerts/3-account", "/en/content/4-about-us"}) {
    SCOPED_TRACE(path);
    auto r = Get(path);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Str(Echo(*r).if_contains("path")), path) << "passed to the shop";
    EXPECT_FALSE(r->headers.Has("Set-Cookie")) << "no guest, no cookie";
  }
  // Still ours: the category and product rules themselves.
  auto category = Get("/en/3-coffee");
  ASSERT_TRUE(category);
  // The contrast to the loop above: a page of ours gives a cookie to a visitor who comes without
  // one.
  EXPECT_TRUE(category->headers.Has("Set-Cookie"));
  EXPECT_THAT(category->body, HasSubstr("<!doctype html>"));
}

TEST_F(LinksTest, ParentCategoriesInTheProductRule) {
  ASSERT_NO_FATAL_FAILURE(
      UseOwnShop("INSERT INTO ps_configuration (name, value) VALUES "
                 "('PS_ROUTE_product_rule', '{categories:/}{rewrite}-p{id}');"));
  ASSERT_NO_FATAL_FAILURE(Start());
  // By this rule product 1 is "coffee/", then its rewrite, then "-p1", with the language in front
  // although the rule does not mention it. The id has to come from behind "-p", not from the
  // digits of "250g".
  const std::string product = PageBody(Get("/en/coffee/ethiopia-yirgacheffe-whole-beans-250g-p1"));
  EXPECT_THAT(product, HasSubstr("Ethiopia Yirgacheffe whole beans 250 g"));
  const std::string coffee = PageBody(Get("/en/3-coffee"));
  // The other direction: the same rule that recognised the path also builds the link.
  EXPECT_THAT(coffee, HasSubstr("href=\"/en/coffee/ethiopia-yirgacheffe-whole-beans-250g-p1\""));
}

TEST_F(LinksTest, AProductRuleWithTheShopsTextKeywords) {
  // Filled as the shop fills them: the reference made URL-safe, the missing brand
  // leaving an empty segment.
  ASSERT_NO_FATAL_FAILURE(
      UseOwnShop("UPDATE ps_product SET reference = 'QV-ETH/250' WHERE id_product = 1;"
                 "INSERT INTO ps_configuration (name, value) VALUES "
                 "('PS_ROUTE_product_rule', '{manufacturer}/{id}{-:id_product_attribute}-{rewrite}"
                 "{-:reference}.html');"));
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string link = "/en//1-ethiopia-yirgacheffe-whole-beans-250g-qv-eth-250.html";
  EXPECT_THAT(PageBody(Get("/en/3-coffee")), HasSubstr("href=\"" + link + "\""));
  EXPECT_THAT(PageBody(Get(link)), HasSubstr("Ethiopia Yirgacheffe whole beans 250 g"));
}

}  // namespace
}  // namespace storefront::e2e
