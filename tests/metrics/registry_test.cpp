/*
 * Checks the metrics registry and the service's own metric families through the text they expose.
 * The first test builds each kind of metric in a local registry and compares the whole exposition.
 * The second updates one counter, gauge and histogram from many threads and reads the totals after
 * joining them. The last works on the shared service registry, taking its text before and after
 * feeding it.
 */
#include "metrics/registry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "metrics/families.hpp"

namespace storefront::metrics {
namespace {

TEST(Registry, TextExposition) {
  Registry r;
  // The last label varies fastest, so the series are 0 page/2xx, 1 page/5xx, 2 proxy/2xx and 3
  // proxy/5xx; At takes that index.
  auto& requests =
      r.AddCounter("app_requests_total", "Requests by kind.\nSecond \\ line.", {"kind", "code"},
                   Combinations({{"page", "proxy"}, {"2xx", "5xx"}}));
  requests.At(1).Inc(3);  // page, 5xx
  requests.At(2).Inc();   // proxy, 2xx
  Gauge& open = r.AddGauge("app_open", "Open things.").At(0);
  open.Add(5);
  open.Sub(7);  // a gauge may go below zero
  auto& h = r.AddHistogram("app_seconds", "Durations.", {0.5, 1, 2.5}).At(0);
  // Buckets are cumulative: 0.25 and 0.5 give 2 at le 0.5, 1.0 makes 3 at le 1, nothing is added
  // at 2.5, and 3.0 shows only in +Inf, making 4. The sum is 4.75.
  for (double v : {0.25, 0.5, 1.0, 3.0}) h.Observe(v);  // a bound is counted in its bucket
  r.AddCounterFunc("app_dropped_total", "Read at scrape.", [] { return 42.0; });
  r.AddCounter("app_odd_total", "Escaped labels.", {"v"}, {{"a\"b\\c\nd"}});

  // Compares the full text, so the order of registration, the untouched series at 0 and the
  // escaping are all fixed here. Help text escapes backslash and newline; label values escape the
  // double quote too.
  EXPECT_EQ(r.Expose(),
            "# HELP app_requests_total Requests by kind.\\nSecond \\\\ line.\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{kind=\"page\",code=\"2xx\"} 0\n"
            "app_requests_total{kind=\"page\",code=\"5xx\"} 3\n"
            "app_requests_total{kind=\"proxy\",code=\"2xx\"} 1\n"
            "app_requests_total{kind=\"proxy\",code=\"5xx\"} 0\n"
            "# HELP app_open Open things.\n"
            "# TYPE app_open gauge\n"
            "app_open -2\n"
            "# HELP app_seconds Durations.\n"
            "# TYPE app_seconds histogram\n"
            "app_seconds_bucket{le=\"0.5\"} 2\n"
            "app_seconds_bucket{le=\"1\"} 3\n"
            "app_seconds_bucket{le=\"2.5\"} 3\n"
            "app_seconds_bucket{le=\"+Inf\"} 4\n"
            "app_seconds_sum 4.75\n"
            "app_seconds_count 4\n"
            "# HELP app_dropped_total Read at scrape.\n"
            "# TYPE app_dropped_total counter\n"
            "app_dropped_total 42\n"
            "# HELP app_odd_total Escaped labels.\n"
            "# TYPE app_odd_total counter\n"
            "app_odd_total{v=\"a\\\"b\\\\c\\nd\"} 0\n");
}

// Updates from many threads at once all count (each lands in a stripe of its thread).
TEST(Registry, ConcurrentUpdatesAllCount) {
  Registry r;
  Counter& c = r.AddCounter("c_total", "c").At(0);
  Gauge& g = r.AddGauge("g", "g").At(0);
  Histogram& h = r.AddHistogram("h", "h", {1}, {"k"}, {{"x"}}).At(0);
  constexpr int kThreads = 24, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        c.Inc();
        // Each round adds a net 1, so the final gauge equals the number of rounds, 24 * 20000 =
        // 480000.
        g.Add(2);
        g.Sub(1);
        // Odd rounds fall under the bound of 1 and even rounds above it, so kEach has to stay even
        // for the halves below to be exact.
        h.Observe(i % 2 ? 0.5 : 2);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(c.Value(), std::uint64_t{kThreads} * kEach);
  EXPECT_EQ(g.Value(), std::int64_t{kThreads} * kEach);
  const auto snap = h.Read();
  // Index 0 is the bound 1 and index 1 is +Inf, which counts every observation.
  EXPECT_EQ(snap.cumulative[0], std::uint64_t{kThreads} * kEach / 2);
  EXPECT_EQ(snap.cumulative[1], std::uint64_t{kThreads} * kEach);
  // Each pair of rounds adds 0.5 + 2 = 2.5, so the sum is 24 * 10000 * 2.5 = 600000.
  EXPECT_DOUBLE_EQ(snap.sum, kThreads * (kEach / 2) * 2.5);
}

// The service's families exist before anything fed them, and each feed moves its series.
TEST(Families, DeclaredUpFrontAndFed) {
  // This registry outlives the test, so the exact zeros and ones expected here need a process in
  // which nothing else has fed these series.
  const std::string before = Service().Expose();
  // The dropped-records name ends in a space without a value, so its presence is checked but not
  // its count.
  for (const char* name : {"storefront_http_requests_total{kind=\"probe\",code=\"2xx\"} 0",
                           "storefront_http_request_duration_seconds_count{kind=\"static\"} 0",
                           "storefront_cookie_parse_total{status=\"invalid\"} 0",
                           "storefront_log_records_dropped_total ", "storefront_sql_pool_waiting 0",
                           "storefront_proxy_first_byte_seconds_bucket{le=\"+Inf\"} 0"}) {
    EXPECT_NE(before.find(name), std::string::npos) << name;
  }
  // Status 204 counts as 2xx, and 2 ms falls within the 0.0025 second bucket.
  RequestDone(RequestKind::Probe, 204, std::chrono::milliseconds(2));
  RequestDone(RequestKind::Proxied, 0, std::chrono::milliseconds(2));  // no status: 5xx
  CookieParsed(CookieStatus::Invalid);
  // A failed statement counts both as a statement and as an error.
  SQLStatement(std::chrono::milliseconds(3), true);
  { const SQLPoolWait waiting; }
  // The wait object has already gone out of scope, so the waiting gauge is back at 0 and one wait
  // has been recorded.
  const std::string after = Service().Expose();
  for (const char* line :
       {"storefront_http_requests_total{kind=\"probe\",code=\"2xx\"} 1",
        "storefront_http_requests_total{kind=\"proxied\",code=\"5xx\"} 1",
        "storefront_http_request_duration_seconds_bucket{kind=\"probe\","
        "le=\"0.0025\"} 1",
        "storefront_cookie_parse_total{status=\"invalid\"} 1", "storefront_sql_statements_total 1",
        "storefront_sql_statement_errors_total 1", "storefront_sql_pool_wait_seconds_count 1",
        "storefront_sql_pool_waiting 0"}) {
    EXPECT_NE(after.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace storefront::metrics
