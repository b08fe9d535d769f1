// The proxy through our real server against the stand-in shop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shop_fixture.hpp"

namespace storefront::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Drives a ProxyServer placed in front of a StubShop and judges both ends of the exchange: the
// response the client receives, and the request as the shop saw it, which ParseEcho reads from the
// echoed answer. Plain cases go through Fetch; cases about framing, reuse or closing hold an
// HttpClient and write or read raw bytes. Each test builds its own proxy, but the suite shares one
// shop whose counters carry over between tests. Counts are therefore mostly compared with a
// reading taken earlier in the same test.
class ProxyTest : public ::testing::Test {
 protected:
  // Shop() dereferences this pointer unchecked, so it may be used only between suite set-up and
  // tear-down.
  static void SetUpTestSuite() { shop_ = new StubShop(); }
  static void TearDownTestSuite() {
    delete shop_;
    shop_ = nullptr;
  }
  static StubShop& Shop() { return *shop_; }

  static inline StubShop* shop_ = nullptr;
};

// Adds the pairs one by one in the order given, so a name listed twice, like X-Repeat below, is
// passed on as two separate fields.
web::Headers H(std::initializer_list<std::pair<std::string, std::string>> fields) {
  web::Headers h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

TEST_F(ProxyTest, TargetWithPortAndNoPath) {
  ProxyServer proxy(Shop().URL());
  auto r = Fetch(proxy.Port(), "GET", "/cart?action=show",
                 H({{"Host", "shop.example:8080"}, {"Accept", "application/json"}}));
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->status, 200);
  const Echo e = ParseEcho(*r);
  EXPECT_EQ(e.Str("path"), "/cart");
  EXPECT_EQ(e.Str("query"), "action=show");
  EXPECT_THAT(e.Header("Host"), ElementsAre("shop.example:8080"));
  EXPECT_THAT(e.Header("X-Forwarded-Host"), ElementsAre("shop.example:8080"));
  EXPECT_THAT(e.Header("X-Forwarded-Proto"), ElementsAre("http"));
  EXPECT_THAT(e.Header("X-Forwarded-For"), ElementsAre("127.0.0.1"));
}

TEST_F(ProxyTest, BasePathAndBaseQuery) {
  // The base path ends in a slash and the request path starts with one; joining them must leave a
  // single slash, giving /shop/x. The target's query comes first and the client's follows after an
  // ampersand.
  ProxyServer proxy(Shop().URL() + "/shop/?a=1");
  auto r = Fetch(proxy.Port(), "GET", "/x?b=2");
  ASSERT_TRUE(r) << r.error().Message();
  const Echo e = ParseEcho(*r);
  EXPECT_EQ(e.Str("path"), "/shop/x");
  EXPECT_EQ(e.Str("query"), "a=1&b=2");
}

TEST_F(ProxyTest, ForwardingHeadersFromTheClient) {
  ProxyServer proxy(Shop().URL());
  auto r = Fetch(proxy.Port(), "GET", "/echo",
                 H({{"X-Forwarded-Proto", "https"},
                    {"X-Forwarded-For", "203.0.113.7"},
                    {"X-Request-Id", "client-chosen-id"},
                    {"Connection", "keep-alive, X-Hop"},
                    {"X-Hop", "secret"},
                    {"X-Repeat", "1"},
                    {"X-Repeat", "2"}}));
  ASSERT_TRUE(r) << r.error().Message();
  const Echo e = ParseEcho(*r);
  EXPECT_THAT(e.Header("X-Forwarded-Proto"), ElementsAre("https"));
  EXPECT_THAT(e.Header("X-Forwarded-For"), ElementsAre("203.0.113.7, 127.0.0.1"));
  EXPECT_THAT(e.Header("X-Request-Id"), ElementsAre("client-chosen-id"));
  // X-Hop is named in the client's Connection field, which makes it valid for that one hop only.
  // It has to disappear together with Connection itself.
  EXPECT_THAT(e.Header("X-Hop"), IsEmpty());
  EXPECT_THAT(e.Header("Connection"), IsEmpty());
  EXPECT_THAT(e.Header("X-Repeat"), ElementsAre("1", "2"));
}

TEST_F(ProxyTest, ShopDownIs502WithOneErrorLine) {
  const unsigned closed = FreePort();
  ProxyServer proxy("http://127.0.0.1:" + std::to_string(closed));
  StderrCapture err;
  auto r = Fetch(proxy.Port(), "GET", "/cart");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(r->body, "");
  // MatchesRegex must match the whole captured text, not a part of it. A second log line, or
  // anything after the final newline, fails the test, and that is how "one line" is checked.
  EXPECT_THAT(
      err.Text(),
      MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} http: proxy error: "
                   "dial tcp 127\\.0\\.0\\.1:" +
                   std::to_string(closed) + ": connect: connection refused\n"));
}

TEST_F(ProxyTest, UnusableTargetsFailEachRequest) {
  // These targets are accepted when the proxy is built and fail only once a request arrives, each
  // with its own logged reason. The second one has a host and port but an empty scheme. The last
  // uses the reserved .invalid domain, which does not resolve.
  struct Case {
    std::string target, reason;
  } cases[] = {{"ftp://127.0.0.1/", "unsupported protocol scheme \"ftp\""},
               {"//127.0.0.1:8080", "unsupported protocol scheme \"\""},
               {"http:///path", "no Host in request URL"},
               {"http://no-such-host.invalid", "dial tcp: lookup no-such-host.invalid: "}};
  for (const auto& c : cases) {
    ProxyServer proxy(c.target, 1);
    StderrCapture err;
    auto r = Fetch(proxy.Port(), "POST", "/cart", {}, "qty=1");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 502) << c.target;
    EXPECT_EQ(r->body, "");
    // Only the start of the message is compared. For the failed lookup the expected text stops
    // after the host name, because the wording that follows depends on the resolver.
    EXPECT_THAT(err.Text(), HasSubstr(" http: proxy error: " + c.reason)) << c.target;
  }
}

TEST_F(ProxyTest, EverySetCookieKept) {
  ProxyServer proxy(Shop().URL());
  auto r = Fetch(proxy.Port(), "GET", "/cookies");
  ASSERT_TRUE(r) << r.error().Message();
  // Cookies cannot be merged into one comma-separated field without changing their meaning, so two
  // separate values are expected, in the shop's order.
  EXPECT_THAT(r->headers.Values("Set-Cookie"), ElementsAre("a=1; Path=/", "b=2; Path=/; HttpOnly"));
}

TEST_F(ProxyTest, BodiesWithLengthChunkedAndHead) {
  ProxyServer proxy(Shop().URL());
  // One client connection serves the whole test. An answer with wrong framing would leave bytes
  // behind or swallow some, and the next answer on the connection would then fail too.
  HttpClient c(proxy.Port());
  for (const std::uint64_t n : {0u, 1u, 100000u}) {
    auto sized = c.Do("GET", "/bytes/" + std::to_string(n));
    ASSERT_TRUE(sized) << sized.error().Message();
    EXPECT_EQ(sized->Header("Content-Length"), std::to_string(n));
    EXPECT_FALSE(sized->chunked);
    EXPECT_EQ(sized->body, Pattern(0, n));

    auto chunked = c.Do("GET", "/chunked/" + std::to_string(n) + "?piece=7000");
    ASSERT_TRUE(chunked) << chunked.error().Message();
    // A body that the shop finished at once may reach the client with a length; a
    // longer one is streamed chunked; never both.
    EXPECT_FALSE(chunked->chunked && chunked->headers.Has("Content-Length"));
    // For 100000 bytes the right-hand side is false, so the answer must be chunked. For 0 and 1 it
    // is true and either framing passes.
    EXPECT_TRUE(chunked->chunked || n <= 64 * 1024) << n;
    EXPECT_EQ(chunked->body, Pattern(0, n));
  }
  auto head = c.Do("HEAD", "/bytes/5000");
  ASSERT_TRUE(head) << head.error().Message();
  EXPECT_EQ(head->status, 200);
  // A HEAD answer announces the length a GET would have, yet no body bytes follow it.
  EXPECT_EQ(head->Header("Content-Length"), "5000");
  EXPECT_EQ(head->body, "");
  // The connection is still in step after the HEAD answer.
  auto after = c.Do("GET", "/bytes/3");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(after->body, "abc");
}

TEST_F(ProxyTest, StatusesWithoutBody) {
  ProxyServer proxy(Shop().URL());
  HttpClient c(proxy.Port());
  // 204 and 304 never carry a body in HTTP, while 404 and 503 come with a short text such as
  // "status 404\n" that must pass through unchanged.
  for (const int s : {204, 304, 404, 503}) {
    auto r = c.Do("GET", "/status/" + std::to_string(s));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, s);
    EXPECT_EQ(r->body, s >= 400 ? "status " + std::to_string(s) + "\n" : "");
  }
}

TEST_F(ProxyTest, UploadsAreFramedAsParsed) {
  ProxyServer proxy(Shop().URL());
  HttpClient c(proxy.Port());
  // A body that looks like a second request reaches the shop as body bytes only.
  const std::string body = "x=1\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // Reading a counter is itself a request to the shop, so this value already includes its own
  // reading. The later one adds the POST and the second reading, hence +2. Had the text inside the
  // body been taken for a request, the result would be +3.
  const auto before = Shop().Stat("requests");
  auto sized = c.Do("POST", "/echo", {}, body);
  ASSERT_TRUE(sized) << sized.error().Message();
  Echo e = ParseEcho(*sized);
  EXPECT_EQ(e.o.at("body_length").as_int64(), static_cast<std::int64_t>(body.size()));
  EXPECT_THAT(e.Header("Content-Length"), ElementsAre(std::to_string(body.size())));
  EXPECT_THAT(e.Header("Transfer-Encoding"), IsEmpty());
  EXPECT_EQ(Shop().Stat("requests"), before + 2);  // the echo and this look at the counters

  // The chunks hold 5 and 6 bytes, the second starting with a space, so the shop must count 11
  // bytes and hash "hello world" without any chunk framing in it. The upload stays chunked on the
  // way to the shop and gains no Content-Length.
  ASSERT_TRUE(
      c.SendRaw("PUT /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"));
  auto chunked = c.ReadResponse();
  ASSERT_TRUE(chunked) << chunked.error().Message();
  e = ParseEcho(*chunked);
  EXPECT_EQ(e.o.at("body_length").as_int64(), 11);
  Sha256 h;
  h.Update("hello world");
  EXPECT_EQ(e.Str("body_sha256"), h.Hex());
  EXPECT_THAT(e.Header("Transfer-Encoding"), ElementsAre("chunked"));
  EXPECT_THAT(e.Header("Content-Length"), IsEmpty());
}

TEST_F(ProxyTest, ExpectContinueIsRelayedOrRefused) {
  // Bodies beyond the request buffer stream: the shop decides on the head alone.
  ProxyServer proxy(Shop().URL(), 2, ProxyOptions([](auto& o) { o.requestBuffer = 2; }));
  {
    HttpClient c(proxy.Port());
    ASSERT_TRUE(
        c.SendRaw("POST /continue HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n"
                  "Expect: 100-continue\r\n\r\n"));
    // The client holds back its four body bytes until this arrives. The proxy must therefore pass
    // the interim answer on without first waiting for the body.
    auto interim = c.ReadSome();
    ASSERT_TRUE(interim) << interim.error().Message();
    EXPECT_THAT(*interim, ::testing::StartsWith("HTTP/1.1 100 Continue\r\n"));
    ASSERT_TRUE(c.SendRaw("data"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(ParseEcho(*r).o.at("body_length").as_int64(), 4);
  }
  {
    HttpClient c(proxy.Port());
    ASSERT_TRUE(
        c.SendRaw("POST /continue?reject=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n"
                  "Expect: 100-continue\r\n\r\n"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 417);
    EXPECT_THAT(r->interim, IsEmpty());
    // The client announced four bytes and never sent them. On a connection left open, the start of
    // a next request could be taken for that body, so the refusal has to end the connection.
    EXPECT_TRUE(c.WaitClosed(std::chrono::seconds(5)));
  }
}

TEST_F(ProxyTest, EarlyHintsRelayed) {
  ProxyServer proxy(Shop().URL());
  auto r = Fetch(proxy.Port(), "GET", "/hints");
  ASSERT_TRUE(r) << r.error().Message();
  // Interim statuses are collected apart from the final one, so the 103 shows up here and the
  // status below is still 200.
  EXPECT_THAT(r->interim, ElementsAre(103));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hinted\n");
}

TEST_F(ProxyTest, WebSocketEchoThroughTheProxy) {
  ProxyServer proxy(Shop().URL());
  HttpClient c(proxy.Port());
  ASSERT_TRUE(c.SendRaw(
      "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  auto r = c.ReadResponse();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->status, 101);
  // The accept value is derived from the client's key alone, by SHA-1 and base64, so a fixed key
  // allows a fixed expected string.
  EXPECT_EQ(r->Header("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(web::EqualFold(r->Header("Upgrade"), "websocket"));

  for (const std::string msg : {"hello", "second message"}) {
    // A masked text frame, as clients send them.
    const unsigned char mask[4] = {1, 2, 3, 4};
    // The first byte marks a final text frame. The second holds the mask bit plus the length,
    // which fits there directly only below 126: "hello" gives 0x85 and "second message", 14 bytes
    // long, gives 0x8E.
    std::string frame = {'\x81', static_cast<char>(0x80 | msg.size())};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < msg.size(); ++i)
      frame.push_back(static_cast<char>(msg[i] ^ mask[i % 4]));
    ASSERT_TRUE(c.SendRaw(frame));
    std::string got;
    // The echo comes back unmasked with a two-byte header, so "hello" makes 7 bytes. TCP may
    // deliver them in pieces, hence the loop.
    while (got.size() < msg.size() + 2) {
      auto piece = c.ReadSome();
      ASSERT_TRUE(piece && !piece->empty());
      got += *piece;
    }
    EXPECT_EQ(got, std::string("\x81") + static_cast<char>(msg.size()) + msg);
  }
}

// Reads a Content-Length answer from a raw connection, hashing the body as it arrives.
struct Streamed {
  int status = 0;
  std::uint64_t length = 0;
  std::string sha;
};

// Failures show in the result instead of being thrown. A connection that ends before the head is
// complete gives status 0, and one that ends inside the body gives a length below the announced
// one, with the hash of what did arrive.
Streamed StreamDownload(HttpClient& c, std::string_view target) {
  Streamed out;
  // An ASSERT macro returns without a value and would not compile in a function that returns one,
  // so EXPECT is used here.
  EXPECT_TRUE(c.Send("GET", target));
  std::string buf;
  size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    auto p = c.ReadSome();
    if (!p || p->empty()) return out;
    buf += *p;
  }
  const std::string head = buf.substr(0, end);
  // The status code starts at offset 9, right after "HTTP/1.1 ".
  out.status = std::stoi(head.substr(9, 3));
  const size_t cl = head.find("Content-Length: ");
  if (cl == std::string::npos) return out;
  const std::uint64_t want = std::stoull(head.substr(cl + 16));
  Sha256 h;
  // The last read may have brought body bytes along with the head. They must be hashed and counted
  // first, or both the sum and the length would be short.
  std::string rest = buf.substr(end + 4);
  h.Update(rest);
  out.length = rest.size();
  // Stops at the announced length and does not wait for a close, which leaves the connection
  // usable for the upload that follows in the caller.
  while (out.length < want) {
    auto p = c.ReadSome();
    if (!p || p->empty()) break;
    h.Update(*p);
    out.length += p->size();
  }
  out.sha = h.Hex();
  return out;
}

TEST_F(ProxyTest, BigTransfersStreamBothWays) {
  constexpr std::uint64_t kSize = 256ull << 20;
  ProxyServer proxy(Shop().URL());
  HttpClient c(proxy.Port(), std::chrono::seconds(60));

  const Streamed down = StreamDownload(c, "/bytes/" + std::to_string(kSize) + "?piece=65536");
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.length, kSize);
  EXPECT_EQ(down.sha, PatternSha(kSize));

  ASSERT_TRUE(c.SendRaw(
      "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n"));
  // The upload is checked against PatternSha(kSize), so repeated blocks must join up without a
  // break in the pattern. The size of 106496 bytes is a whole multiple of 26 for that reason.
  const std::string block = Pattern(0, 26 * 4096);
  for (std::uint64_t off = 0; off < kSize; off += block.size()) {
    // The last block is cut to what remains: 2520 full blocks make 268369920 bytes, and the final
    // send carries 65536 to reach 268435456. The loop condition keeps kSize - off above zero.
    ASSERT_TRUE(c.SendRaw(
        std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), kSize - off))));
  }
  auto up = c.ReadResponse();
  ASSERT_TRUE(up) << up.error().Message();
  const Echo e = ParseEcho(*up);
  EXPECT_EQ(e.o.at("body_length").to_number<std::uint64_t>(), kSize);
  EXPECT_EQ(e.Str("body_sha256"), PatternSha(kSize));
}

TEST_F(ProxyTest, ClientGoneMidDownloadReleasesTheShopConnection) {
  ProxyServer proxy(Shop().URL());
  {
    const auto aborted = Shop().Stat("aborted_writes");
    HttpClient c(proxy.Port());
    // 4 GiB is far more than the socket buffers on the way can take, so the shop is still writing
    // when the client leaves.
    ASSERT_TRUE(c.Send("GET", "/bytes/" + std::to_string(4ull << 30)));
    auto first = c.ReadSome();
    ASSERT_TRUE(first && !first->empty());
    c.Close();
    EXPECT_TRUE(Shop().WaitStat("aborted_writes", aborted + 1));
  }
  {
    // Gone while the shop sends nothing at all.
    const auto released = Shop().Stat("stalls_released");
    HttpClient c(proxy.Port());
    ASSERT_TRUE(c.Send("GET", "/stall"));
    // Without this wait the client could close before the shop had the request, and there would be
    // no stall to release.
    ASSERT_TRUE(Shop().WaitStat("stalls_open", 1));
    c.Close();
    EXPECT_TRUE(Shop().WaitStat("stalls_released", released + 1));
  }
}

TEST_F(ProxyTest, StalledShopDoesNotBlockOtherRequests) {
  ProxyServer proxy(Shop().URL(), 1);
  HttpClient stalled(proxy.Port());
  ASSERT_TRUE(stalled.Send("GET", "/stall"));
  // Receiving the first bytes proves that the proxy is already in the middle of the stalled answer
  // before the other requests start.
  auto first = stalled.ReadSome();
  ASSERT_TRUE(first && !first->empty());
  for (int i = 0; i < 3; ++i) {
    auto r = Fetch(proxy.Port(), "GET", "/echo");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
  }
}

TEST_F(ProxyTest, ShopClosingMidBodyCutsTheAnswerShort) {
  ProxyServer proxy(Shop().URL());
  StderrCapture err;
  HttpClient c(proxy.Port());
  ASSERT_TRUE(c.Send("GET", "/truncate"));
  std::string got;
  for (;;) {
    auto p = c.ReadSome();
    ASSERT_TRUE(p) << p.error().Message();
    // An empty piece is the orderly end of the connection, while a read error fails the assertion
    // above.
    if (p->empty()) break;
    got += *p;
  }
  EXPECT_THAT(got, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  // The head has already gone out when the shop closes, so the status can no longer become 502.
  // The client can tell only from receiving 500 of the 1000 announced bytes before the close.
  EXPECT_THAT(got, HasSubstr("Content-Length: 1000\r\n"));
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), Pattern(0, 500));
  EXPECT_THAT(err.Text(), HasSubstr("http: proxy error: read response body"));
}

TEST_F(ProxyTest, KeepAliveConnectionsAreReusedAndDeadOnesReplaced) {
  ProxyServer proxy(Shop().URL(), 1);
  // Leaves a connection in the proxy's pool before the count is taken, so the five requests below
  // have one to reuse.
  ASSERT_TRUE(Fetch(proxy.Port(), "GET", "/echo"));
  const auto opened = Shop().Stat("connections_total");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Fetch(proxy.Port(), "GET", "/echo")->status, 200);
  // Only the counter requests themselves opened connections.
  EXPECT_EQ(Shop().Stat("connections_total"), opened + 1);

  // The shop closes each connection right after its answer, without saying so.
  // Pooled connections the shop closed in the meantime: a GET or HEAD goes again on a
  // new connection.
  for (int i = 0; i < 20; ++i) {
    auto r = Fetch(proxy.Port(), i % 2 ? "HEAD" : "GET", "/echo?drop=1");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200) << i;
  }
  // A POST cannot go twice: a connection the shop has closed is noticed before it is used.
  ASSERT_EQ(Fetch(proxy.Port(), "GET", "/echo?drop=1")->status, 200);
  // The shop's close must have happened before the POST is sent; otherwise the POST would race
  // with it and the test would prove nothing.
  ASSERT_TRUE(Shop().WaitStatAtMost("connections_open", 1));  // only the counter request
  auto post = Fetch(proxy.Port(), "POST", "/echo", {}, "qty=1");
  ASSERT_TRUE(post) << post.error().Message();
  EXPECT_EQ(post->status, 200);
}

}  // namespace
}  // namespace storefront::testing

namespace storefront::testing {
namespace {

// Beast's header fields hold at most 64 KiB per value and throw beyond that; the stand-in
// shop once let that throw escape its event loop and aborted. A browser sends a huge
// target again as its Referer on the next page.
TEST_F(ProxyTest, HugeTargetsAndFieldsLeaveTheShopRunning) {
  ProxyServer proxy(Shop().URL());
  const std::string big(900 * 1000, 'a');
  const std::string digits(900 * 1000, '9');
  // A long target is accepted where a long field is not: 900000 characters pass in the request
  // line, but the same text as Referer gives 431. The field limit of 65536 bytes lies between the
  // 70000 and 60000 byte cases. A number of 900000 digits fits no integer type and gives 400 in
  // the path, while as the piece parameter it does not fail the request.
  struct Case {
    std::string method, target;
    web::Headers headers;
    int status;
  } cases[] = {
      {"GET", "/" + big, {}, 200},
      {"GET", "/echo?q=" + big, {}, 200},
      {"HEAD", "/" + big, {}, 200},
      {"GET", "/bytes/" + digits, {}, 400},
      {"GET", "/chunked/" + digits, {}, 400},
      {"GET", "/status/" + digits, {}, 400},
      {"GET", "/bytes/1?piece=" + digits, {}, 200},
      {"GET", "/echo", H({{"Referer", "http://shop.example/" + big}}), 431},
      {"GET", "/echo", H({{"X-Long", std::string(70 * 1000, 'b')}}), 431},
      {"GET", "/echo", H({{"X-Just-Fits", std::string(60 * 1000, 'b')}}), 200},
  };
  for (const auto& tc : cases) {
    // Only the first 12 characters of the target go into failure messages, which would otherwise
    // run to 900000.
    const std::string name = tc.method + " " + tc.target.substr(0, 12) + " " +
                             (tc.headers.empty() ? "" : tc.headers.begin()->first);
    // A new client connection each time: a 431 closes the shop's and our connection.
    HttpClient c(proxy.Port(), std::chrono::seconds(20));
    auto r = c.Do(tc.method, tc.target, tc.headers);
    ASSERT_TRUE(r) << name << ": " << r.error().Message();
    EXPECT_EQ(r->status, tc.status) << name;
    // Asked after each case, so that a shop that died is reported with the request that brought it
    // down and not with a later one.
    ASSERT_GE(Shop().Stat("requests"), 0) << "the shop is gone after " << name;
  }
}

}  // namespace
}  // namespace storefront::testing
