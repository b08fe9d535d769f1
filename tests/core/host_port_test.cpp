/*
 * Tests two ways of splitting an address into host and port, one that requires the port and one
 * that lets it be absent. Show turns either result into a single string, so a table row can expect
 * a split or an error text alike.
 */
#include "core/host_port.hpp"

#include <gtest/gtest.h>

#include <string>

namespace storefront {
namespace {

// "host|port" for a split, or the error text.
template <class Split>
std::string Show(Split split) {
  if (!split) return std::string(HostPortErrorText(split.error()));
  // The suffix tells an absent port from an empty one: "db.internal" has none, while
  // "db.internal:" has an empty one.
  return std::string(split->Host) + "|" + std::string(split->Port) +
         (split->HasPort ? "" : " (no port)");
}

TEST(SplitHostPort, PortRequired) {
  struct Case {
    std::string in, want;
  };
  // A colon with nothing after it satisfies the port requirement, and an empty host passes too.
  // Brackets are dropped from the host, and a zone such as %eth0 stays in it. Without brackets a
  // second colon is an error, since the split would be ambiguous.
  const Case cases[] = {
      {"shop.example:8080", "shop.example|8080"},
      {"shop.example:", "shop.example|"},
      {":443", "|443"},
      {"[2001:db8::1]:443", "2001:db8::1|443"},
      {"[::1]:", "::1|"},
      {"[fe80::1%eth0]:80", "fe80::1%eth0|80"},
      {"shop.example", "missing port in address"},
      {"[::1]", "missing port in address"},
      {"[::1]x:80", "missing port in address"},
      {"::1", "too many colons in address"},
      {"a:b:c", "too many colons in address"},
      {"[::1]:80:90", "too many colons in address"},
      {"[::1:80", "missing ']' in address"},
      {"a[b:80", "unexpected '[' in address"},
      {"[a[b]:80", "unexpected '[' in address"},
      {"a]b:80", "unexpected ']' in address"},
      {"[a]:8]0", "unexpected ']' in address"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(SplitHostPort(c.in)), c.want) << c.in;
}

TEST(SplitHostOptionalPort, BareHostsAndBrackets) {
  struct Case {
    std::string in, want;
  };
  // One colon separates a port, but several without brackets make the whole text the host. An IPv6
  // address with a port therefore needs brackets: "[2001:db8::1]:3306" gives port 3306.
  const Case cases[] = {
      {"db.internal", "db.internal| (no port)"},
      {"db.internal:3307", "db.internal|3307"},
      {"db.internal:", "db.internal|"},
      {"192.0.2.10:40000", "192.0.2.10|40000"},
      {"::1", "::1| (no port)"},  // an unbracketed IPv6 address has no port
      {"2001:db8::1", "2001:db8::1| (no port)"},
      {"[2001:db8::1]", "2001:db8::1| (no port)"},
      {"[2001:db8::1]:3306", "2001:db8::1|3306"},
      {"[]:1", "|1"},
      {"", "| (no port)"},
      {"[::1", "missing ']' in address"},
      {"[::1]3306", "unexpected text after ']' in address"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(SplitHostOptionalPort(c.in)), c.want) << c.in;
}

}  // namespace
}  // namespace storefront
