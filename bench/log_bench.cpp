// The cost of one access-log-sized record on the calling thread: written at once under
// the lock (the old path) against handed to the writer thread, to /dev/null, from one
// and from several threads; and one metrics counter increment beside a shared atomic.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "log/logger.hpp"
#include "log/writer.hpp"
#include "metrics/registry.hpp"

namespace {

using storefront::log::Logger;
using storefront::log::Writer;
using storefront::log::WriterOptions;

int DevNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void Record(const Logger& logger) {
  logger.Info("request complete", {{"method", "GET"},
                                   {"path", "/coffee/6-cold-brew-coarse-grind-500g.html"},
                                   {"status", 200},
                                   {"latency_ms", 1.234},
                                   {"request_id", "0f9c2b7e5a1d4c3b"},
                                   {"cookie_status", "decoded"},
                                   {"customer_id", nullptr},
                                   {"cart_id", 3312}});
}

// /dev/null is a character device: the direct path takes the process-wide lock.
void BM_LogDirect(benchmark::State& state) {
  const Logger logger(DevNull());
  for (auto _ : state) Record(logger);
}
BENCHMARK(BM_LogDirect)->Threads(1)->Threads(4)->UseRealTime();

std::unique_ptr<Writer> g_writer;

void BM_LogThroughWriter(benchmark::State& state) {
  if (state.thread_index() == 0) g_writer = std::make_unique<Writer>(WriterOptions{});
  const Logger logger(DevNull());
  for (auto _ : state) Record(logger);
  if (state.thread_index() == 0) g_writer.reset();
}
BENCHMARK(BM_LogThroughWriter)->Threads(1)->Threads(4)->UseRealTime();

storefront::metrics::Registry g_registry;
storefront::metrics::Counter& g_counter = g_registry.AddCounter("c_total", "c").At(0);
std::atomic<std::uint64_t> g_shared{0};

void BM_CounterInc(benchmark::State& state) {
  for (auto _ : state) g_counter.Inc();
}
BENCHMARK(BM_CounterInc)->Threads(1)->Threads(8)->UseRealTime();

void BM_SharedAtomicInc(benchmark::State& state) {
  for (auto _ : state) g_shared.fetch_add(1, std::memory_order_relaxed);
}
BENCHMARK(BM_SharedAtomicInc)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
