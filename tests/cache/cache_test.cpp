#include "cache/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace storefront::cache {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using StrCache = Cache<std::string>;

Task<void> sleepFor(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  // The wait hands back its error as a value that is ignored here, so a timer that is cut short
  // does not throw.
  co_await t.async_wait(kAsTuple);
}

// A loader that counts its calls, takes `delay` on the event loop and returns
// "<key>#<call number>", or fails while `fail` is set.
struct CountingLoader {
  // Atomic because the two-thread test calls one loader from both event loops.
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  std::chrono::milliseconds delay{0};

  StrCache::Loader For(std::string key) {
    // Captures this, so the CountingLoader must outlive each load it started. The key is copied.
    return [this, key](const RequestContext&) -> Task<Result<std::string>> {
      // The number is taken before the delay, so loads that overlap still get different ones.
      const int n = ++calls;
      if (delay.count()) co_await sleepFor(delay);
      if (fail) co_return Fail("row is broken");
      co_return key + "#" + std::to_string(n);
    };
  }
};

std::size_t textCost(const std::string& s) { return s.size(); }

Options opts(std::chrono::milliseconds maxAge, std::size_t maxBytes = 1 << 20,
             std::size_t shards = 4) {
  Options o;
  o.maxAge = maxAge;
  o.maxBytes = maxBytes;
  o.shards = shards;
  return o;
}

// Runs fn as a coroutine on a fresh event loop until it and all it started end.
template <class Fn>
void run(Fn fn) {
  asio::io_context io;
  asio::co_spawn(io, fn(), [](std::exception_ptr e) {
    // Rethrown from the handler, an exception leaves io.run() and fails the test instead of being
    // lost. fn is a parameter of run, so the captures its coroutine uses live until the loop ends.
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

TEST(Cache, ConcurrentMissesShareOneLoad) {
  StrCache c(opts(10s), textCost);
  CountingLoader load;
  load.delay = 20ms;
  std::vector<std::string> got;
  asio::io_context io;
  // All twenty readers start on one loop, well within the 20 ms the load takes, so nineteen of
  // them find it under way.
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          auto v = co_await c.Get(RequestContext::Background(), "k", load.For("k"));
          // The first star opens the Result, the second follows the pointer to the stored string.
          got.push_back(v ? **v : "error: " + v.error().Message());
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(load.calls, 1);
  ASSERT_EQ(got.size(), 20u);
  for (const auto& g : got) EXPECT_EQ(g, "k#1");
  EXPECT_EQ(c.Read().loads, 1u);
}

TEST(Cache, FreshValuesAreServedAndStaleOnesLoadedAgain) {
  clock::Manual time;
  Options o = opts(50ms);
  o.clock = &time;
  StrCache c(o, textCost);
  CountingLoader load;
  run([&]() -> Task<void> {
    const auto ctx = RequestContext::Background();
    EXPECT_EQ(**co_await c.Get(ctx, "k", load.For("k")), "k#1");
    time.Advance(49ms);
    EXPECT_EQ(**co_await c.Get(ctx, "k", load.For("k")), "k#1");
    time.Advance(1ms);
    // The stale value is not served: the read waits for the new one.
    EXPECT_EQ(**co_await c.Get(ctx, "k", load.For("k")), "k#2");
  });
  const Stats st = c.Read();
  EXPECT_EQ(st.hits, 1u);
  EXPECT_EQ(st.misses, 2u);
  EXPECT_EQ(st.entries, 1u);  // the reload replaced the entry
}

TEST(Cache, ZeroMaxAgeLoadsOnEveryRead) {
  StrCache c(opts(0ms), textCost);
  CountingLoader load;
  run([&]() -> Task<void> {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(**co_await c.Get(RequestContext::Background(), "k", load.For("k")),
                "k#" + std::to_string(i));
    }
  });
  EXPECT_EQ(c.Read().entries, 0u);
}

TEST(Cache, FailuresAreNotKeptButNotFoundValuesAre) {
  // An empty optional is a successful load of "not found", unlike Fail. The cost is a fixed 8
  // because there may be no string to measure.
  Cache<std::optional<std::string>> c(opts(10s), [](const auto&) { return std::size_t{8}; });
  int failing = 0, missing = 0;
  run([&]() -> Task<void> {
    const auto ctx = RequestContext::Background();
    auto broken = [&](const RequestContext&) -> Task<Result<std::optional<std::string>>> {
      ++failing;
      co_return Fail("connection lost");
    };
    auto absent = [&](const RequestContext&) -> Task<Result<std::optional<std::string>>> {
      ++missing;
      co_return std::nullopt;
    };
    auto first = co_await c.Get(ctx, "broken", broken);
    EXPECT_FALSE(first);
    EXPECT_EQ(first ? "" : first.error().Message(), "connection lost");
    EXPECT_FALSE(co_await c.Get(ctx, "broken", broken));
    for (int i = 0; i < 3; ++i) {
      auto v = co_await c.Get(ctx, "absent", absent);
      EXPECT_TRUE(v && !v->get()->has_value());
    }
  });
  // Both reads of "broken" ran the loader, while three reads of "absent" needed one call.
  EXPECT_EQ(failing, 2);
  EXPECT_EQ(missing, 1);
}

// Values stamped in the past stand for rows read that long ago: no waiting.
TEST(Cache, AFailedReloadHandsOutTheLastValueForABoundedTime) {
  clock::Manual time;
  Options o = opts(1s);
  o.staleIfError = 60s;
  o.clock = &time;
  StrCache c(o, textCost);
  CountingLoader load;
  load.fail = true;
  const auto now = c.Now().at;
  c.Put("recent", std::make_shared<const std::string>("recent#0"), now - 30s);
  c.Put("old", std::make_shared<const std::string>("old#0"), now - 2min);
  // Each request learns what it was given stale, for its access record.
  const CancelSource staleRequest, failedRequest, laterRequest;
  run([&]() -> Task<void> {
    const auto ctx = staleRequest.Context();
    // Stale 29 s: the last value, kept for the next reader too.
    for (int i = 0; i < 2; ++i) {
      auto v = co_await c.Get(ctx, "recent", load.For("recent"));
      EXPECT_TRUE(v && **v == "recent#0");
    }
    // Past the bound, and a key never loaded: the error.
    auto old = co_await c.Get(failedRequest.Context(), "old", load.For("old"));
    EXPECT_FALSE(old);
    EXPECT_FALSE(co_await c.Get(failedRequest.Context(), "never", load.For("never")));
    // Once the database answers, the value is read again.
    load.fail = false;
    auto back = co_await c.Get(laterRequest.Context(), "recent", load.For("recent"));
    EXPECT_TRUE(back && **back == "recent#5");
  });
  EXPECT_EQ(c.Read().stale, 2u);
  const RequestContext::StaleUse used = staleRequest.Context().Stale();
  EXPECT_EQ(used.rows, 2u);
  EXPECT_GE(used.oldest, 30s);
  EXPECT_LT(used.oldest, 40s);
  EXPECT_EQ(failedRequest.Context().Stale().rows, 0u);
  EXPECT_EQ(laterRequest.Context().Stale().rows, 0u);
  // A caller that loads by itself asks the same, and its request learns the same.
  const CancelSource batchRequest;
  c.Put("batch", std::make_shared<const std::string>("batch#0"), now - 45s);
  EXPECT_EQ(*c.StaleAfterError(batchRequest.Context(), "batch"), "batch#0");
  EXPECT_EQ(c.StaleAfterError(batchRequest.Context(), "old"), nullptr);
  EXPECT_EQ(batchRequest.Context().Stale().rows, 1u);
  EXPECT_GE(batchRequest.Context().Stale().oldest, 45s);

  // Without the setting, a failed load fails.
  load.fail = true;
  Options strictOptions = opts(1s);
  strictOptions.clock = &time;
  StrCache strict(strictOptions, textCost);
  strict.Put("recent", std::make_shared<const std::string>("recent#0"), now - 30s);
  run([&]() -> Task<void> {
    EXPECT_FALSE(co_await strict.Get(RequestContext::Background(), "recent", load.For("x")));
  });
  EXPECT_EQ(strict.StaleAfterError(RequestContext::Background(), "recent"), nullptr);
}

TEST(Cache, AReaderPastItsDeadlineLeavesTheLoadToTheOthers) {
  StrCache c(opts(10s), textCost);
  CountingLoader load;
  // The load takes 50 ms and the first reader gives up after 10 ms, so its deadline passes while
  // the load is still running.
  load.delay = 50ms;
  std::optional<Result<StrCache::Value>> impatient, patient;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        impatient =
            co_await c.Get(RequestContext::Background().WithTimeout(10ms), "k", load.For("k"));
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        patient = co_await c.Get(RequestContext::Background(), "k", load.For("k"));
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(impatient && patient);
  ASSERT_FALSE(*impatient);
  EXPECT_TRUE(Is(impatient->error(), ErrDeadlineExceeded()));
  ASSERT_TRUE(*patient);
  EXPECT_EQ(***patient, "k#1");
  // One call shows that the load went on after the first reader left and was not started again for
  // the second.
  EXPECT_EQ(load.calls, 1);
  EXPECT_EQ(c.Read().entries, 1u);
}

// The reader ends on its cancellation, before the load it waits for: the load sleeps on
// the test's clock until the test has seen the reader's answer.
TEST(Cache, ACancelledReaderStopsWaiting) {
  clock::Manual time;
  StrCache c(opts(10s), textCost);
  bool loaded = false;
  auto slow = [&](const RequestContext& ctx) -> Task<Result<std::string>> {
    co_await time.SleepUntil(ctx, time.Now() + 1s);
    loaded = true;
    co_return std::string("v");
  };
  CancelSource src;
  std::optional<Result<StrCache::Value>> got;
  bool answeredBeforeTheLoad = false;
  asio::io_context io;
  asio::co_spawn(
      io, [&]() -> Task<void> { got = co_await c.Get(src.Context(), "k", slow); }, asio::detached);
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        while (time.Sleepers() == 0) co_await asio::post(io, asio::use_awaitable);
        src.Cancel();
        while (!got) co_await asio::post(io, asio::use_awaitable);
        answeredBeforeTheLoad = !loaded;
        time.Advance(1s);
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(answeredBeforeTheLoad);
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_TRUE(Is(got->error(), ErrCanceled()));
  EXPECT_TRUE(loaded) << "the load went on for the others";
}

TEST(Cache, CostStaysUnderTheBoundEvictingTheLeastRecentlyUsed) {
  // One shard of 4,000 bytes; each entry costs its 200-byte value, key and overhead.
  StrCache c(opts(10s, 4000, 1), [](const std::string&) { return std::size_t{200}; });
  CountingLoader load;
  run([&]() -> Task<void> {
    const auto ctx = RequestContext::Background();
    (void)co_await c.Get(ctx, "keep", load.For("keep"));
    for (int i = 0; i < 1000; ++i) {
      const std::string k = "k" + std::to_string(i);
      (void)co_await c.Get(ctx, k, load.For(k));
      // Read "keep" now and then so it stays among the recently used.
      if (i % 5 == 0) (void)co_await c.Get(ctx, "keep", load.For("keep"));
      EXPECT_LE(c.Read().bytes, 4000u);
    }
  });
  const Stats st = c.Read();
  EXPECT_GT(st.entries, 5u);
  // 1,001 keys were loaded and at most 19 can remain, so at least 982 were evicted.
  EXPECT_GT(st.evictions, 900u);
  int keepLoads = 0;
  // "keep" was loaded once: it was never evicted.
  run([&]() -> Task<void> {
    // A fresh loader starts at 0, so any call it counts would mean that "keep" had to be loaded
    // again.
    CountingLoader again;
    (void)co_await c.Get(RequestContext::Background(), "keep", again.For("keep"));
    keepLoads = again.calls;
  });
  EXPECT_EQ(keepLoads, 0);
}

TEST(Cache, AValueLargerThanAShardIsServedButNotKept) {
  StrCache c(opts(10s, 1000, 1), textCost);
  run([&]() -> Task<void> {
    auto big = [](const RequestContext&) -> Task<Result<std::string>> {
      co_return std::string(5000, 'x');
    };
    auto v = co_await c.Get(RequestContext::Background(), "big", big);
    EXPECT_TRUE(v && (*v)->size() == 5000u);
  });
  EXPECT_EQ(c.Read().entries, 0u);
  EXPECT_EQ(c.Read().bytes, 0u);
}

// Readers on two event loops, each on its own thread, share keys, loads and entries.
TEST(Cache, ReadersOnSeveralThreadsShareLoads) {
  StrCache c(opts(10s, 1 << 20, 4), textCost);
  CountingLoader load;
  load.delay = 5ms;
  constexpr int kKeys = 20, kReadsPerThread = 400;
  std::atomic<int> wrong{0};
  auto reader = [&](asio::io_context& io) {
    for (int i = 0; i < kReadsPerThread; ++i) {
      asio::co_spawn(
          io,
          [&, i]() -> Task<void> {
            const std::string k = "k" + std::to_string(i % kKeys);
            auto v = co_await c.Get(RequestContext::Background(), k, load.For(k));
            // Each value starts with its own key, so this catches a reader that was given another
            // key's entry. Failures are counted in an atomic and checked once after both threads
            // have ended.
            if (!v || (*v)->rfind(k + "#", 0) != 0) ++wrong;
          },
          asio::detached);
    }
    io.run();
  };
  asio::io_context a(1), b(1);
  std::thread ta([&] { reader(a); }), tb([&] { reader(b); });
  ta.join();
  tb.join();
  EXPECT_EQ(wrong, 0);
  // Each thread reads each key 20 times, so 800 reads come down to 20 loads.
  EXPECT_EQ(load.calls, kKeys);  // nothing expired, nothing evicted: one load per key
  EXPECT_EQ(c.Read().entries, std::size_t{kKeys});
}

// Entries carry tags; a drop takes exactly the entries with one of its tags.
TEST(CacheTags, ADropTakesExactlyTheEntriesCarryingItsTags) {
  StrCache c(opts(1h), textCost);
  const auto made = c.Now();
  c.Put("product-1", std::make_shared<const std::string>("a"), made, {1});
  c.Put("product-2", std::make_shared<const std::string>("b"), made, {2});
  c.Put("listing-7", std::make_shared<const std::string>("c"), made, {7, 1, 2});
  c.Put("untagged", std::make_shared<const std::string>("d"), made);
  struct Case {
    std::vector<Tag> drop;
    std::set<std::string> left;
  };
  const std::vector<Case> cases{
      {{99}, {"product-1", "product-2", "listing-7", "untagged"}},
      {{1}, {"product-2", "untagged"}},
      {{2, 7}, {"untagged"}},
  };
  for (const auto& tc : cases) {
    c.Invalidate(tc.drop);
    std::set<std::string> left;
    for (const char* k : {"product-1", "product-2", "listing-7", "untagged"})
      if (c.Fresh(k)) left.insert(k);
    EXPECT_EQ(left, tc.left) << "after dropping " << tc.drop.front();
  }
  EXPECT_EQ(c.Read().entries, 1u);
  c.InvalidateAll();
  EXPECT_EQ(c.Read().entries, 0u);
  EXPECT_EQ(c.Read().bytes, 0u);
}

// The race a change feed must win: a load reads the row before the change, the change's
// drop lands while the load is in flight, and only then does the load finish. Its value
// goes to its readers but is never kept, so the next read loads the changed row.
TEST(CacheTags, ALoadOvertakenByADropIsServedButNotKept) {
  StrCache c(opts(1h), textCost);
  asio::io_context io;
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  std::string row = "old";
  int loads = 0;
  auto loader = [&](const RequestContext&) -> Task<Result<std::string>> {
    ++loads;
    const std::string seen = row;  // read before the change
    if (loads == 1) (void)co_await gate.async_wait(kAsTuple);
    co_return seen;
  };
  std::string got;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        Tags tags{1};
        auto v = co_await c.Get(RequestContext::Background(), "product-1", loader, tags);
        got = v ? **v : v.error().Message();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        // The change commits and its drop runs while the load waits at the gate.
        row = "new";
        const Tags t{1};
        c.Invalidate(t);
        gate.cancel();
        co_return;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(got, "old") << "the reader that started before the change gets what it read";
  EXPECT_EQ(c.Fresh("product-1"), nullptr) << "but it is not kept past the drop";
  run([&]() -> Task<void> {
    Tags tags{1};
    auto v = co_await c.Get(RequestContext::Background(), "product-1", loader, tags);
    EXPECT_TRUE(v && **v == "new");
  });
  EXPECT_EQ(loads, 2);
  EXPECT_NE(c.Fresh("product-1"), nullptr) << "a load after the drop is kept";
}

// The same for values the caller loads and keeps itself: the stamp taken before the read
// decides. A drop of another tag, or a drop before the stamp, keeps nothing out.
TEST(CacheTags, APutStampedBeforeADropOfItsTagsIsRefused) {
  StrCache c(opts(1h), textCost);
  struct Case {
    const char* name;
    bool dropAll;
    std::vector<Tag> dropped;  // after the stamp
    bool kept;
  };
  const std::vector<Case> cases{
      {"its tag", false, {5}, false},
      {"another tag", false, {6}, true},
      {"everything", true, {}, false},
      {"nothing", false, {}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Tag before[] = {5};
    c.Invalidate(before);  // before the stamp: no effect on what is read after it
    const Stamp made = c.Now();
    if (tc.dropAll) c.InvalidateAll();
    c.Invalidate(tc.dropped);
    c.Put("p", std::make_shared<const std::string>("v"), made, {5});
    EXPECT_EQ(c.Fresh("p") != nullptr, tc.kept);
    c.InvalidateAll();
  }
}

// While a feed follows the changes the bound is lengthened; when it stops, entries older
// than the cache's own bound are not served again.
TEST(CacheTags, TheFreshnessBoundFollowsSetMaxAge) {
  StrCache c(opts(1s), textCost);
  const auto made = c.Now();
  c.Put("p", std::make_shared<const std::string>("v"), Stamp{made.at - 5s, made.generation});
  EXPECT_EQ(c.Fresh("p"), nullptr);
  c.SetMaxAge(1h);
  EXPECT_NE(c.Fresh("p"), nullptr);
  c.SetMaxAge(1s);
  EXPECT_EQ(c.Fresh("p"), nullptr);
  StrCache off(opts(0ms), textCost);
  off.SetMaxAge(1h);
  EXPECT_FALSE(off.Enabled()) << "a cache turned off stays off";
}

TEST(KeyBuilder, DistinctFieldListsGiveDistinctKeys) {
  // The lists are chosen to collide if fields were merely joined: 1, 12 and 11, 2 both read "112",
  // and "a|i1" imitates a separator and a typed number inside one string.
  const std::vector<std::string> keys = {
      KeyBuilder("p").Add(1).Add(12).Take(),    KeyBuilder("p").Add(11).Add(2).Take(),
      KeyBuilder("p").Add("a|i1").Take(),       KeyBuilder("p").Add("a").Add(1).Take(),
      KeyBuilder("p").Add("ab").Add("").Take(), KeyBuilder("p").Add("a").Add("b").Take(),
      KeyBuilder("c").Add(1).Add(12).Take(),    KeyBuilder("p").Add(-1).Add(12).Take(),
  };
  // A set drops duplicates, so equal sizes mean that no two keys are the same.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

}  // namespace
}  // namespace storefront::cache
