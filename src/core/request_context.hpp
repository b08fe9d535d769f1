// Cancellation and deadline of one request, handed to every statement it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace storefront {

// "context canceled" and "context deadline exceeded": recognised with Is().
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class RequestContext;

// Unregisters a cancellation callback when destroyed.
class CancelRegistration {
 public:
  struct State;  // shared cancellation state, defined in the source
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  friend class RequestContext;
  CancelRegistration(std::shared_ptr<State> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

// A cheap, copyable view of a request's cancellation signal plus an optional
// deadline. Only the owning CancelSource cancels; children only add deadlines.
// Confined to the thread of its request (no locks).
class RequestContext {
 public:
  using Clock = std::chrono::steady_clock;

  // Never cancelled, no deadline: start-up work.
  static RequestContext Background();

  bool Cancelled() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Cancelled, or the deadline has passed.
  bool Done() const;
  // Why Done() is true: ErrCanceled() or ErrDeadlineExceeded(); nullopt otherwise.
  std::optional<Error> Err() const;

  // The same signal with the earlier of the current deadline and `at`.
  RequestContext WithDeadline(Clock::time_point at) const;
  RequestContext WithTimeout(Clock::duration d) const { return WithDeadline(Clock::now() + d); }

  // Calls fn once when the request is cancelled (at once if it already is).
  // Deadlines do not call it: waiters arm their own timer from Deadline().
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  // Kept values the request was given stale, because loading them again failed (the
  // database down): how many, and the age of the oldest, for its access record.
  struct StaleUse {
    std::uint32_t rows = 0;
    Clock::duration oldest{};
  };
  // Notes one such value, `age` old. Shared by every context derived from the request's;
  // Background() keeps nothing.
  void NoteStale(Clock::duration age) const;
  StaleUse Stale() const;

 private:
  friend class CancelSource;
  using State = CancelRegistration::State;
  explicit RequestContext(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  std::optional<Clock::time_point> deadline_;
};

// The owner of a cancellation signal (the server, one per request).
class CancelSource {
 public:
  CancelSource();
  RequestContext Context() const;
  void Cancel();

 private:
  std::shared_ptr<CancelRegistration::State> state_;
};

}  // namespace storefront
