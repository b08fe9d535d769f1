#include "cache/snapshots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace storefront::cache {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

template <class T>
T runOn(Task<T> t) {
  asio::io_context io;
  std::optional<T> out;
  // An exception from the task is rethrown inside the handler, so it leaves through io.run() and
  // fails the test; out is filled only on success.
  asio::co_spawn(io, std::move(t), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.run();
  return std::move(*out);
}

void runOn(Task<void> t) {
  asio::io_context io;
  asio::co_spawn(io, std::move(t), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

TEST(Snapshots, AgesAndFailuresBySource) {
  clock::Manual time;
  std::vector<std::string> failures;
  std::optional<Snapshots::Clock::time_point> reported;
  Snapshots::Options o;
  o.interval = 1s;
  o.clock = &time;
  o.onFailure = [&](std::string_view name, const Error& e) {
    failures.push_back(std::string(name) + ": " + e.Message());
  };
  o.onRound = [&](Snapshots::Clock::time_point oldest) { reported = oldest; };
  Snapshots snaps(o);
  bool broken = false;
  snaps.Add("pricing",
            [](const RequestContext&) -> Task<Result<void>> { co_return Result<void>{}; });
  snaps.Add("settings", [&](const RequestContext&) -> Task<Result<void>> {
    if (broken) co_return Fail("database gone");
    co_return Result<void>{};
  });
  const auto added = time.Now();
  time.Advance(20ms);

  broken = true;
  runOn(snaps.RefreshAll(RequestContext::Background()));
  EXPECT_EQ(failures, std::vector<std::string>{"settings: database gone"});
  const auto oldest = snaps.Oldest();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->name, "settings");  // the one that failed keeps its first load's age
  EXPECT_EQ(oldest->age, 20ms);
  ASSERT_TRUE(reported);
  EXPECT_EQ(*reported, added);

  time.Advance(5ms);
  broken = false;
  runOn(snaps.RefreshAll(RequestContext::Background()));
  EXPECT_EQ(snaps.Oldest()->age, 0ms);
  EXPECT_EQ(*reported, added + 25ms);
  EXPECT_EQ(snaps.StaleAfter(), 3s);
}

// The background loop reloads once per interval of the clock it is given, and not at all
// once stopped.
TEST(Snapshots, RefreshInTheBackgroundUntilStopped) {
  clock::Manual time;
  std::mutex mu;
  std::condition_variable cv;
  int reloads = 0;
  Snapshots::Options o;
  o.interval = 10s;
  o.clock = &time;
  Snapshots snaps(o);
  snaps.Add("settings", [&](const RequestContext&) -> Task<Result<void>> {
    {
      const std::lock_guard lock(mu);
      ++reloads;
    }
    cv.notify_all();
    co_return Result<void>{};
  });
  // Waits until the loop sleeps on the clock again (bounded only in case of a fault).
  auto asleep = [&] {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (time.Sleepers() == 0 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    return time.Sleepers() == 1;
  };
  snaps.Start();
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(asleep());
    time.Advance(9s);  // not yet an interval
    EXPECT_EQ(time.Sleepers(), 1u);
    time.Advance(1s);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return reloads == round; })) << round;
  }
  ASSERT_TRUE(asleep());
  snaps.Stop();
  EXPECT_EQ(time.Sleepers(), 0u) << "the loop's sleep ended with it";
  time.Advance(1min);
  EXPECT_EQ(reloads, 3);
}

}  // namespace
}  // namespace storefront::cache
