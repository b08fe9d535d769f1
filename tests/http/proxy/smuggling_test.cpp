// Hostile request framing and headers through our server and the proxy, against a shop
// on raw TCP that records every byte: each request is refused (400 or 431) or reaches
// the shop framed exactly as we parsed it, and nothing puts the client connection or
// the pooled shop connection out of step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "raw_shop.hpp"
#include "shop_fixture.hpp"

namespace storefront::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A request the shop must see, complete.
struct Want {
  std::string method, target, body;
  std::string framing;  // "length", "chunked" or "" (no body)
};

std::string Answer(const Want& w) {
  return w.method + " " + w.target + " " + std::to_string(w.body.size());
}

struct Case {
  std::string name;
  std::string raw;           // what the client sends, in one write
  std::vector<int> answers;  // the statuses the client gets, in order
  bool closes = false;       // the client connection ends after those answers
  std::vector<Want> shop;    // what the shop sees, in order
  // The shop also sees the beginning of one request, on a connection we then close.
  bool cutShort = false;
  bool shutWrite = false;  // the client half-closes after sending
};

// Refused by our server: the shop sees nothing, the client connection closes.
Case Refused(std::string name, std::string raw, int status = 400) {
  return Case{std::move(name), std::move(raw), {status}, true, {}};
}
// Refused after the first body bytes went to the shop: that shop connection closes.
Case CutShort(std::string name, std::string raw) {
  Case c = Refused(std::move(name), std::move(raw));
  c.cutShort = true;
  return c;
}
// Passed on: one answer from the shop per request, in order.
Case Passed(std::string name, std::string raw, std::vector<Want> shop, bool closes = false) {
  return Case{std::move(name), std::move(raw), std::vector<int>(shop.size(), 200), closes,
              std::move(shop)};
}

constexpr std::string_view kHost = "client.example";

// A request head with our Host and the given field lines ("Name: value\r\n" each),
// then the body bytes as they are.
std::string Req(std::string_view line, std::string_view fields, std::string_view body = {}) {
  return std::string(line) + "\r\nHost: " + std::string(kHost) + "\r\n" + std::string(fields) +
         "\r\n" + std::string(body);
}
std::string Post(std::string_view fields, std::string_view body = {}) {
  return Req("POST /form HTTP/1.1", fields, body);
}

const Want kPosted{"POST", "/form", "hello", "length"};
const Want kChunked{"POST", "/form", "hello", "chunked"};
const Want kEmptyPost{"POST", "/form", "", ""};

class SmugglingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shop_ = new RawShop();
    // One event loop: every request shares one pool of shop connections. Bodies stream
    // (no request buffer), so broken ones reach the shop in part.
    proxy_ = new ProxyServer(shop_->URL(), 1, ProxyOptions([](auto& o) { o.requestBuffer = 0; }));
    buffered_ = new ProxyServer(shop_->URL(), 1);
  }
  static void TearDownTestSuite() {
    delete buffered_;
    delete proxy_;
    delete shop_;
  }

  static RawShop& Shop() { return *shop_; }
  static unsigned Port() { return (useBuffered_ ? buffered_ : proxy_)->Port(); }
  static std::string ShopHost() { return "127.0.0.1:" + std::to_string(shop_->Port()); }

  // A plain GET on a new client connection; returns the shop connection that carried it.
  static int Warm(std::string_view target) {
    const size_t before = Shop().Requests().size();
    auto r = Fetch(Port(), "GET", target);
    EXPECT_TRUE(r && r->status == 200 && r->body == "GET " + std::string(target) + " 0") << target;
    EXPECT_TRUE(Shop().WaitRequests(before + 1));
    const auto reqs = Shop().Requests();
    return reqs.size() > before ? reqs.back().conn : 0;
  }

  // Sends one case and checks everything the client and the shop saw.
  static void Run(const Case& tc);

  static inline RawShop* shop_ = nullptr;
  static inline ProxyServer* proxy_ = nullptr;
  static inline ProxyServer* buffered_ = nullptr;  // the default request buffer
  static inline bool useBuffered_ = false;
};

// What every request that reaches the shop must look like.
void CheckForwarded(const ShopRequest& got, const Want& want, const std::string& shopHost,
                    const std::string& name) {
  SCOPED_TRACE(name + ": " + want.method + " " + want.target);
  EXPECT_EQ(got.malformed, "");
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.target, want.target);
  EXPECT_EQ(got.body, want.body);
  EXPECT_EQ(got.framing, want.framing);
  // One Host: the host the client addressed (also its X-Forwarded-Host), or the shop's
  // own address for a request that named none (HTTP/1.0).
  const auto named = got.Header("X-Forwarded-Host");
  EXPECT_THAT(got.Header("Host"),
              ElementsAre(named.empty() || named.front().empty() ? shopHost : named.front()));
  if (want.framing == "length") {
    EXPECT_THAT(got.Header("Content-Length"), ElementsAre(std::to_string(want.body.size())));
  } else {
    EXPECT_THAT(got.Header("Content-Length"), IsEmpty());
  }
  if (want.framing == "chunked") {
    EXPECT_THAT(got.Header("Transfer-Encoding"), ElementsAre("chunked"));
  } else {
    EXPECT_THAT(got.Header("Transfer-Encoding"), IsEmpty());
  }
  for (const auto& [k, v] : got.headers) {
    // Names a CGI gateway would read as one of the real framing or forwarding fields.
    EXPECT_EQ(k.find('_'), std::string::npos) << k;
  }
  EXPECT_THAT(got.Header("Connection"), IsEmpty());
  EXPECT_THAT(got.Header("X-Forwarded-For"), ElementsAre("127.0.0.1"));
}

void SmugglingTest::Run(const Case& tc) {
  SCOPED_TRACE(tc.name);
  const int pooled = Warm("/warm");
  const size_t mark = Shop().Requests().size();

  HttpClient c(Port());
  const auto sent = c.SendRaw(tc.raw);
  ASSERT_TRUE(sent) << sent.error().Message();
  if (tc.shutWrite) c.ShutdownWrite();
  std::vector<std::string> bodies;
  for (const int want : tc.answers) {
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, want);
    if (r->status == 200) bodies.push_back(r->body);
    if (want == 400 || want == 431) {
      EXPECT_EQ(r->Header("Connection"), "close");
    }
  }
  std::vector<std::string> wantBodies;
  for (const Want& w : tc.shop) wantBodies.push_back(Answer(w));
  EXPECT_EQ(bodies, wantBodies);

  if (tc.closes) {
    EXPECT_TRUE(c.WaitClosed(std::chrono::seconds(5)));
  } else {
    // The same client connection is still in step.
    auto same = c.Do("GET", "/after-same");
    ASSERT_TRUE(same) << same.error().Message();
    EXPECT_EQ(same->status, 200);
    EXPECT_EQ(same->body, "GET /after-same 0");
  }
  // And so is the pooled shop connection.
  const int next = Warm("/after-new");

  std::vector<Want> wants = tc.shop;
  if (!tc.closes) wants.push_back({"GET", "/after-same", "", ""});
  wants.push_back({"GET", "/after-new", "", ""});
  ASSERT_TRUE(Shop().WaitRequests(mark + wants.size() + (tc.cutShort ? 1 : 0)));
  const auto all = Shop().Requests();
  std::vector<ShopRequest> got, partial;
  for (size_t i = mark; i < all.size(); ++i) {
    EXPECT_THAT(all[i].target, Not(HasSubstr("smuggled")));
    EXPECT_EQ(all[i].malformed, "") << all[i].target;
    (all[i].complete ? got : partial).push_back(all[i]);
  }
  ASSERT_EQ(got.size(), wants.size());
  for (size_t i = 0; i < wants.size(); ++i) CheckForwarded(got[i], wants[i], ShopHost(), tc.name);
  if (tc.cutShort) {
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_TRUE(Shop().WaitClosed(partial[0].conn));
    // The shop connection that carried the broken request was not used again.
    for (const auto& r : got) EXPECT_NE(r.conn, partial[0].conn) << r.target;
  } else {
    EXPECT_THAT(partial, IsEmpty());
    // Every request went over the connection the pool already held.
    for (const auto& r : got) EXPECT_EQ(r.conn, pooled) << r.target;
    EXPECT_EQ(next, pooled);
  }
  // Nothing went to the shop beyond the requests it read.
  for (const auto& r : got) EXPECT_EQ(Shop().Unread(r.conn), 0u) << r.target;
}

TEST_F(SmugglingTest, ContentLength) {
  const std::string inner = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      Refused("two different values", Post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!")),
      Refused("a list of two values", Post("Content-Length: 5, 6\r\n", "hello!")),
      Passed("the same value twice", Post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"),
             {kPosted}),
      Passed("a list of the same value", Post("Content-Length: 5, 5\r\n", "hello"), {kPosted}),
      Refused("a leading plus", Post("Content-Length: +5\r\n", "hello")),
      Refused("negative", Post("Content-Length: -5\r\n", "hello")),
      Refused("hexadecimal", Post("Content-Length: 0x5\r\n", "hello")),
      Refused("just past 2^64", Post("Content-Length: 18446744073709551621\r\n", "hello")),
      Refused("huge", Post("Content-Length: 99999999999999999999999999\r\n", "hello")),
      Passed("leading zeros", Post("Content-Length: 0005\r\n", "hello"), {kPosted}),
      Passed("blanks around the value", Post("Content-Length: \t 5 \t\r\n", "hello"), {kPosted}),
      Refused("a blank inside the value", Post("Content-Length: 5 5\r\n", "hello")),
      Refused("empty", Post("Content-Length: \r\n", "hello")),
      Refused("a blank before the colon", Post("Content-Length : 5\r\n", "hello")),
      Refused("a folded value", Post("Content-Length:\r\n 5\r\n", "hello")),
      Refused("Transfer-Encoding after it",
              Post("Content-Length: 6\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + inner)),
      Refused("Transfer-Encoding before it",
              Post("Transfer-Encoding: chunked\r\nContent-Length: 4\r\n",
                   "5c\r\n" + inner + "0\r\n\r\n")),
      // The client stops sending: the shop connection that has the head is dropped.
      [&] {
        Case c =
            CutShort("a body shorter than its length", Post("Content-Length: 10\r\n", "hello"));
        c.shutWrite = true;
        return c;
      }(),
      // Naming framing fields in Connection does not take the framing away.
      Passed("Connection naming Content-Length",
             Post("Content-Length: 5\r\nConnection: Content-Length\r\n", "hello"), {kPosted}),
      Passed("Connection naming Transfer-Encoding",
             Post("Transfer-Encoding: chunked\r\nConnection: Transfer-Encoding, Host\r\n",
                  "5\r\nhello\r\n0\r\n\r\n"),
             {kChunked}),
      Passed("a body that looks like a request",
             Post("Content-Length: " + std::to_string(inner.size()) + "\r\n", inner),
             {{"POST", "/form", inner, "length"}}),
  };
  for (const auto& tc : cases) Run(tc);
}

TEST_F(SmugglingTest, TransferEncoding) {
  const std::string body = "5\r\nhello\r\n0\r\n\r\n";
  auto te = [&](std::string_view fields) { return Post(fields, body); };
  const Case cases[] = {
      Passed("a trailing blank", te("Transfer-Encoding: chunked \r\n"), {kChunked}),
      Passed("upper case", te("Transfer-Encoding: Chunked\r\n"), {kChunked}),
      Passed("a leading tab", te("Transfer-Encoding:\tchunked\r\n"), {kChunked}),
      Refused("xchunked", te("Transfer-Encoding: xchunked\r\n")),
      Refused("chunked, identity", te("Transfer-Encoding: chunked, identity\r\n")),
      Refused("identity", te("Transfer-Encoding: identity\r\n")),
      Refused("two fields", te("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n")),
      Refused("chunked on a second line",
              te("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n")),
      Refused("a folded value", te("Transfer-Encoding:\r\n chunked\r\n")),
      Refused("folded after another coding", te("Transfer-Encoding: identity\r\n\tchunked\r\n")),
      Refused("in an HTTP/1.0 request",
              "POST /form HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body),
      // "TE" names the codings a client accepts in the answer: no framing, not forwarded.
      Passed("the TE field", Req("GET /te HTTP/1.1", "TE: chunked\r\n"), {{"GET", "/te", "", ""}}),
  };
  for (const auto& tc : cases) Run(tc);
}

TEST_F(SmugglingTest, Chunks) {
  auto chunked = [](std::string_view chunks) {
    return Post("Transfer-Encoding: chunked\r\n", chunks);
  };
  const Case cases[] = {
      Passed("extensions", chunked("5;name=value\r\nhello\r\n0;last\r\n\r\n"), {kChunked}),
      Passed("a quoted extension", chunked("5 ; q=\"a \\\" b\"\r\nhello\r\n0\r\n\r\n"), {kChunked}),
      Passed("trailer fields", chunked("5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n"), {kChunked}),
      Passed("several chunks", chunked("2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"), {kChunked}),
      Refused("an empty extension", chunked("5;\r\nhello\r\n0\r\n\r\n")),
      Refused("a bad size", chunked("zz\r\nhello\r\n0\r\n\r\n")),
      Refused("a hexadecimal prefix", chunked("0x5\r\nhello\r\n0\r\n\r\n")),
      Refused("a negative size", chunked("-5\r\nhello\r\n0\r\n\r\n")),
      Refused("an overflowing size", chunked("10000000000000005\r\nhello\r\n0\r\n\r\n")),
      Refused("a bare LF after the size", chunked("5\nhello\r\n0\r\n\r\n")),
      CutShort("no CRLF after the data", chunked("5\r\nhello0\r\n\r\n")),
      // The head went ahead of the body, waiting for "100 Continue".
      CutShort("a bad size after Expect: 100-continue",
               Post("Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n", "zz\r\n")),
      CutShort("a chunk longer than its size", chunked("3\r\nhello\r\n0\r\n\r\n")),
      CutShort("a request where the final CRLF belongs",
               chunked("5\r\nhello\r\n0\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n")),
  };
  for (const auto& tc : cases) Run(tc);
}

TEST_F(SmugglingTest, BrokenBodiesWithinTheRequestBufferNeverReachTheShop) {
  useBuffered_ = true;
  auto chunked = [](std::string_view chunks) {
    return Post("Transfer-Encoding: chunked\r\n", chunks);
  };
  Case shortBody =
      Refused("a body shorter than its length", Post("Content-Length: 10\r\n", "hello"));
  shortBody.shutWrite = true;
  const Case cases[] = {
      shortBody,
      Refused("no CRLF after the data", chunked("5\r\nhello0\r\n\r\n")),
      Refused("a chunk longer than its size", chunked("3\r\nhello\r\n0\r\n\r\n")),
      Refused("a request where the final CRLF belongs",
              chunked("5\r\nhello\r\n0\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n")),
      // Sized within the buffer: our own "100 Continue", the body complete, no "Expect".
      Passed("Expect: 100-continue with a sized body",
             Post("Content-Length: 5\r\nExpect: 100-continue\r\n", "hello"), {kPosted}),
  };
  for (const auto& tc : cases) Run(tc);
  useBuffered_ = false;
}

TEST_F(SmugglingTest, LineEndsAndFieldBytes) {
  const Case cases[] = {
      Refused("bare LF line ends",
              "GET /lf HTTP/1.1\nHost: h\n\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"),
      Refused("a bare LF after one field",
              Req("GET /lf HTTP/1.1", "X-A: 1\nTransfer-Encoding: chunked\r\n")),
      Refused("a bare CR in a value", Req("GET /cr HTTP/1.1", "X-A: 1\rX-B: 2\r\n")),
      Refused("a NUL in a value", Req("GET /nul HTTP/1.1", std::string("X-A: 1\0002\r\n", 10))),
      Refused("a folded field", Req("GET /fold HTTP/1.1", "X-A: 1\r\n 2\r\n")),
      Refused("a blank before the first field", "GET /sp HTTP/1.1\r\n Host: h\r\n\r\n"),
      Refused("a blank in a name", Req("GET /sp HTTP/1.1", "X A: 1\r\n")),
      Refused("a control byte in a name", Req("GET /ctl HTTP/1.1", "X\001A: 1\r\n")),
      Refused("two blanks in the request line", "GET  /x HTTP/1.1\r\nHost: h\r\n\r\n"),
      Refused("another version", "GET /x HTTP/2.0\r\nHost: h\r\n\r\n", 505),
      Refused("two Host fields", Req("GET /x HTTP/1.1", "Host: other.example\r\n")),
  };
  for (const auto& tc : cases) Run(tc);
}

TEST_F(SmugglingTest, UnderscoredNames) {
  // Dropped: a CGI gateway maps "_" and "-" alike, so the shop could take them for the
  // real fields; the usual web servers in front of PHP drop them for that reason.
  const Case cases[] = {
      Passed("Content_Length", Post("Content_Length: 5\r\n"), {kEmptyPost}),
      Passed("Transfer_Encoding", Post("Transfer_Encoding: chunked\r\n"), {kEmptyPost}),
      Passed("X_Forwarded_For and friends",
             Req("GET /xff HTTP/1.1",
                 "X_Forwarded_For: 203.0.113.9\r\nX_Forwarded_Host: evil.example\r\n"
                 "X_Forwarded_Proto: https\r\nMy_Header: 1\r\n"),
             {{"GET", "/xff", "", ""}}),
  };
  for (const auto& tc : cases) Run(tc);
  for (const auto& r : Shop().Requests()) {
    if (r.target != "/xff") continue;
    EXPECT_THAT(r.Header("X-Forwarded-Host"), ElementsAre(std::string(kHost)));
    EXPECT_THAT(r.Header("X-Forwarded-Proto"), ElementsAre("http"));
    // Not in any spelling: the bytes on the wire hold no underscored name.
    EXPECT_THAT(Shop().Bytes(r.conn), Not(HasSubstr("_")));
  }
}

TEST_F(SmugglingTest, Targets) {
  const Case cases[] = {
      Passed("absolute-form", Req("GET http://evil.example/x?y=1 HTTP/1.1", ""),
             {{"GET", "/x?y=1", "", ""}}),
      Passed("absolute-form without a path", Req("GET http://evil.example HTTP/1.1", ""),
             {{"GET", "/", "", ""}}),
      Passed("absolute-form with user info",
             Req("GET HTTPS://u:p@evil.example:8443/a%2Fb HTTP/1.1", ""),
             {{"GET", "/a%2Fb", "", ""}}),
      Refused("absolute-form of another scheme", Req("GET ftp://evil.example/x HTTP/1.1", "")),
      Passed("a path that looks like an authority", Req("GET //evil.example/x HTTP/1.1", ""),
             {{"GET", "//evil.example/x", "", ""}}),
      Refused("authority-form with GET", Req("GET evil.example:443 HTTP/1.1", "")),
      // No route takes CONNECT: the server answers it without the shop.
      Case{"authority-form with CONNECT",
           Req("CONNECT evil.example:443 HTTP/1.1", ""),
           {405},
           false,
           {}},
      Passed("asterisk-form", Req("OPTIONS * HTTP/1.1", ""), {{"OPTIONS", "*", "", ""}}),
      Refused("asterisk-form with GET", Req("GET * HTTP/1.1", "")),
  };
  for (const auto& tc : cases) Run(tc);
  // The host of an absolute-form target is the request's host (it wins over Host), and
  // the shop sees it as it would from the client directly; its own rules then decide.
  for (const auto& r : Shop().Requests()) {
    if (r.target != "/x?y=1") continue;
    EXPECT_THAT(r.Header("Host"), ElementsAre("evil.example"));
    EXPECT_THAT(r.Header("X-Forwarded-Host"), ElementsAre("evil.example"));
  }
}

TEST_F(SmugglingTest, HeadSizes) {
  // Host and 99 more: the server's limit of 100 fields; one more is refused.
  std::string many;
  for (int i = 0; i < 99; ++i) many += "X-Many-" + std::to_string(i) + ": v\r\n";
  const std::string oneTooMany = many + "X-Many-99: v\r\n";
  std::string tooMany;
  for (int i = 0; i < 140000; ++i) tooMany += "X-M: v\r\n";  // more than 1 MiB
  const Case cases[] = {
      Refused("one oversized field",
              Req("GET /big HTTP/1.1", "X-Big: " + std::string(2 << 20, 'a') + "\r\n"), 431),
      Refused("too many fields", Req("GET /many HTTP/1.1", tooMany), 431),
      Refused("one field more than allowed", Req("GET /many HTTP/1.1", oneTooMany), 431),
      Passed("many fields within the limit", Req("GET /many HTTP/1.1", many),
             {{"GET", "/many", "", ""}}),
  };
  for (const auto& tc : cases) Run(tc);
  for (const auto& r : Shop().Requests()) {
    if (r.target == "/many") {
      EXPECT_EQ(r.headers.size(), 99u + 4);  // and Host, X-Forwarded-*
    }
  }
}

TEST_F(SmugglingTest, ConnectionsAndPipelines) {
  const Want second{"GET", "/second", "", ""};
  const Case cases[] = {
      Passed("HTTP/1.0 with keep-alive", "GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
             {{"GET", "/old", "", ""}}),
      Passed("HTTP/1.0 without keep-alive", "GET /old HTTP/1.0\r\n\r\n", {{"GET", "/old", "", ""}},
             true),
      Passed(
          "a request after Connection: close",
          Req("GET /first HTTP/1.1", "Connection: close\r\n") + Req("GET /smuggled HTTP/1.1", ""),
          {{"GET", "/first", "", ""}}, true),
      Passed("pipelined after a body",
             Post("Content-Length: 5\r\n", "hello") + Req("GET /second HTTP/1.1", ""),
             {kPosted, second}),
      Passed("pipelined after a chunked body",
             Post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n") +
                 Req("GET /second HTTP/1.1", ""),
             {kChunked, second}),
      Passed("pipelined after a GET with a body",
             Req("GET /with-body HTTP/1.1", "Content-Length: 5\r\n", "hello") +
                 Req("GET /second HTTP/1.1", ""),
             {{"GET", "/with-body", "hello", "length"}, second}),
  };
  for (const auto& tc : cases) Run(tc);
}

}  // namespace
}  // namespace storefront::testing
