#include "http/proxy/rewrite.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "http/proxy/handler.hpp"
#include "support/fake_transport.hpp"

namespace storefront::http::proxy {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fields stay a list in written order, not a map, so a field written twice shows up as two values.
struct Head {
  std::string requestLine;
  std::vector<std::pair<std::string, std::string>> fields;
  // Returns an empty list for an absent field. ElementsAre with one value thus also proves that
  // the field was written just once, in whatever letter case.
  std::vector<std::string> Values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : fields) {
      if (web::EqualFold(k, name)) out.push_back(v);
    }
    return out;
  }
};

Head Split(const std::string& raw) {
  Head h;
  // A non-fatal check, as gtest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
  // The four bytes cut are the last field's CRLF and the blank line, so the last field line ends
  // without a CR while the lines before it keep theirs.
  std::istringstream in(raw.substr(0, raw.size() - 4));
  std::string line;
  std::getline(in, line);
  // Drops the CR that getline leaves. This relies on at least one field following; a head with the
  // request line alone would lose its last character here.
  h.requestLine = line.substr(0, line.size() - 1);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    h.fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return h;
}

// Default options trust only the loopback ranges and keep Expect. The returned Head owns its
// strings, so it outlives both the request and the text.
Head Build(std::string_view target, web::Request req, const HeadOptions& opts = {}) {
  auto t = ParseTarget(target);
  EXPECT_TRUE(t) << t.error().Message();
  std::string out;
  auto r = BuildRequestHead(*t, req, out, opts);
  EXPECT_TRUE(r) << r.error().Message();
  return Split(out);
}

// Host and peer are set after MakeRequest so that they hold for every test: the host turns up in
// X-Forwarded-Host, and the peer, without its port, in X-Forwarded-For. A body exists only if the
// test then sets contentLength or chunked.
web::Request Req(std::string method, std::string target, web::Headers h = {}) {
  web::Request r = testing::MakeRequest(std::move(method), std::move(target), std::move(h));
  r.host = "shop.example:8443";
  r.remoteAddr = "192.0.2.10:51234";
  return r;
}

TEST(RequestHead, JoinsBasePathAndQueries) {
  // Base and request path meet in a single slash: "/shop/" and "/shop" both give "/shop/x". The
  // target's query comes first, joined by "&" only if both sides have one. Escapes such as %2F
  // pass through undecoded, since decoding would change the path's segments.
  struct Case {
    std::string target, request, want;
  } cases[] = {
      {"http://10.0.0.5:8080", "/cart?action=show", "GET /cart?action=show HTTP/1.1"},
      {"http://10.0.0.5/shop/?a=1", "/x?b=2", "GET /shop/x?a=1&b=2 HTTP/1.1"},
      {"http://10.0.0.5/shop", "/x", "GET /shop/x HTTP/1.1"},
      {"http://10.0.0.5/?a=1", "/x", "GET /x?a=1 HTTP/1.1"},
      {"http://10.0.0.5", "/x?b=2", "GET /x?b=2 HTTP/1.1"},
      {"http://10.0.0.5/base/", "/a%20b/%2F?q=%26", "GET /base/a%20b/%2F?q=%26 HTTP/1.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Build(c.target, Req("GET", c.request)).requestLine, c.want)
        << c.target << " " << c.request;
  }
}

TEST(RequestHead, SetsHostAndForwardingHeadersFromATrustedPeer) {
  const auto trusted = *web::TrustedProxies::Parse("192.0.2.0/24");
  web::Headers h;
  h.Add("Host", "shop.example:8443");
  h.Add("X-Forwarded-For", "203.0.113.7");
  h.Add("X-Forwarded-For", "198.51.100.1, 198.51.100.2");
  h.Add("X-Forwarded-Host", "front.example");
  h.Add("X-Forwarded-Proto", "https");
  h.Add("X-Request-Id", "client-id-1");
  h.Add("Cookie", "a=1");
  h.Add("Cookie", "b=2");
  const Head head = Build("http://10.0.0.5:8080/", Req("POST", "/cart", h),
                          {.trusted = &trusted, .dropExpect = false, .host = ""});
  // The trusted front's values pass on: the host and scheme its own client used, and
  // the shop sees that host as its Host.
  EXPECT_THAT(head.Values("Host"), ElementsAre("front.example"));
  EXPECT_THAT(head.Values("X-Forwarded-Host"), ElementsAre("front.example"));
  EXPECT_THAT(head.Values("X-Forwarded-Proto"), ElementsAre("https"));
  EXPECT_THAT(head.Values("X-Forwarded-For"),
              ElementsAre("203.0.113.7, 198.51.100.1, 198.51.100.2, 192.0.2.10"));
  EXPECT_THAT(head.Values("X-Request-Id"), ElementsAre("client-id-1"));
  EXPECT_THAT(head.Values("Cookie"), ElementsAre("a=1", "b=2"));
  EXPECT_THAT(head.Values("Content-Length"), IsEmpty());
  EXPECT_THAT(head.Values("Transfer-Encoding"), IsEmpty());
}

TEST(RequestHead, UntrustedPeerCannotChooseForwardingHeaders) {
  web::Headers h;
  h.Add("X-Forwarded-For", "203.0.113.7");
  h.Add("X-Forwarded-Host", "spoofed.example");
  h.Add("X-Forwarded-Proto", "https");
  // 192.0.2.10 is outside the default loopback ranges.
  const Head head = Build("http://10.0.0.5:8080/", Req("GET", "/", h));
  EXPECT_THAT(head.Values("X-Forwarded-For"), ElementsAre("192.0.2.10"));
  EXPECT_THAT(head.Values("Host"), ElementsAre("shop.example:8443"));
  EXPECT_THAT(head.Values("X-Forwarded-Host"), ElementsAre("shop.example:8443"));
  EXPECT_THAT(head.Values("X-Forwarded-Proto"), ElementsAre("http"));

  web::Request tls = Req("GET", "/", h);
  tls.tls = true;
  EXPECT_THAT(Build("http://10.0.0.5", tls).Values("X-Forwarded-Proto"), ElementsAre("https"));
}

TEST(RequestHead, HostForTheShop) {
  web::Headers spoof;
  spoof.Add("X-Forwarded-Host", "front.example");
  struct Case {
    const char* name;
    std::string clientHost;
    std::string_view fixed;
    std::string want;
  } cases[] = {
      {"the client's Host", "Shop.Example:8443", "", "Shop.Example:8443"},
      {"a fixed host wins", "shop.example:8443", "internal.shop:8081", "internal.shop:8081"},
      {"no Host at all: the target's", "", "", "10.0.0.5:8080"},
      {"a Host no URL could carry: the target's", "a/b@c", "", "10.0.0.5:8080"},
  };
  for (const auto& c : cases) {
    web::Request r = Req("GET", "/", spoof);
    r.host = c.clientHost;
    const Head head = Build("http://10.0.0.5:8080/", r, {.trusted = &web::TrustedProxies::Loopback(), .dropExpect = false, .host = c.fixed});
    EXPECT_THAT(head.Values("Host"), ElementsAre(c.want)) << c.name;
  }
}

TEST(RequestHead, ForwardedForWithoutPriorValueAndIPv6Client) {
  web::Request r = Req("GET", "/");
  // Both the port and the brackets have to go: X-Forwarded-For carries the bare IPv6 address.
  r.remoteAddr = "[2001:db8::1]:4000";
  EXPECT_THAT(Build("http://10.0.0.5", r).Values("X-Forwarded-For"), ElementsAre("2001:db8::1"));
}

TEST(RequestHead, DropsHopByHopFieldsAndThoseNamedInConnection) {
  web::Headers h;
  // Names are gathered from both Connection fields and compared without regard to case: "x-other"
  // removes X-Other.
  h.Add("Connection", "keep-alive, X-Secret");
  h.Add("Connection", "x-other");
  h.Add("X-Secret", "1");
  h.Add("X-Other", "2");
  h.Add("Keep-Alive", "timeout=5");
  h.Add("Proxy-Connection", "keep-alive");
  h.Add("Proxy-Authorization", "Basic eA==");
  h.Add("Te", "trailers");
  h.Add("Trailer", "X-Sum");
  h.Add("Upgrade", "websocket");  // not an upgrade: Connection does not name it
  h.Add("X-Kept", "3");
  const Head head = Build("http://10.0.0.5", Req("GET", "/", h));
  for (const char* gone : {"Connection", "X-Secret", "X-Other", "Keep-Alive", "Proxy-Connection",
                           "Proxy-Authorization", "Te", "Trailer", "Upgrade"}) {
    EXPECT_THAT(head.Values(gone), IsEmpty()) << gone;
  }
  EXPECT_THAT(head.Values("X-Kept"), ElementsAre("3"));
}

TEST(RequestHead, ConnectionTokenCases) {
  // Items are split at commas and trimmed, and empty ones are skipped: " x-a ,, ,\tX-B\t" names
  // just x-a and X-B. A token must match a whole name, so "X-" removes nothing.
  struct Case {
    std::string name;
    std::vector<std::string> connection;  // the Connection fields' values
    std::vector<std::string> dropped, kept;
  } cases[] = {
      {"none", {}, {}, {"X-A", "X-B"}},
      {"usual browser value", {"keep-alive"}, {}, {"X-A", "X-B"}},
      {"one named field", {"keep-alive, X-A"}, {"X-A"}, {"X-B"}},
      {"any case, blanks and empty items", {" x-a ,, ,\tX-B\t"}, {"X-A", "X-B"}, {"X-C"}},
      {"across fields", {"close", "X-B"}, {"X-B"}, {"X-A"}},
      {"a token that is only a prefix", {"X-"}, {}, {"X-A", "X-B"}},
      {"many tokens (sorted lookup)",
       {"t1, t2, t3, t4, t5, t6, t7, t8, t9, X-C, t10"},
       {"X-C"},
       {"X-A", "X-B"}},
  };
  for (const auto& c : cases) {
    web::Headers h;
    for (const auto& v : c.connection) h.Add("Connection", v);
    // All three fields are sent in every case; a case checks only those it lists as dropped or
    // kept.
    for (const char* n : {"X-A", "X-B", "X-C"}) h.Add(n, "v");
    const Head head = Build("http://10.0.0.5", Req("GET", "/", h));
    for (const auto& n : c.dropped) EXPECT_THAT(head.Values(n), IsEmpty()) << c.name << ": " << n;
    for (const auto& n : c.kept)
      EXPECT_THAT(head.Values(n), ElementsAre("v")) << c.name << ": " << n;
    EXPECT_THAT(head.Values("Connection"), IsEmpty()) << c.name;
  }
}

TEST(RequestHead, BufferedBodyDropsExpect) {
  web::Headers h;
  h.Add("Expect", "100-continue");
  web::Request r = Req("POST", "/", h);
  r.contentLength = 3;
  EXPECT_THAT(
      Build("http://10.0.0.5", r, {.trusted = &web::TrustedProxies::Loopback(), .dropExpect = true, .host = ""})
          .Values("Expect"),
      IsEmpty());
  EXPECT_THAT(Build("http://10.0.0.5", r).Values("Expect"), ElementsAre("100-continue"));
}

TEST(RequestHead, FramesTheBodyExactlyAsParsed) {
  // These two fields contradict each other on purpose and go into all three requests. The framing
  // written must come from the parsed chunked flag and contentLength, never from this text.
  web::Headers h;
  h.Add("Transfer-Encoding", "chunked");
  h.Add("Content-Length", "5");
  web::Request chunked = Req("POST", "/", h);
  chunked.chunked = true;
  Head head = Build("http://10.0.0.5", chunked);
  EXPECT_THAT(head.Values("Transfer-Encoding"), ElementsAre("chunked"));
  EXPECT_THAT(head.Values("Content-Length"), IsEmpty());

  web::Request sized = Req("POST", "/", h);
  sized.contentLength = 12;
  head = Build("http://10.0.0.5", sized);
  // 12 is the parsed length; the client's 5 would mean that the header had been copied.
  EXPECT_THAT(head.Values("Content-Length"), ElementsAre("12"));
  EXPECT_THAT(head.Values("Transfer-Encoding"), IsEmpty());

  // A client's length without a body as parsed is not passed on.
  head = Build("http://10.0.0.5", Req("GET", "/", h));
  EXPECT_THAT(head.Values("Content-Length"), IsEmpty());
  EXPECT_THAT(head.Values("Transfer-Encoding"), IsEmpty());
}

TEST(RequestHead, UpgradeKeepsTheRequestedProtocol) {
  web::Headers h;
  h.Add("Connection", "keep-alive, Upgrade");
  h.Add("Upgrade", "websocket");
  h.Add("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  auto t = ParseTarget("http://10.0.0.5");
  std::string out;
  const web::Request ws = Req("GET", "/ws", h);  // the head's upgrade views its headers
  auto r = BuildRequestHead(*t, ws, out);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->upgrade, "websocket");
  const Head head = Split(out);
  // Connection is written anew: the client's keep-alive token is gone and only Upgrade remains.
  EXPECT_THAT(head.Values("Connection"), ElementsAre("Upgrade"));
  EXPECT_THAT(head.Values("Upgrade"), ElementsAre("websocket"));
  EXPECT_THAT(head.Values("Sec-WebSocket-Key"), ElementsAre("dGhlIHNhbXBsZSBub25jZQ=="));

  // A control byte in the protocol name fails the whole build; the request does not go on as a
  // plain one.
  h.Set("Upgrade", "web\x01socket");
  EXPECT_FALSE(BuildRequestHead(*t, Req("GET", "/ws", h), out));
}

TEST(RequestHead, ExpectContinueOnlyWithABody) {
  web::Headers h;
  h.Add("Expect", "100-continue");
  auto t = ParseTarget("http://10.0.0.5");
  std::string out;
  web::Request withBody = Req("PUT", "/", h);
  withBody.contentLength = 3;
  // Only the flag matters here, so out is reused without being looked at.
  EXPECT_TRUE(BuildRequestHead(*t, withBody, out)->expectContinue);
  EXPECT_FALSE(BuildRequestHead(*t, Req("GET", "/", h), out)->expectContinue);
}

TEST(Scheme, TLSThenForwardedProtoThenHTTP) {
  // TLS outranks the header: tls with "http" forwarded still gives "https".
  struct Case {
    bool tls;
    std::string forwarded, want;
  } cases[] = {
      {true, "http", "https"}, {false, "https", "https"}, {false, "", "http"}, {true, "", "https"}};
  for (const auto& c : cases) {
    web::Headers h;
    // An empty text stands for no field at all, not for a field with an empty value.
    if (!c.forwarded.empty()) h.Add("X-Forwarded-Proto", c.forwarded);
    web::Request r = Req("GET", "/", h);
    r.tls = c.tls;
    EXPECT_EQ(scheme(r), c.want) << c.tls << " " << c.forwarded;
  }
}

TEST(ParseTarget, PartsAndUnusableTargets) {
  auto t = ParseTarget("HTTPS://Shop.Example/base?x=1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->scheme, "https");
  // Only the scheme is lowercased. hostPort keeps the text as given, without a port, while port is
  // filled in from the scheme.
  EXPECT_EQ(t->hostPort, "Shop.Example");
  EXPECT_EQ(t->port, "443");
  EXPECT_EQ(t->basePath, "/base");
  EXPECT_EQ(t->baseQuery, "x=1");
  EXPECT_FALSE(t->unusable);

  t = ParseTarget("http://[::1]:8080");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->hostPort, "[::1]:8080");
  // host loses the brackets that hostPort keeps.
  EXPECT_EQ(t->host, "::1");
  EXPECT_EQ(t->port, "8080");

  EXPECT_EQ(ParseTarget("ftp://shop")->unusable, "unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(ParseTarget("/only/a/path")->unusable, "unsupported protocol scheme \"\"");
  EXPECT_EQ(ParseTarget("http:///nohost")->unusable, "no Host in request URL");

  // New reports parse failures only.
  EXPECT_FALSE(New("http://[::1"));
  EXPECT_FALSE(New("http://shop/%zz"));
  EXPECT_FALSE(New("127.0.0.1:8080"));  // a colon in the first path segment
  EXPECT_TRUE(New("ftp://shop"));
}

TEST(CheckOptions, HostAndTemporaryDirectory) {
  const char* tmpdir = std::getenv("TMPDIR");
  EXPECT_EQ(TempDir(Options{}), tmpdir && *tmpdir ? tmpdir : "/tmp");
  EXPECT_TRUE(CheckOptions(Options{}));
  const std::string dir = ::testing::TempDir();
  Options inDir;
  inDir.tempPath = dir;
  inDir.host = "shop:8080";
  EXPECT_TRUE(CheckOptions(inDir));
  EXPECT_EQ(TempDir(inDir), dir);
  // Without temporary files their directory does not matter.
  Options off;
  off.tempPath = "/no/such/dir";
  off.tempMax = 0;
  EXPECT_TRUE(CheckOptions(off));

  const std::string file = dir + "/not-a-directory";
  std::ofstream(file) << "x";
  struct Case {
    std::string host, tempPath, error;
  } cases[] = {
      {"shop.example/x", "", "PRESTASHOP_PROXY_HOST: invalid host \"shop.example/x\""},
      {"", "/no/such/dir", "PROXY_TEMP_PATH: /no/such/dir: no such file or directory"},
      {"", file, "PROXY_TEMP_PATH: " + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    Options o;
    o.host = c.host;
    o.tempPath = c.tempPath;
    auto r = CheckOptions(o);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace storefront::http::proxy
