/*
 * Checks which peers count as trusted proxies and what client address, scheme and host follow from
 * a request's forwarding headers. The first tests parse address lists and ask them about single
 * addresses; the last builds requests with a given peer and headers and resolves them against one
 * fixed list. The outcome depends on the peer first: headers from an address outside the list
 * change nothing.
 */
#include "web/forwarded.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_transport.hpp"

namespace storefront::web {
namespace {

using ::testing::HasSubstr;

TEST(TrustedProxies, ParsesBlocksAndMatchesAddresses) {
  auto t = TrustedProxies::Parse(" 10.0.0.0/8 , 192.168.1.7, 2001:db8::/32,::1/128,");
  ASSERT_TRUE(t) << t.error().Message();
  struct Case {
    std::string ip;
    bool in;
  } cases[] = {
      {"10.0.0.1", true},     {"10.255.255.255", true},
      {"11.0.0.1", false},    {"192.168.1.7", true},
      {"192.168.1.8", false}, {"2001:db8::1", true},
      {"2001:db9::1", false}, {"::1", true},
      {"::2", false},         {"::ffff:10.1.2.3", true},  // IPv4-mapped counts as IPv4
      {"127.0.0.1", false},   {"", false},
      {"not-an-ip", false},   {"10.0.0.1:80", false},
  };
  // Contains takes a bare address: empty text, a word, or an address with a port is answered with
  // false and not with an error.
  for (const auto& c : cases) EXPECT_EQ(t->Contains(c.ip), c.in) << c.ip;

  const auto& lo = TrustedProxies::Loopback();
  EXPECT_TRUE(lo.Contains("127.0.0.1"));
  EXPECT_TRUE(lo.Contains("127.9.9.9"));
  EXPECT_TRUE(lo.Contains("::1"));
  EXPECT_FALSE(lo.Contains("192.0.2.1"));
  EXPECT_TRUE(TrustedProxies::Parse("0.0.0.0/0")->Contains("203.0.113.9"));
  // A prefix of length 0 covers its own address family only, so the block of all IPv4 addresses
  // holds no IPv6 one.
  EXPECT_FALSE(TrustedProxies::Parse("0.0.0.0/0")->Contains("2001:db8::1"));
  EXPECT_TRUE(TrustedProxies::Parse("")->Empty());
}

// IPv4 text is read as inet_pton reads it: anything else is no address, not a near one.
TEST(TrustedProxies, ReadsIPv4TextStrictly) {
  const auto all = TrustedProxies::Parse("0.0.0.0/0");
  ASSERT_TRUE(all);
  for (const char* ip : {"0.0.0.0", "255.255.255.255", "10.20.30.40", "1.0.0.9"}) {
    EXPECT_TRUE(all->Contains(ip)) << ip;
  }
  for (const char* ip :
       {"256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.00", "1..2.3", ".1.2.3", "1.2.3.",
        "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4", "1.2.3.4x", "1.2.3.1000", "1.2.3.99999999999"}) {
    EXPECT_FALSE(all->Contains(ip)) << ip;
  }
}

TEST(TrustedProxies, RefusesBadItemsWithTheirText) {
  struct Case {
    std::string list, error;
  } cases[] = {
      {"10.0.0.0/33", "invalid CIDR \"10.0.0.0/33\": prefix length out of range (0-32)"},
      {"::/129", "invalid CIDR \"::/129\": prefix length out of range (0-128)"},
      {"10.0.0.0/", "invalid CIDR \"10.0.0.0/\": prefix length out of range (0-32)"},
      {"10.0.0.0/8x", "invalid CIDR \"10.0.0.0/8x\": prefix length out of range (0-32)"},
      {"10.0.0.0/-1", "invalid CIDR \"10.0.0.0/-1\": prefix length out of range (0-32)"},
      {"localhost", "invalid CIDR \"localhost\": not an IP address"},
      {"10.0.0/8", "invalid CIDR \"10.0.0/8\": not an IP address"},
      {"10.0.0.1/8", "invalid CIDR \"10.0.0.1/8\": host bits set beyond the prefix"},
      {"127.0.0.0/8,,::1", "invalid CIDR list: empty item"},
      {"::ffff:10.0.0.0/104", "write IPv4-mapped addresses as IPv4"},
  };
  for (const auto& c : cases) {
    auto t = TrustedProxies::Parse(c.list);
    ASSERT_FALSE(t) << c.list;
    EXPECT_THAT(t.error().Message(), HasSubstr(c.error)) << c.list;
  }
}

TEST(ResolveForwarded, TrustsForwardingHeadersOnlyFromTrustedPeers) {
  const auto trusted = *TrustedProxies::Parse("127.0.0.0/8,::1/128,10.0.0.0/8");
  // The last three fields are the expected result. A host of "shop.example" there means that the
  // request's own Host was kept.
  struct Case {
    std::string name, peer;
    bool tls;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string ip, scheme, host;
  } cases[] = {
      {"untrusted peer: its own values",
       "203.0.113.5:4000",
       false,
       {{"X-Forwarded-For", "198.51.100.1"},
        {"X-Forwarded-Proto", "https"},
        {"X-Forwarded-Host", "evil.example"}},
       "203.0.113.5",
       "http",
       "shop.example"},
      {"untrusted peer over TLS",
       "[2001:db8::9]:4000",
       true,
       {},
       "2001:db8::9",
       "https",
       "shop.example"},
      {"trusted peer without headers",
       "127.0.0.1:4000",
       false,
       {},
       "127.0.0.1",
       "http",
       "shop.example"},
      {"trusted peer: its values",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-For", "198.51.100.1"},
        {"X-Forwarded-Proto", "HTTPS"},
        {"X-Forwarded-Host", "www.shop.example:8443"}},
       "198.51.100.1",
       "https",
       "www.shop.example:8443"},
      {"a client's own entry left of the real one is ignored",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-For", "1.2.3.4, 198.51.100.1"}},
       "198.51.100.1",
       "http",
       "shop.example"},
      {"trusted hops are skipped, across fields",
       "[::1]:4000",
       false,
       {{"X-Forwarded-For", "1.2.3.4, 198.51.100.1"}, {"X-Forwarded-For", "10.0.0.2, 10.0.0.3"}},
       "198.51.100.1",
       "http",
       "shop.example"},
      {"every entry trusted: the leftmost",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-For", "10.0.0.7, 10.0.0.3"}},
       "10.0.0.7",
       "http",
       "shop.example"},
      {"garbage ends the walk at the last good address",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-For", "198.51.100.1, unknown, 10.0.0.3"}},
       "10.0.0.3",
       "http",
       "shop.example"},
      {"entries with ports and brackets",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-For", "[2001:db8::7]:443, 198.51.100.2:5555"}},
       "198.51.100.2",
       "http",
       "shop.example"},
      {"first elements of -Proto and -Host",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-Proto", " https , http"}, {"X-Forwarded-Host", "a.example, b.example"}},
       "127.0.0.1",
       "https",
       "a.example"},
      {"unknown scheme and implausible host fall back",
       "127.0.0.1:4000",
       false,
       {{"X-Forwarded-Proto", "javascript"}, {"X-Forwarded-Host", "evil.example/path"}},
       "127.0.0.1",
       "http",
       "shop.example"},
      {"TLS wins over a forwarded http",
       "127.0.0.1:4000",
       true,
       {{"X-Forwarded-Proto", "http"}},
       "127.0.0.1",
       "https",
       "shop.example"},
  };
  for (const auto& c : cases) {
    Headers h;
    // Add and not Set, since one case sends X-Forwarded-For twice and both fields have to reach
    // the resolver in order.
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    Request r = testing::MakeRequest("GET", "/", h);
    r.host = "shop.example";
    // The peer is given with its port, and in brackets for IPv6, as a connection would report it;
    // the expected ip has neither.
    r.remoteAddr = c.peer;
    // This flag alone makes the scheme https, and a forwarded "http" does not lower it.
    r.tls = c.tls;
    const ClientInfo info = ResolveForwarded(r, trusted);
    EXPECT_EQ(info.ip, c.ip) << c.name;
    EXPECT_EQ(info.scheme, c.scheme) << c.name;
    EXPECT_EQ(info.host, c.host) << c.name;
  }
}

}  // namespace
}  // namespace storefront::web
