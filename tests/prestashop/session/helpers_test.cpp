#include <gtest/gtest.h>

#include "prestashop/session/session.hpp"
#include "support/fake_transport.hpp"

namespace storefront::prestashop::session {
namespace {

TEST(SessionHelpers, InsertStatements) {
  EXPECT_EQ(insertQuery("ps_guest", {"id_customer", "accept_language"}),
            "INSERT INTO ps_guest (id_customer, accept_language) VALUES (?, ?)");
  EXPECT_EQ(insertQuery("ps_guest", {}), "INSERT INTO ps_guest () VALUES ()");
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(3), "?, ?, ?");
}

TEST(SessionHelpers, ChecksumOfTheIds) {
  EXPECT_EQ(anonymousChecksum({42, 17, 1, 1, 1}), "345343462");
}

TEST(SessionHelpers, ClientAddressAsNumber) {
  struct {
    std::string forwardedFor, remote;
    std::uint32_t want;
  } const cases[] = {
      {"", "192.0.2.10:40000", 0xC000020A},
      {"203.0.113.5, 10.0.0.1", "192.0.2.10:1", 0xCB007105},
      {" 203.0.113.5 ,x", "", 0xCB007105},
      {"", "[2001:db8::1]:443", 0},
      {"::ffff:198.51.100.7", "", 0xC6336407},
      {"[::ffff:198.51.100.7]:80", "", 0xC6336407},
      {"'; DROP TABLE ps_guest; --", "", 0},
      {"", "not an address", 0},
  };
  for (const auto& c : cases) {
    web::Headers h;
    if (!c.forwardedFor.empty()) h.Add("X-Forwarded-For", c.forwardedFor);
    auto r = testing::MakeRequest("GET", "/", h);
    r.remoteAddr = c.remote;
    EXPECT_EQ(ipAsUint32(&r), c.want) << c.forwardedFor << " " << c.remote;
  }
  EXPECT_EQ(ipAsUint32(nullptr), 0u);
}

TEST(SessionHelpers, RefererAndRequestURI) {
  web::Headers h;
  h.Add("Referer", "https://example.com/?q=\"quoted\"");
  const auto r = testing::MakeRequest("GET", "/en/3-clothes%20x?page=2", h);
  EXPECT_EQ(referer(&r), "https://example.com/?q=\"quoted\"");
  EXPECT_EQ(requestURI(&r), "/en/3-clothes%20x?page=2");
  auto empty = testing::MakeRequest("GET", "");
  EXPECT_EQ(requestURI(&empty), "/");
  EXPECT_EQ(referer(&empty), "");
  EXPECT_EQ(requestURI(nullptr), "");
}

}  // namespace
}  // namespace storefront::prestashop::session
