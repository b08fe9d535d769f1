// The forwarded request head for requests with many fields and a "Connection" header,
// as every browser sends: the cost grows linearly with the number of fields.
#include <benchmark/benchmark.h>

#include <string>

#include "http/proxy/rewrite.hpp"

namespace {

using namespace storefront;

web::Request ManyFields(int n, const std::string& connection) {
  web::Request r;
  r.method = "GET";
  r.target = r.rawPath = r.path = "/cart";
  r.host = "shop.example";
  r.remoteAddr = "127.0.0.1:5000";
  r.headers.Add("Connection", connection);
  for (int i = 0; i < n; ++i) r.headers.Add("X-F" + std::to_string(i), "v");
  return r;
}

void BuildHead(benchmark::State& state, const std::string& connection) {
  const auto target = *http::proxy::ParseTarget("http://127.0.0.1:8081");
  const web::Request req = ManyFields(static_cast<int>(state.range(0)), connection);
  std::string out;
  for (auto _ : state) {
    auto h = http::proxy::BuildRequestHead(target, req, out);
    benchmark::DoNotOptimize(h);
  }
  state.SetComplexityN(state.range(0));
}

void BM_HeadKeepAlive(benchmark::State& s) { BuildHead(s, "keep-alive"); }
// A hostile list: many named tokens, each compared against every field.
void BM_HeadManyTokens(benchmark::State& s) {
  std::string tokens;
  for (int i = 0; i < 1000; ++i) tokens += "t" + std::to_string(i) + ", ";
  BuildHead(s, tokens + "X-F1");
}

BENCHMARK(BM_HeadKeepAlive)->RangeMultiplier(4)->Range(64, 40000)->Complexity();
BENCHMARK(BM_HeadManyTokens)->RangeMultiplier(4)->Range(64, 40000)->Complexity();

}  // namespace
