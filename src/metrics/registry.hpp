// A small metrics registry and its Prometheus text exposition (format 0.0.4): counters,
// gauges and histograms with fixed buckets. Every label set is declared when its
// family is added, so the series are bounded and known before the first scrape. An
// update is a relaxed atomic add on a stripe of the calling thread (no lock, rarely a
// shared cache line); a scrape sums the stripes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storefront::metrics {

namespace detail {
inline constexpr size_t kStripes = 16;
struct alignas(64) Line {
  std::atomic<std::uint64_t> w[8]{};
};
// The calling thread's stripe.
size_t Stripe();
}  // namespace detail

// A monotonically increasing count.
class Counter {
 public:
  Counter();
  void Inc(std::uint64_t n = 1) {
    cells_[detail::Stripe()].w[0].fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t Value() const;

 private:
  std::unique_ptr<detail::Line[]> cells_;
};

// A value that goes up and down (kept as striped deltas, so Add is as cheap as Inc).
class Gauge {
 public:
  Gauge();
  void Add(std::int64_t d) {
    cells_[detail::Stripe()].w[0].fetch_add(static_cast<std::uint64_t>(d),
                                            std::memory_order_relaxed);
  }
  void Sub(std::int64_t d) { Add(-d); }
  std::int64_t Value() const;

 private:
  std::unique_ptr<detail::Line[]> cells_;
};

// Observations counted into fixed upper bounds (ascending), with their sum.
class Histogram {
 public:
  explicit Histogram(std::span<const double> bounds);
  void Observe(double v);

  struct Snapshot {
    std::vector<std::uint64_t> cumulative;  // per bound, then +Inf (== count)
    double sum = 0;
  };
  Snapshot Read() const;
  std::span<const double> Bounds() const { return bounds_; }

 private:
  std::vector<double> bounds_;
  size_t perStripe_;  // lines per stripe: one cell per bound, +Inf, then the sum
  std::unique_ptr<detail::Line[]> cells_;
};

// The label values of each series, in the order of the family's label names.
using LabelValues = std::vector<std::string>;
// Every combination of the given values, the first label varying slowest.
std::vector<LabelValues> Combinations(const std::vector<std::vector<std::string>>& values);

// The series of one family, in their declared order.
template <class M>
class Family {
 public:
  M& At(size_t i) { return *series_[i]; }
  const M& At(size_t i) const { return *series_[i]; }
  size_t Size() const { return series_.size(); }

 private:
  friend class Registry;
  std::vector<std::unique_ptr<M>> series_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Families are added at start-up (safe from any thread, and beside scrapes). Names
  // follow the exposition's rules ([a-zA-Z_:][a-zA-Z0-9_:]*); series are created for
  // every entry of `series` (one empty entry for a family without labels).
  Family<Counter>& AddCounter(std::string name, std::string help,
                              std::vector<std::string> labels = {},
                              std::vector<LabelValues> series = {{}});
  Family<Gauge>& AddGauge(std::string name, std::string help, std::vector<std::string> labels = {},
                          std::vector<LabelValues> series = {{}});
  Family<Histogram>& AddHistogram(std::string name, std::string help, std::vector<double> bounds,
                                  std::vector<std::string> labels = {},
                                  std::vector<LabelValues> series = {{}});
  // A value read at each scrape from elsewhere (a count another module keeps).
  void AddCounterFunc(std::string name, std::string help, std::function<double()> read);
  void AddGaugeFunc(std::string name, std::string help, std::function<double()> read);

  // The text exposition of every family, in the order added.
  std::string Expose() const;

 private:
  struct Entry;
  Entry& Add(std::string name, std::string help, std::string_view type,
             std::vector<std::string> labels, std::vector<LabelValues> series);
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The content type of the text exposition.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace storefront::metrics
