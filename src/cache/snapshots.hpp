// The background reloader of values loaded whole at start-up: each source
// refreshes every interval on an event loop and thread of its own (a slow reload never
// holds up a request), a failed reload keeps the value in use, and the age of every
// source is kept so readiness and metrics can say how old the data in use is.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "core/time_source.hpp"

namespace storefront::cache {

class Snapshots {
 public:
  using Clock = std::chrono::steady_clock;
  using Refresh = std::function<Task<Result<void>>(const RequestContext&)>;

  struct Options {
    std::chrono::milliseconds interval{10000};
    // A failed reload (logged by the owner); the source's previous value stays in use.
    std::function<void(std::string_view name, const Error&)> onFailure;
    // After every round, when the oldest source in use was loaded.
    std::function<void(Clock::time_point oldest)> onRound;
    // The time ages and the interval are read from; null: the real clocks. Must outlive
    // the snapshots.
    const clock::Source* clock = nullptr;
  };

  explicit Snapshots(Options opts);
  ~Snapshots();
  Snapshots(const Snapshots&) = delete;
  Snapshots& operator=(const Snapshots&) = delete;

  // Before Start: a source whose first value is loaded already (its age starts now).
  void Add(std::string name, Refresh refresh);

  // Refreshes every source each interval on a thread of its own, until Stop.
  void Start();
  void Stop();
  // A round now, without waiting for the interval (any thread): after the round in
  // progress when there is one. Nothing before Start.
  void Trigger();
  // One round on the caller's event loop: every source in turn.
  Task<void> RefreshAll(const RequestContext& ctx);

  struct Age {
    std::string name;
    Clock::duration age{};
  };
  // The oldest source; nullopt without sources. Any thread.
  std::optional<Age> Oldest() const;
  // How old the oldest may be while the service calls itself ready: three intervals,
  // so one slow or failed reload does not take an instance out of the balancer.
  Clock::duration StaleAfter() const { return 3 * opts_.interval; }

 private:
  struct Source {
    std::string name;
    Refresh refresh;
    std::atomic<Clock::rep> loadedAt{0};
  };
  struct Loop;
  Task<void> keepFresh(RequestContext ctx, Loop* loop);
  void reportRound() const;  // by value: it outlives its caller

  Options opts_;
  const clock::Source& clock_;
  std::vector<std::unique_ptr<Source>> sources_;
  // Start, Stop and Trigger may come from different threads (a change feed triggers).
  Mutex loopMu_;
  std::unique_ptr<Loop> loop_ SF_GUARDED_BY(loopMu_);
};

}  // namespace storefront::cache
