// Where Asio takes the memory of coroutine frames: per-thread free lists by
// size class, in place of Asio 1.81's cache (a few blocks per purpose, searched in
// turn, a block dropped whenever none fits). With hundreds of requests in flight on one
// loop, each a chain of frames of many sizes, that cache missed on most frames and each
// miss was a trip to the heap; here a frame of a size seen before costs a list pop.
//
// The build includes this header first in every C++ source (CMakeLists.txt), so every
// use of Asio's allocator sees the same definition. Under AddressSanitizer a block on a
// free list is poisoned but for its link, and a block in use past the size asked for, so a frame used
// after it was freed or beyond its end is still reported; under ThreadSanitizer blocks
// come from the heap each time, whose hand-over between threads it understands.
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

#if defined(__SANITIZE_THREAD__)
#define SF_FRAME_POOL_HEAP 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SF_FRAME_POOL_HEAP 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SF_FRAME_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SF_FRAME_POOL_POISON 1
#endif
#endif

#ifdef SF_FRAME_POOL_POISON
#include <sanitizer/asan_interface.h>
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
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (Block* b = free_[c]) {
        Unpoison(b, (c + 1) * kGrain);
        free_[c] = b->next;
        ::operator delete(b);
      }
    }
  }

  void* Allocate(std::size_t size) {
    const std::size_t c = Class(size);
    if (c < kClasses) {
      const std::size_t block = (c + 1) * kGrain;
      void* p;
      if (Block* b = free_[c]) {
        Unpoison(b, block);
        free_[c] = b->next;
        cached_ -= block;
        p = b;
      } else {
        p = ::operator new(block);
      }
      Poison(static_cast<char*>(p) + size, block - size);
      return p;
    }
    return ::operator new(size);
  }

  void Free(void* p, std::size_t size) noexcept {
    const std::size_t c = Class(size);
    if (c < kClasses) {
      const std::size_t block = (c + 1) * kGrain;
      Unpoison(p, block);
      if (cached_ + block <= kMaxCachedBytes) {
        free_[c] = new (p) Block{free_[c]};
        cached_ += block;
        // The link stays readable: the leak checker follows it to the next block.
        Poison(static_cast<char*>(p) + sizeof(Block), block - sizeof(Block));
        return;
      }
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
  static void Poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef SF_FRAME_POOL_POISON
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
  }
  static void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef SF_FRAME_POOL_POISON
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  }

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
