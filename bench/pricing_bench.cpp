// The displayed price alone: Price() over an in-memory shop (a tax rules group with a
// state and a zip rule, two currencies, groups) and a product with a default combination
// and 40 candidate specific prices, formatted through ICU. What a product card adds to a
// page once its data is loaded.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "prestashop/pricing/pricing.hpp"
#include "prestashop/pricing/store.hpp"

namespace {

using namespace storefront::prestashop::pricing;

Decimal D(const char* s) { return *Decimal::Parse(s); }

ShopPricing Shop() {
  ShopPricing s;
  s.Shop = 1;
  s.TaxLabelCountries = {8};
  s.DefaultCurrency = 1;
  s.Priorities = {"id_shop", "id_currency", "id_country", "id_group"};
  s.TaxRules[1] = {{1, 8, 0, "0", "0", 0, D("20")},
                   {2, 21, 0, "0", "0", 1, D("4")},
                   {3, 21, 5, "0", "0", 1, D("1.5")},
                   {4, 21, 5, "90000", "90999", 2, D("2")}};
  s.Currencies[1] = {1, "EUR", 2, D("1")};
  s.Currencies[2] = {2, "USD", 2, D("1.25")};
  s.Groups[1] = {};
  s.Groups[3] = {D("10"), false, true};
  s.Money[{1, 1}] = *MoneyFormat::New("en-US", "EUR", "€", "", 2);
  s.Money[{2, 1}] = *MoneyFormat::New("en-US", "USD", "$", "", 2);
  s.Numbers[1] = *NumberFormat::New("en-US");
  return s;
}

ProductPricing Product() {
  ProductPricing p;
  p.Product = 7;
  p.BasePrice = D("14.9");
  p.TaxRulesGroup = 1;
  p.DefaultCombination = 70;
  p.CombinationImpact = D("2.5");
  for (int i = 0; i < 40; ++i) {
    SpecificPrice sp;
    sp.ID = i + 1;
    sp.Product = i % 4 == 0 ? 0 : 7;
    sp.Customer = i % 5 == 0 ? 100 + i : 0;  // other customers' rows
    sp.Group = i % 7 == 0 ? 3 : 0;
    sp.Price = D("-1");
    sp.Reduction = D("0.1");
    sp.Percentage = true;
    sp.From = i % 3 == 0 ? 20300101000000 : 0;  // some windows not open yet
    p.SpecificPrices.push_back(sp);
  }
  return p;
}

void BM_PriceVisitor(benchmark::State& state) {
  const ShopPricing shop = Shop();
  const ProductPricing product = Product();
  Buyer b;
  b.Shop = 1, b.Country = 8, b.Language = 1, b.Now = 20260615120000;
  for (auto _ : state) benchmark::DoNotOptimize(Price(shop, product, b));
}
BENCHMARK(BM_PriceVisitor);

void BM_PriceUSZipSecondCurrency(benchmark::State& state) {
  const ShopPricing shop = Shop();
  const ProductPricing product = Product();
  Buyer b;
  b.Shop = 1, b.Country = 21, b.State = 5, b.Zip = "90210", b.Currency = 2, b.Customer = 9,
  b.SignedIn = true, b.Language = 1, b.Now = 20260615120000;
  for (auto _ : state) benchmark::DoNotOptimize(Price(shop, product, b));
}
BENCHMARK(BM_PriceUSZipSecondCurrency);

void BM_FormatOnly(benchmark::State& state) {
  auto f = *MoneyFormat::New("en-US", "EUR", "€", "", 2);
  const Decimal v = D("17.88");
  for (auto _ : state) benchmark::DoNotOptimize(f->Format(v));
}
BENCHMARK(BM_FormatOnly);

// A warm category page's pricing read: 48 cards' rows taken from memory (the key of
// each, its shard's lock, the LRU touch), no statement.
void BM_48CardsFromMemory(benchmark::State& state) {
  namespace asio = boost::asio;
  using storefront::RequestContext;
  using storefront::Result;
  using storefront::Task;
  storefront::cache::Options opts;
  opts.maxAge = std::chrono::hours(1);
  const storefront::cache::Cache<int> rows(opts, [](const int&) { return std::size_t{0}; });
  // No database: every row is in memory before the loop.
  Store store(nullptr, "ps_", 1);
  store.KeepRowsIn(rows);
  const storefront::cache::Cache<std::optional<ProductPricing>> fill(rows, Store::PricingBytes);
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 100; id < 148; ++id) ids.push_back(id);
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        const RequestContext ctx = RequestContext::Background();
        for (const std::int64_t id : ids) {
          (void)co_await fill.Get(
              ctx, Store::PricingKey(1, id, 1),
              [id](const RequestContext&) -> Task<Result<std::optional<ProductPricing>>> {
                ProductPricing p = Product();
                p.Product = id;
                co_return std::optional<ProductPricing>(std::move(p));
              });
        }
        for (auto _ : state) {
          auto got = co_await store.Products(ctx, 1, ids, 1);
          if (!got || got->size() != ids.size() || !got->back()) {
            state.SkipWithError("a card missed the cache");
            break;
          }
          benchmark::DoNotOptimize(got);
        }
      },
      asio::detached);
  io.run();
}
BENCHMARK(BM_48CardsFromMemory);

}  // namespace
