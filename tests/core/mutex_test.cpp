// The annotated mutex at run time: waits give the mutex up while asleep and hold it
// again on return; a scoped lock given up early is not released twice.
#include "core/mutex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace storefront {
namespace {

struct Flag {
  Mutex mu;
  CondVar cv;
  bool set SF_GUARDED_BY(mu) = false;
};

// The setter can take the mutex only if the waiter gave it up: a wait that kept it
// would hang here. Both kinds of wait, the second with a deadline far away.
TEST(CondVar, WaitsGiveTheMutexUpUntilNotified) {
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (const bool withDeadline : {false, true}) {
    Flag f;
    std::thread setter;
    {
      MutexLock lock(f.mu);
      setter = std::thread([&f] {
        const MutexLock l(f.mu);
        f.set = true;
        f.cv.NotifyOne();
      });
      while (!f.set) {
        if (!withDeadline) {
          f.cv.Wait(f.mu);
        } else if (!f.cv.WaitUntil(f.mu, far)) {
          ADD_FAILURE() << "woken by the deadline, not by the notification";
          break;
        }
      }
    }
    setter.join();
  }
}

TEST(CondVar, WaitUntilAPassedDeadlineReturnsFalseWithTheMutexHeld) {
  Flag f;
  MutexLock lock(f.mu);
  EXPECT_FALSE(f.cv.WaitUntil(f.mu, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  f.set = true;  // held again: the analysis and the next thread agree
  lock.Unlock();
  std::thread([&f] {
    const MutexLock l(f.mu);
    EXPECT_TRUE(f.set);
  }).join();
}

TEST(MutexLock, GivenUpAndTakenAgainWithinItsScope) {
  Flag f;
  {
    MutexLock lock(f.mu);
    lock.Unlock();
    std::thread([&f] {
      const MutexLock l(f.mu);
      f.set = true;
    }).join();
    lock.Lock();
    EXPECT_TRUE(f.set);
  }
  {
    MutexLock lock(f.mu);
    lock.Unlock();
  }
  // Both scopes left the mutex free.
  std::thread([&f] {
    const MutexLock l(f.mu);
    f.set = false;
  }).join();
  const MutexLock l(f.mu);
  EXPECT_FALSE(f.set);
}

}  // namespace
}  // namespace storefront
