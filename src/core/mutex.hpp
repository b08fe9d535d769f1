// A mutex, its scoped lock and a condition variable that Clang's thread-safety analysis
// understands (core/thread_safety.hpp): std::mutex with the annotations libstdc++ lacks.
// Lock shared state with these, and mark what each lock guards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/thread_safety.hpp"

namespace storefront {

class SF_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() SF_ACQUIRE() { mu_.lock(); }
  void Unlock() SF_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds the mutex for its scope. Unlock and Lock give it up and take it again within
// the scope; the destructor releases it only when held.
class SF_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) SF_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() SF_RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() SF_RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() SF_ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Waits give the mutex up while asleep and hold it again when they return. They may
// return without a notification: wait in a loop over the condition.
class CondVar {
 public:
  void Wait(Mutex& mu) SF_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False once the deadline has passed.
  bool WaitUntil(Mutex& mu, std::chrono::steady_clock::time_point deadline) SF_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace storefront
