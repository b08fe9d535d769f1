// Where Asio takes the memory of coroutine frames: per-thread free lists by
// size class, in place of Asio 1.81's cache (a few blocks per purpose, searched in
// turn, a block dropped whenever none fits). With hundreds of requests in flight on one
// loop, each a chain of frames of many sizes, that cache missed on most frames and each
// miss was a trip to the heap; here a frame of a size seen before costs a list pop.
//
// The build includes this header first in every C++ source (CMakeLists.txt), so every
// use of Asio's allocator sees the same definition. Under sanitizers the blocks come
// from the heap each time, so use after free is still caught.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include <boost/asio/detail/thread_info_base.hpp>
#include <boost/version.hpp>

static_assert(BOOST_VERSION == 108100,
              "frame_pool.hpp specialises Asio 1.81's thread_info_base: check it against this "
              "Boost before changing the version");

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SF_FRAME_POOL_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SF_FRAME_POOL_HEAP 1
#endif
#endif

namespace storefront::frames {

class Pool {
 public:
  static constexpr std::size_t kGrain = 64;
  static constexpr std::size_t kClasses = 64;  // blocks up to 4 KiB; larger ones use the heap
  // Free blocks kept per thread, so a burst leaves at most this much behind.
  static constexpr std::size_t kMaxCachedBytes = 1024 * 1024;

  ~Pool() {
    dead_ = true;
    for (Block*& head : free_) {
      while (head) ::operator delete(std::exchange(head, head->next));
    }
  }

  void* Allocate(std::size_t size) {
    const std::size_t c = Class(size);
    if (c < kClasses) {
      if (Block* b = free_[c]) {
        free_[c] = b->next;
        cached_ -= (c + 1) * kGrain;
        return b;
      }
      return ::operator new((c + 1) * kGrain);
    }
    return ::operator new(size);
  }

  void Free(void* p, std::size_t size) noexcept {
    const std::size_t c = Class(size);
    if (c < kClasses && cached_ + (c + 1) * kGrain <= kMaxCachedBytes) {
      free_[c] = new (p) Block{free_[c]};
      cached_ += (c + 1) * kGrain;
      return;
    }
    ::operator delete(p);
  }

  // After the thread's pool is gone (a frame freed during thread exit), the heap.
  static bool Dead() { return dead_; }

 private:
  struct Block {
    Block* next;
  };
  static std::size_t Class(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGrain; }

  Block* free_[kClasses] = {};
  std::size_t cached_ = 0;
  static inline thread_local bool dead_ = false;
};

inline thread_local Pool tPool;

// Blocks have the heap's alignment; Asio asks for no more for any of its objects, and
// a type that did would fail on its first use, not at random.
inline void* Allocate(std::size_t size, std::size_t align) {
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) std::abort();
#ifdef SF_FRAME_POOL_HEAP
  return ::operator new(size);
#else
  return Pool::Dead() ? ::operator new(size) : tPool.Allocate(size);
#endif
}

inline void Free(void* p, std::size_t size) noexcept {
#ifdef SF_FRAME_POOL_HEAP
  (void)size;
  ::operator delete(p);
#else
  if (Pool::Dead()) {
    ::operator delete(p);
  } else {
    tPool.Free(p, size);
  }
#endif
}

}  // namespace storefront::frames

// The purposes Asio recycles memory for, but its default one (socket operations, which
// thread_info_base itself names before this point and which stay few per request):
// coroutine frames, posted functions, cancellation handlers, parallel groups. Asio
// frees each block with the size it was taken with, so the size class is known on both
// sides.
#define SF_FRAME_POOL_PURPOSE(tag)                                                        \
  template <>                                                                             \
  inline void* boost::asio::detail::thread_info_base::allocate(                           \
      boost::asio::detail::thread_info_base::tag, boost::asio::detail::thread_info_base*, \
      std::size_t size, std::size_t align) {                                              \
    return storefront::frames::Allocate(size, align);                                     \
  }                                                                                       \
  template <>                                                                             \
  inline void boost::asio::detail::thread_info_base::deallocate(                          \
      boost::asio::detail::thread_info_base::tag, boost::asio::detail::thread_info_base*, \
      void* pointer, std::size_t size) {                                                  \
    storefront::frames::Free(pointer, size);                                              \
  }

SF_FRAME_POOL_PURPOSE(awaitable_frame_tag)
SF_FRAME_POOL_PURPOSE(executor_function_tag)
SF_FRAME_POOL_PURPOSE(cancellation_signal_tag)
SF_FRAME_POOL_PURPOSE(parallel_group_tag)

#undef SF_FRAME_POOL_PURPOSE
