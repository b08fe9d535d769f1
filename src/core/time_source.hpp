// The time that caches, snapshots and the page memo read, injected so that tests advance
// it instead of sleeping: the process's clocks in the service (`clock::Real()`), a
// `clock::Manual` in tests, whose sleepers wake when the test moves its time past them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/mutex.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"

namespace storefront::clock {

class Source {
 public:
  using Steady = std::chrono::steady_clock;
  using Wall = std::chrono::system_clock;
  virtual ~Source() = default;
  // Monotonic time: ages and freshness bounds.
  virtual Steady::time_point Now() const = 0;
  // Calendar time: what the shop's dated rules (specific prices by the minute) compare with.
  virtual Wall::time_point WallNow() const = 0;
  // Suspends the calling coroutine until Now() reaches `at`, or until ctx is cancelled
  // (its deadline does not count). Resumes on the caller's executor.
  virtual Task<void> SleepUntil(const RequestContext& ctx, Steady::time_point at) const = 0;
};

// The process's steady and system clocks, and Asio timers. Shared, any thread.
const Source& Real();

// Time that moves only when a test moves it; any thread.
class Manual final : public Source {
 public:
  // Starts at the real clocks' current values.
  Manual();
  ~Manual() override;
  Steady::time_point Now() const override;
  Wall::time_point WallNow() const override;
  Task<void> SleepUntil(const RequestContext& ctx, Steady::time_point at) const override;

  // Moves both clocks forward and wakes every sleeper whose time has come.
  void Advance(Steady::duration by);
  // How many coroutines sleep on this clock now: a test waits for a background loop to
  // be asleep before it advances the time.
  std::size_t Sleepers() const;

  struct Sleeper;

 private:
  mutable Mutex mu_;
  Steady::time_point now_ SF_GUARDED_BY(mu_);
  Wall::time_point wallNow_ SF_GUARDED_BY(mu_);
  mutable std::vector<std::shared_ptr<Sleeper>> sleepers_ SF_GUARDED_BY(mu_);
};

}  // namespace storefront::clock
