#include "core/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

namespace storefront::clock {
namespace {

// Runs fn with TZ set, restoring the zone after.
template <class Fn>
void InZone(const char* tz, Fn fn) {
  setenv("TZ", tz, 1);
  tzset();
  fn();
  unsetenv("TZ");
  tzset();
}

TEST(Clock, LogTimeOfAGivenInstant) {
  const auto text = [](std::int64_t nanos) {
    std::string out;
    AppendLogTime(out, nanos);
    return out;
  };
  InZone("UTC", [&] {
    EXPECT_EQ(text(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(text(1'500'000'000), "1970-01-01T00:00:01.5Z");
    EXPECT_EQ(text(-1), "1969-12-31T23:59:59.999999999Z");
  });
  InZone("IST-5:30", [&] { EXPECT_EQ(text(123'000'000), "1970-01-01T05:30:00.123+05:30"); });
}

// The three texts of "now" describe the same second as the C library does, in their own
// shapes (read twice around the call, in case a second boundary falls in between).
TEST(Clock, TextsOfTheCurrentSecond) {
  InZone("EST5", [] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::time_t before = std::time(nullptr);
      std::string log;
      AppendLogTime(log);
      const std::string plain(PlainTime()), http(HTTPDate());
      if (std::time(nullptr) != before) continue;

      std::tm local{}, utc{};
      localtime_r(&before, &local);
      gmtime_r(&before, &utc);
      char want[64];
      std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S", &local);
      EXPECT_EQ(plain, want);
      std::strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &utc);
      EXPECT_EQ(http, want);
      std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S", &local);
      EXPECT_TRUE(std::regex_match(log, std::regex(std::string(want) + R"((\.\d{1,9})?-05:00)")))
          << log;
      return;
    }
    FAIL() << "the clock kept changing seconds";
  });
}

}  // namespace
}  // namespace storefront::clock
