// The free lists behind coroutine frames, used directly.
#include "core/frame_pool.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace storefront::frames {
namespace {

// Every size gets a block it can fill: under ASan a block of too small a class is an
// overflow here, not a corrupted frame later.
TEST(FramePool, EverySizeGetsABlockItCanFillAndReusesIt) {
  Pool pool;
  for (std::size_t size = 1; size <= Pool::kGrain * Pool::kClasses + 300; size += 7) {
    void* p = pool.Allocate(size);
    std::memset(p, 0xab, size);
    pool.Free(p, size);
    void* q = pool.Allocate(size);
    std::memset(q, 0xcd, size);
    if (size <= Pool::kGrain * Pool::kClasses) {
      EXPECT_EQ(q, p) << size;  // kept and reused
    }
    pool.Free(q, size);
  }
}

TEST(FramePool, BlocksOfOtherClassesAreNotHandedOut) {
  Pool pool;
  void* small = pool.Allocate(Pool::kGrain);
  pool.Free(small, Pool::kGrain);
  void* larger = pool.Allocate(Pool::kGrain + 1);  // the next class: a block of its own
  EXPECT_NE(larger, small);
  std::memset(larger, 0, Pool::kGrain + 1);
  EXPECT_EQ(pool.Allocate(1), small);  // any size of the first class takes the kept one
  pool.Free(small, 1);
  pool.Free(larger, Pool::kGrain + 1);
}

// Frames are freed on whichever thread finishes them; the block joins that thread's lists.
TEST(FramePool, BlocksFreedOnAnotherThreadAreUsable) {
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(Allocate(200, alignof(std::max_align_t)));
  std::thread other([&] {
    for (void* p : blocks) Free(p, 200);
    for (int i = 0; i < 100; ++i) {
      void* p = Allocate(200, alignof(std::max_align_t));
      std::memset(p, 1, 200);
      Free(p, 200);
    }
  });
  other.join();
}

#ifdef SF_FRAME_POOL_POISON
// A kept block is poisoned, and so is the part of a block in use past the size asked
// for: a frame touched after it was freed, or beyond its end, is reported, not reused.
TEST(FramePoolDeathTest, FreedBlocksAndTheirTailsAreReported) {
  const auto touch = [](void* p, std::size_t at) { static_cast<volatile char*>(p)[at] = 1; };
  EXPECT_DEATH(
      {
        Pool pool;
        void* p = pool.Allocate(100);
        pool.Free(p, 100);
        touch(p, 10);
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        Pool pool;
        void* p = pool.Allocate(100);
        touch(p, 100);
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace storefront::frames
