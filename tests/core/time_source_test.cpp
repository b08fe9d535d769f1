#include "core/time_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace storefront::clock {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sleepers wake in the order of their times, each only once the clock has reached it, and
// a cancelled one at once; the clocks move together.
TEST(ManualClock, SleepersWakeWhenTheTimeComes) {
  Manual time;
  const auto start = time.Now();
  const auto wallStart = time.WallNow();
  CancelSource cancel;
  std::vector<std::string> woke;
  asio::io_context io;
  auto sleeper = [&](std::string name, std::chrono::milliseconds after,
                     RequestContext ctx) -> Task<void> {
    co_await time.SleepUntil(ctx, start + after);
    woke.push_back(name + (time.Now() >= start + after ? "" : " early"));
  };
  const auto bg = RequestContext::Background();
  asio::co_spawn(io, sleeper("late", 20s, bg), asio::detached);
  asio::co_spawn(io, sleeper("soon", 10s, bg), asio::detached);
  asio::co_spawn(io, sleeper("cancelled", 1h, cancel.Context()), asio::detached);
  asio::co_spawn(io, sleeper("past", 0s, bg), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto settle = [&]() -> Task<void> {
          for (int i = 0; i < 10; ++i) co_await asio::post(io, asio::use_awaitable);
        };
        co_await settle();
        EXPECT_EQ(woke, std::vector<std::string>{"past"});
        EXPECT_EQ(time.Sleepers(), 3u);
        time.Advance(9s);
        co_await settle();
        EXPECT_EQ(woke.size(), 1u);
        time.Advance(1s);
        co_await settle();
        cancel.Cancel();
        co_await settle();
        time.Advance(10s);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(woke, (std::vector<std::string>{"past", "soon", "cancelled early", "late"}));
  EXPECT_EQ(time.Sleepers(), 0u);
  EXPECT_EQ(time.Now() - start, 20s);
  EXPECT_EQ(time.WallNow() - wallStart, 20s);
}

// The real clock sleeps on an Asio timer: a time already past does not wait.
TEST(RealClock, ATimePastDoesNotWait) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        co_await Real().SleepUntil(RequestContext::Background(), Real().Now() - 1s);
        done = true;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace storefront::clock
