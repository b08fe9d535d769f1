// Compressing our pages on the fly: the product page and a 48-card category page,
// rendered once, then compressed per iteration in the 4096-byte pieces the writer
// hands over, at the levels worth choosing between. Counters give the sizes.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../tests/render/sample_pages.hpp"
#include "html/component.hpp"
#include "templates/category_page.hpp"
#include "templates/product_page.hpp"
#include "web/compress.hpp"

namespace {

using namespace storefront;

class StringSink final : public html::Sink {
 public:
  web::Task<Result<void>> Write(std::string_view piece) override {
    out.append(piece);
    co_return Result<void>{};
  }
  web::Task<Result<void>> Flush() override { co_return Result<void>{}; }
  std::string out;
};

std::string Rendered(const html::Component& page) {
  boost::asio::io_context io;
  StringSink sink;
  boost::asio::co_spawn(
      io,
      [&]() -> web::Task<void> {
        (void)co_await html::Render(page, sink, RequestContext::Background());
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return sink.out;
}

const std::string& ProductHTML() {
  static const auto data = testing::SampleProductPage();
  static const std::string html = Rendered(
      templates::ProductPage(data, {}, "/dist/app.0123456789ab.css", "/dist/app.0123456789ab.js"));
  return html;
}

const std::string& CategoryHTML() {
  static const auto data = [] {
    auto d = testing::SampleCategoryPage();
    const auto base = d.Category.Products;
    d.Category.Products.clear();
    for (int i = 0; i < 48; ++i) d.Category.Products.push_back(base[i % base.size()]);
    return d;
  }();
  static const std::string html = Rendered(
      templates::CategoryPage(data, {}, "/dist/app.0123456789ab.css", "/dist/app.0123456789ab.js"));
  return html;
}

// args: page (0 product, 1 category), coding (1 gzip, 2 brotli), level.
void BM_Compress(benchmark::State& state) {
  const std::string& html = state.range(0) == 0 ? ProductHTML() : CategoryHTML();
  const auto coding = static_cast<web::ContentCoding>(state.range(1));
  const int level = static_cast<int>(state.range(2));
  std::string out;
  size_t compressed = 0;
  for (auto _ : state) {
    out.clear();
    auto enc = web::NewEncoder(coding, level);
    for (size_t off = 0; off < html.size(); off += 4096)
      enc->Write(std::string_view(html).substr(off, 4096), out);
    enc->Flush(out);  // the writer's flush at the end of the page
    enc->Finish(out);
    compressed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(html.size() * state.iterations()));
  state.counters["page_bytes"] = static_cast<double>(html.size());
  state.counters["wire_bytes"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(html.size());
}
BENCHMARK(BM_Compress)
    ->ArgNames({"page", "coding", "level"})
    ->ArgsProduct({{0, 1}, {1}, {1, 5, 6, 9}})
    ->ArgsProduct({{0, 1}, {2}, {3, 4, 5, 6, 9}});

}  // namespace
