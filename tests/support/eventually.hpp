// Waiting for another thread's work to show, without sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace storefront::testing {

// Polls `done` until it holds; false if it still does not after `bound`, which only ends
// a test whose awaited step never comes (it is no measure of speed).
template <class Pred>
bool Eventually(Pred done, std::chrono::steady_clock::duration bound = std::chrono::seconds(10)) {
  const auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace storefront::testing
