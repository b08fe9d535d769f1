#include <gtest/gtest.h>

#include "prestashop/session/session.hpp"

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
    std::string address;
    std::uint32_t want;
  } const cases[] = {
      {"192.0.2.10:40000", 0xC000020A},
      {" 203.0.113.5 ", 0xCB007105},
      {"[2001:db8::1]:443", 0},
      {"::ffff:198.51.100.7", 0xC6336407},
      {"[::ffff:198.51.100.7]:80", 0xC6336407},
      {"'; DROP TABLE ps_guest; --", 0},
      {"not an address", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ipAsUint32(c.address), c.want) << c.address;
}

}  // namespace
}  // namespace storefront::prestashop::session
