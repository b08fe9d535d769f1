// Path recognition and link building per call, with the default rules and the
// shop's own rules, on realistic paths. "allocs" counts heap allocations per call.
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "prestashop/routes/route.hpp"

namespace {

// Per thread, so that multi-threaded runs count each thread's own calls.
thread_local std::uint64_t allocations = 0;

}  // namespace

// Counts the call in the calling thread's counter, then takes the memory from malloc. The standard
// operator new[] calls this function, so array allocations are counted too. malloc(0) may return
// null, so a size of 0 asks for one byte and null can only mean that memory ran out.
void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The replaced operator new hands out malloc memory, so both delete forms must return it with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace storefront::prestashop::routes;

constexpr const char* kShopProductRule =
    "{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html";

struct Rules {
  ProductRoute product;
  CategoryRoute category;
};

// The routes are compiled on the first call and shared afterwards. C++ makes that first
// initialization thread-safe, so several benchmark threads can call this at once. The compile
// result is dereferenced unchecked, so both rules have to compile.
const Rules& defaultRules() {
  static const Rules r{*CompileProductRoute(""), *CompileCategoryRoute("")};
  return r;
}

const Rules& shopRules() {
  static const Rules r{*CompileProductRoute(kShopProductRule),
                       *CompileCategoryRoute("{id}-{rewrite}")};
  return r;
}

template <class Route>
void matchInfo(benchmark::State& state, const Route& route, const char* path) {
  // Built once outside the loop, so that making the string is neither timed nor counted.
  const std::string p = path;
  benchmark::DoNotOptimize(route.MatchInfo(p));  // warm the expression's cache
  // Read after the warm-up call, so whatever that call allocated stays out of the figure.
  const std::uint64_t before = allocations;
  for (auto _ : state) benchmark::DoNotOptimize(route.MatchInfo(p));
  // kAvgIterations divides the difference by the number of iterations: 3000 allocations over 1000
  // calls are reported as 3.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations - before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_MatchInfo_Default_Category_Hit(benchmark::State& s) {
  matchInfo(s, defaultRules().category, "/en/3-clothes");
}
void BM_MatchInfo_Default_Product_Fallback(benchmark::State& s) {
  matchInfo(s, defaultRules().product, "/men/1-1-hummingbird-printed-t-shirt.html");
}
// The path that the default category benchmark uses, given to the product route instead: the cost
// of trying the wrong kind of route.
void BM_MatchInfo_Default_Product_Miss(benchmark::State& s) {
  matchInfo(s, defaultRules().product, "/en/3-clothes");
}
void BM_MatchInfo_Default_Category_Miss(benchmark::State& s) {
  matchInfo(s, defaultRules().category, "/module/ps_shoppingcart/ajax");
}
void BM_MatchInfo_Shop_Product_Hit(benchmark::State& s) {
  matchInfo(s, shopRules().product, "/en/men/1-1-hummingbird-printed-t-shirt.html");
}
void BM_MatchInfo_Shop_Product_Miss(benchmark::State& s) {
  matchInfo(s, shopRules().product, "/en/3-clothes");
}
void BM_MatchInfo_Shop_Category_Hit(benchmark::State& s) {
  matchInfo(s, shopRules().category, "/en/3-clothes");
}
void BM_MatchInfo_Shop_Category_Miss(benchmark::State& s) {
  matchInfo(s, shopRules().category, "/cart");
}
void BM_MatchInfo_Shop_Category_Miss_LongPath(benchmark::State& s) {
  matchInfo(s, shopRules().category,
            "/modules/ps_shoppingcart/views/js/ps_shoppingcart.js/themes/classic/assets/cache");
}
// A shop image without friendly URLs: the category fallback takes its last segment.
void BM_MatchInfo_Shop_Category_ImagePath(benchmark::State& s) {
  matchInfo(s, shopRules().category, "/img/p/1/2/3/123-home_default.jpg");
}
// Every request: the session middleware's ownership test on a path nobody owns.
void BM_Owns_Combined_Miss(benchmark::State& s) {
  // Holds its own copies of the two shop routes. As a static it is built once, so the eight-thread
  // run shares one matcher and repeated runs don't build it again.
  static const auto combined =
      CombineMatchers({std::make_shared<ProductRoute>(shopRules().product),
                       std::make_shared<CategoryRoute>(shopRules().category)});
  const std::string p = "/modules/ps_shoppingcart/ajax";
  // Read after the matcher and the path exist, so only allocations made in the loop are counted.
  const std::uint64_t before = allocations;
  for (auto _ : s) benchmark::DoNotOptimize(combined->Owns(p));
  s.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations - before),
                                            benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_MatchInfo_Default_Category_Hit);
BENCHMARK(BM_MatchInfo_Default_Product_Fallback);
BENCHMARK(BM_MatchInfo_Default_Product_Miss);
BENCHMARK(BM_MatchInfo_Default_Category_Miss);
BENCHMARK(BM_MatchInfo_Shop_Product_Hit);
BENCHMARK(BM_MatchInfo_Shop_Product_Miss);
BENCHMARK(BM_MatchInfo_Shop_Category_Hit);
BENCHMARK(BM_MatchInfo_Shop_Category_Miss);
BENCHMARK(BM_MatchInfo_Shop_Category_Miss_LongPath);
BENCHMARK(BM_MatchInfo_Shop_Category_ImagePath);
BENCHMARK(BM_Owns_Combined_Miss);
// All I/O threads share the compiled expressions.
BENCHMARK(BM_MatchInfo_Shop_Product_Hit)->Threads(8)->UseRealTime();
// With Threads(8) the whole function runs in eight threads, each with its own allocation counter.
// Wall time is measured because the question is the throughput of the threads together.
BENCHMARK(BM_MatchInfo_Shop_Product_Miss)->Threads(8)->UseRealTime();
BENCHMARK(BM_Owns_Combined_Miss)->Threads(8)->UseRealTime();

// The caller builds the data before the counter is read, so "allocs" covers BuildPath alone. Each
// result is destroyed within its iteration.
template <class Route, class Data>
void buildPath(benchmark::State& state, const Route& route, const Data& data) {
  const std::uint64_t before = allocations;
  for (auto _ : state) benchmark::DoNotOptimize(route.BuildPath(data));
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations - before),
                                                benchmark::Counter::kAvgIterations);
}

// Designated initializers must follow the declaration order of the struct, and fields left out
// keep their defaults. It is initialized before main runs the benchmarks and is then only read.
const ProductURLData kCard{.ID = 1,
                           .Slug = "hummingbird-printed-t-shirt",
                           .CategoryPath = "men",
                           .EAN13 = "3760000000001",
                           .LanguagePrefix = "en"};

void BM_BuildPath_Default_Product(benchmark::State& s) {
  buildPath(s, defaultRules().product, kCard);
}
void BM_BuildPath_Shop_Product(benchmark::State& s) { buildPath(s, shopRules().product, kCard); }
void BM_BuildPath_Shop_Category(benchmark::State& s) {
  // The temporary lives until the end of the full expression, so the reference stays valid through
  // the whole benchmark loop.
  buildPath(s, shopRules().category, CategoryURLData{3, "home-accessories", "en"});
}

BENCHMARK(BM_BuildPath_Default_Product);
BENCHMARK(BM_BuildPath_Shop_Product);
BENCHMARK(BM_BuildPath_Shop_Category);

}  // namespace
