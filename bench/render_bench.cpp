// Page rendering alone: the product page and a category page of 48 cards, from
// filled view records into a sink that drops the bytes. Shows what templates and
// the writer add to a page beyond the shop's statements.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../tests/render/sample_pages.hpp"
#include "html/component.hpp"
#include "templates/category_page.hpp"
#include "templates/product_page.hpp"

namespace {

using namespace storefront;

class CountingSink final : public html::Sink {
 public:
  web::Task<Result<void>> Write(std::string_view piece) override {
    bytes += piece.size();
    co_return Result<void>{};
  }
  web::Task<Result<void>> Flush() override { co_return Result<void>{}; }
  size_t bytes = 0;
};

// Renders the component once per benchmark iteration inside one coroutine.
void RenderLoop(benchmark::State& state, const html::Component& page) {
  boost::asio::io_context io;
  CountingSink sink;
  auto loop = [&]() -> web::Task<void> {
    for (auto _ : state) {
      auto r = co_await html::Render(page, sink, RequestContext::Background());
      if (!r) state.SkipWithError(r.error().Message().c_str());
    }
  };
  boost::asio::co_spawn(io, loop(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  state.SetBytesProcessed(static_cast<int64_t>(sink.bytes));
  state.counters["page_bytes"] =
      static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}

void BM_ProductPage(benchmark::State& state) {
  const auto data = testing::SampleProductPage();
  const auto page = templates::ProductPage(
      data, templates::Translator{}, "/dist/app.0123456789ab.css", "/dist/app.0123456789ab.js");
  RenderLoop(state, page);
}
BENCHMARK(BM_ProductPage);

void BM_CategoryPage48(benchmark::State& state) {
  auto data = testing::SampleCategoryPage();
  const auto base = data.Category.Products;
  data.Category.Products.clear();
  for (int i = 0; i < 48; ++i) data.Category.Products.push_back(base[i % base.size()]);
  const auto page = templates::CategoryPage(
      data, templates::Translator{}, "/dist/app.0123456789ab.css", "/dist/app.0123456789ab.js");
  RenderLoop(state, page);
}
BENCHMARK(BM_CategoryPage48);

}  // namespace
