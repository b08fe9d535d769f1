// Lock discipline as Clang's analysis must see it with the project's annotations, one
// case per PROBE value, each compiled on its own by probe.cmake: an "ok" case compiles,
// a "fails" case is refused with the quoted message.
#include "core/mutex.hpp"

namespace storefront {

class Account {
 public:
  void Deposit(int n);
  void AddLocked(int n) SF_REQUIRES(mu_) { balance_ += n; }

 private:
  Mutex mu_;
  int balance_ SF_GUARDED_BY(mu_) = 0;
  CondVar changed_;
};

void Account::Deposit(int n) {
#if PROBE == 1  // ok
  const MutexLock lock(mu_);
  balance_ += n;
  changed_.NotifyAll();
#elif PROBE == 2  // ok
  MutexLock lock(mu_);
  while (balance_ < n) changed_.Wait(mu_);
  lock.Unlock();
  lock.Lock();
  AddLocked(n);
#elif PROBE == 3  // fails "writing variable 'balance_' requires holding mutex 'mu_' exclusively"
  balance_ += n;
#elif PROBE == 4  // fails "reading variable 'balance_' requires holding mutex 'mu_'"
  if (balance_ > n) changed_.NotifyAll();
#elif PROBE == 5  // fails "calling function 'AddLocked' requires holding mutex 'mu_' exclusively"
  AddLocked(n);
#elif PROBE == 6  // fails "writing variable 'balance_' requires holding mutex 'mu_' exclusively"
  MutexLock lock(mu_);
  lock.Unlock();
  balance_ += n;
#elif PROBE == 7  // fails "calling function 'Wait' requires holding mutex 'mu_' exclusively"
  changed_.Wait(mu_);
  (void)n;
#elif PROBE == 8  // fails "acquiring mutex 'mu_' that is already held"
  const MutexLock first(mu_);
  const MutexLock second(mu_);
  balance_ += n;
#elif PROBE == 9  // fails "mutex 'mu_' is still held at the end of function"
  mu_.Lock();
  balance_ += n;
#endif
}

}  // namespace storefront
