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
// would hang here.
TEST(CondVar, WaitsGiveTheMutexUpUntilNotified) {
  Flag f;
  std::thread setter;
  {
    MutexLock lock(f.mu);
    setter = std::thread([&f] {
      const MutexLock l(f.mu);
      f.set = true;
      f.cv.NotifyAll();
    });
    while (!f.set) f.cv.Wait(f.mu);
    EXPECT_TRUE(f.set);
  }
  setter.join();

  Flag g;
  std::thread late;
  {
    MutexLock lock(g.mu);
    late = std::thread([&g] {
      const MutexLock l(g.mu);
      g.set = true;
      g.cv.NotifyOne();
    });
    const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (!g.set) ASSERT_TRUE(g.cv.WaitUntil(g.mu, far));
  }
  late.join();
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
