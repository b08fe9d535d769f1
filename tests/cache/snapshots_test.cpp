#include "cache/snapshots.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
  std::vector<std::string> failures;
  std::optional<Snapshots::Clock::time_point> reported;
  Snapshots::Options o;
  o.interval = 1s;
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
  const auto added = Snapshots::Clock::now();
  std::this_thread::sleep_for(20ms);

  broken = true;
  runOn(snaps.RefreshAll(RequestContext::Background()));
  EXPECT_EQ(failures, std::vector<std::string>{"settings: database gone"});
  const auto oldest = snaps.Oldest();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->name, "settings");  // the one that failed keeps its first load's age
  EXPECT_GE(oldest->age, 20ms);
  ASSERT_TRUE(reported);
  EXPECT_LE(*reported, added);

  broken = false;
  runOn(snaps.RefreshAll(RequestContext::Background()));
  EXPECT_LT(snaps.Oldest()->age, 20ms);
  EXPECT_EQ(snaps.StaleAfter(), 3s);
}

TEST(Snapshots, RefreshInTheBackgroundUntilStopped) {
  std::atomic<int> reloads{0};
  Snapshots::Options o;
  o.interval = 10ms;
  Snapshots snaps(o);
  snaps.Add("settings", [&](const RequestContext&) -> Task<Result<void>> {
    ++reloads;
    co_return Result<void>{};
  });
  snaps.Start();
  for (int i = 0; i < 500 && reloads < 3; ++i) std::this_thread::sleep_for(10ms);
  snaps.Stop();
  EXPECT_GE(reloads, 3);
  const int stopped = reloads;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(reloads, stopped);
}

}  // namespace
}  // namespace storefront::cache
