// The catalogue cache alone: its footprint with a shop's worth of product and category
// pages in memory (10,000 products in 2 languages, 400 category pages of 48 cards), its
// memory bound under a scan of 100,000 distinct pages, and the cost of a hit, on one
// thread and on four sharing it. Rows have the sizes of a real shop's texts; the cost is
// the one the service uses, checked against what the heap actually grew by.
#include <malloc.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "cache/cache.hpp"
#include "http/handlers/page_memo.hpp"
#include "prestashop/catalog/cached.hpp"

namespace {

namespace asio = boost::asio;
namespace catalog = storefront::prestashop::catalog;
using storefront::RequestContext;
using storefront::Result;
using storefront::Task;
using storefront::cache::Cache;
using storefront::cache::Options;

// One page of either kind, as the service keeps it.
struct Page {
  // The loader in fill sets exactly one of the two, so a page costs its own size plus one payload.
  std::optional<catalog::ProductPageData> product;
  std::optional<catalog::CategoryPageData> category;
};

// The cost function handed to the cache. sizeof(Page) already includes the room for both
// optionals, filled or empty.
std::size_t pageBytes(const Page& p) {
  return sizeof(Page) + (p.product ? catalog::ApproxBytes(*p.product) : 0) +
         (p.category ? catalog::ApproxBytes(*p.category) : 0);
}

// Deterministic filler: 7 shares no factor with 26, so all 26 letters appear before the pattern
// repeats. Seed 0 starts a, h, o, v, c. Seeds 26 apart give equal texts, which does not matter
// because pages are told apart by key.
std::string text(std::size_t n, int seed) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  return s;
}

catalog::ProductPageData product(std::int64_t id) {
  // Field by field: the rows grow new columns, and only these matter for the cache.
  catalog::ProductPageData p;
  p.ID = id;
  // The four texts make 40 + 40 + 300 + 2000 = 2,380 characters a product.
  p.Name = text(40, int(id));
  p.Slug = text(40, int(id) + 1);
  p.ShortDescription = text(300, int(id) + 2);
  p.Description = text(2000, int(id) + 3);
  p.Price = 19.5;
  p.CoverImageID = id * 10;
  p.CategoryID = 3;
  p.CategorySlug = "coffee";
  p.CategoryName = "Coffee beans";
  return p;
}

catalog::CategoryPageData category(std::int64_t id) {
  catalog::CategoryPageData c;
  c.ID = id;
  c.Name = text(20, int(id));
  c.Slug = text(20, int(id) + 1);
  c.Description = text(600, int(id) + 2);
  // A card has 40 + 40 + 300 = 380 characters of long text, so 48 cards hold 18,240, beside 640
  // for the category's own texts.
  for (int i = 0; i < 48; ++i) {
    c.Products.push_back(catalog::CategoryProductCard{.ID = i,
                                                      .Name = text(40, i),
                                                      .Slug = text(40, i + 1),
                                                      .URL = "",
                                                      .Price = 19.5,
                                                      .Description = text(300, i + 2),
                                                      .EAN13 = "4006381333931",
                                                      .CategorySlug = "coffee",
                                                      .Categories = "",
                                                      .CoverImageID = i * 10});
  }
  return c;
}

// Bytes in allocated malloc blocks, with the allocator's rounding. It is a process-wide figure, so
// callers subtract a reading taken earlier; large blocks that malloc maps directly are not in it.
std::size_t heapInUse() { return mallinfo2().uordblks; }

// The hour is far longer than a run should take, which leaves maxBytes as the limit under test.
Options options(std::size_t maxBytes) {
  Options o;
  o.maxAge = std::chrono::hours(1);
  o.maxBytes = maxBytes;
  return o;
}

// Reads each key once through the cache (a miss and its load), in order; calls
// `after` after each read.
template <class After>
void fill(const Cache<Page>& c, std::int64_t products, std::int64_t categories, After after) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        for (std::int64_t i = 0; i < products + categories; ++i) {
          // The first argument counts keys, not products: each product takes two in a row, one per
          // language. i = 7 is product 3 in language 2. A category gets one language by its
          // parity, so with 20,000 product keys i = 20,005 is category 5 in language 2. No pair of
          // id and language repeats within a kind.
          const bool isProduct = i < products;
          const std::int64_t id = isProduct ? i / 2 : i - products;
          const std::int64_t lang = isProduct ? 1 + i % 2 : 1 + id % 2;
          const std::string key =
              isProduct
                  ? catalog::ProductPageKey({.ID = id, .Slug = "", .LanguageID = lang, .ShopID = 1})
                  : catalog::CategoryPageKey(
                        {.ID = id, .Slug = "", .LanguageID = lang, .ShopID = 1});
          (void)co_await c.Get(RequestContext::Background(), key,
                               [isProduct, id](const RequestContext&) -> Task<Result<Page>> {
                                 Page p;
                                 if (isProduct)
                                   p.product = product(id);
                                 else
                                   p.category = category(id);
                                 co_return p;
                               });
          after();
        }
      },
      asio::detached);
  // Blocks until the coroutine has ended, which is what lets it capture the cache and the callback
  // by reference.
  io.run();
}

void BM_Footprint10kProducts2Languages(benchmark::State& state) {
  for (auto _ : state) {
    // Read before the cache exists, so that its own structures count towards the footprint.
    const std::size_t before = heapInUse();
    // The long texts of 20,000 product pages and 400 category pages come to about 53 MiB, so a
    // bound of 1 GiB leaves no reason to evict.
    Cache<Page> c(options(std::size_t{1} << 30), pageBytes);
    fill(c, 20000, 400, [] {});
    // Must be read while the cache is still alive; fill has already released its io_context by
    // now.
    const std::size_t heap = heapInUse() - before;
    const auto st = c.Read();
    state.counters["entries"] = double(st.entries);
    state.counters["estimated_MiB"] = double(st.bytes) / (1 << 20);
    state.counters["heap_MiB"] = double(heap) / (1 << 20);
    // Below 1, the cache counts less than the heap took: at 0.9, a bound of 128 MiB would stand
    // for about 142 MiB of heap.
    state.counters["estimate_vs_heap"] = double(st.bytes) / double(heap);
  }
}
BENCHMARK(BM_Footprint10kProducts2Languages)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Scan100kDistinctPages(benchmark::State& state) {
  const std::size_t bound = std::size_t(state.range(0)) << 20;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    Cache<Page> c(options(bound), pageBytes);
    std::size_t peak = 0, peakHeap = 0;
    int n = 0;
    // 50,000 products in two languages carry about 227 MiB of long text, more than either bound,
    // so the cache has to evict.
    fill(c, 100000, 0, [&] {
      // Samples after reads 500, 1,000 and so on up to 100,000, to keep the measuring cheap. A
      // peak between two samples goes unseen.
      if (++n % 500) return;
      peak = std::max(peak, c.Read().bytes);
      peakHeap = std::max(peakHeap, heapInUse() - before);
    });
    const auto st = c.Read();
    state.counters["bound_MiB"] = double(bound) / (1 << 20);
    state.counters["peak_estimated_MiB"] = double(peak) / (1 << 20);
    state.counters["peak_heap_MiB"] = double(peakHeap) / (1 << 20);
    state.counters["entries"] = double(st.entries);
    state.counters["evictions"] = double(st.evictions);
  }
}
BENCHMARK(BM_Scan100kDistinctPages)
    ->Arg(16)
    ->Arg(128)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Rendered pages kept under 100,000 distinct addresses (a crawler's scan), each a 25 KB
// page: the memory stays under PAGE_CACHE_BYTES's default.
void BM_PageMemoScan100kDistinctPages(benchmark::State& state) {
  const std::size_t bound = std::size_t(state.range(0)) << 20;
  std::string html(25000, 'x');
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    storefront::cache::Options opts;
    opts.maxAge = std::chrono::minutes(10);
    opts.maxBytes = bound;
    const storefront::http::handlers::PageMemo memo(opts);
    std::size_t peakHeap = 0;
    const auto now = storefront::http::handlers::PageStamp::Now();
    for (int i = 0; i < 100000; ++i) {
      html.replace(0, 12, fmt::format("{:012}", i));
      memo.Keep(fmt::format("/en/{}-page.html", i),
                std::make_shared<const storefront::http::handlers::RenderedPage>(
                    html, std::vector<std::shared_ptr<const void>>{}, now),
                now, {});
      if (i % 500 == 0) peakHeap = std::max(peakHeap, heapInUse() - before);
    }
    const auto st = memo.Read();
    state.counters["bound_MiB"] = double(bound) / (1 << 20);
    state.counters["peak_heap_MiB"] = double(peakHeap) / (1 << 20);
    state.counters["entries"] = double(st.entries);
    state.counters["evictions"] = double(st.evictions);
  }
}
BENCHMARK(BM_PageMemoScan100kDistinctPages)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// A warm product page: the read every view of it makes.
void BM_Hit(benchmark::State& state) {
  // Initialisation of a local static runs once, with other threads waiting for it, so all threads
  // and later runs share one warm cache. It holds ids 0 to 999 in languages 1 and 2, far below 64
  // MiB, and is kept until the process ends.
  static Cache<Page>* shared = [] {
    auto* c = new Cache<Page>(options(std::size_t{64} << 20), pageBytes);
    fill(*c, 2000, 0, [] {});
    return c;
  }();
  asio::io_context io;
  // Four threads read products 0, 13, 26 and 39, so they share the cache but not an entry. The id
  // must stay below 1,000 to be a warm one.
  const std::int64_t id = state.thread_index() * 13 % 1000;
  const std::string key =
      catalog::ProductPageKey({.ID = id, .Slug = "", .LanguageID = 1, .ShopID = 1});
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        // The timed loop sits inside the coroutine, so spawning it and building the key stay out
        // of the measurement.
        for (auto _ : state) {
          auto v = co_await shared->Get(RequestContext::Background(), key,
                                        [](const RequestContext&) -> Task<Result<Page>> {
                                          // A hit has no need of the loader, so this one builds no
                                          // page.
                                          co_return storefront::Fail("not warm");
                                        });
          benchmark::DoNotOptimize(v);
        }
      },
      asio::detached);
  io.run();
}
// Wall time is used because waiting for another thread's lock would hardly show in CPU time.
BENCHMARK(BM_Hit)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
