// The stand-in shop (tools/stub-shop) as a child process on a free loopback port, and
// its request counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/process.hpp"

namespace storefront::testing {

class StubShop {
 public:
  // Starts the program and waits for its "listening" line; throws when it never comes.
  StubShop();

  unsigned Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A counter of its /stats answer, or -1 when that cannot be read.
  std::int64_t Stat(std::string_view name) const;
  // Waits until the counter reaches at least `want`.
  bool WaitStat(std::string_view name, std::int64_t want,
                std::chrono::milliseconds within = std::chrono::seconds(10)) const;
  // Waits until the counter is readable and at most `want`.
  bool WaitStatAtMost(std::string_view name, std::int64_t want,
                      std::chrono::milliseconds within = std::chrono::seconds(10)) const;

 private:
  Process proc_;
  unsigned port_ = 0;
};

}  // namespace storefront::testing
