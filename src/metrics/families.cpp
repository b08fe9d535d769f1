#include "metrics/families.hpp"

#include <atomic>

#include "log/writer.hpp"

namespace storefront::metrics {

namespace {

// Latency bounds in seconds: the service answers in about a millisecond, a shop or a
// database may take seconds.
const std::vector<double> kLatency = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                      0.1,    0.25,  0.5,    1,     2.5,  5,     10};

// kKinds must equal the number of RequestKind enumerators and of names in KindNames(), kClasses
// the number of "code" values. RequestDone computes its index from them, so a new kind has to be
// added in all three places together.
constexpr size_t kKinds = 5, kClasses = 5;

// Listed in the order of RequestKind, because an enumerator's number serves as the index into the
// series made from this list.
std::vector<std::string> KindNames() {
  return {"product", "category", "proxied", "static", "probe"};
}

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

struct Families {
  Registry registry;
  // 25 series, the kind varying slowest: index 0 is product/1xx, 4 is product/5xx, 5 is
  // category/1xx.
  Family<Counter>& requests = registry.AddCounter(
      "storefront_http_requests_total", "Requests answered, by what served them and status class.",
      {"kind", "code"}, Combinations({KindNames(), {"1xx", "2xx", "3xx", "4xx", "5xx"}}));
  Family<Histogram>& requestSeconds =
      registry.AddHistogram("storefront_http_request_duration_seconds",
                            "Time from reading a request's head to the end of its answer.",
                            kLatency, {"kind"}, Combinations({KindNames()}));
  // A family added without labels has exactly one series, at index 0, so the series itself is kept
  // instead of the family.
  Histogram& proxyFirstByte = registry
                                  .AddHistogram("storefront_proxy_first_byte_seconds",
                                                "Time from sending a request to the shop to the "
                                                "first byte of its answer.",
                                                kLatency)
                                  .At(0);
  Counter& proxyErrors = registry
                             .AddCounter("storefront_proxy_errors_total",
                                         "Proxy failures: the shop unreachable, failing or cutting "
                                         "its answer short, or a request refused.")
                             .At(0);
  Family<Counter>& cookies = registry.AddCounter(
      "storefront_cookie_parse_total", "Visitor cookies read, by how they parsed.", {"status"},
      Combinations({{"decoded", "anonymous", "invalid"}}));
  Counter& guestRows = registry
                           .AddCounter("storefront_guest_rows_written_total",
                                       "Guest rows written for new anonymous sessions.")
                           .At(0);
  Counter& statements =
      registry.AddCounter("storefront_sql_statements_total", "SQL statements run.").At(0);
  Counter& statementErrors =
      registry.AddCounter("storefront_sql_statement_errors_total", "SQL statements that failed.")
          .At(0);
  Histogram& statementSeconds =
      registry
          .AddHistogram("storefront_sql_statement_duration_seconds",
                        "Time of SQL statements, the wait for a connection included.", kLatency)
          .At(0);
  Gauge& open = registry
                    .AddGauge("storefront_sql_connections_open",
                              "Database connections open, idle or in use, over every pool.")
                    .At(0);
  Gauge& idle =
      registry.AddGauge("storefront_sql_connections_idle", "Database connections idle in a pool.")
          .At(0);
  Gauge& waiting =
      registry.AddGauge("storefront_sql_pool_waiting", "Statements waiting for a connection slot.")
          .At(0);
  Histogram& waitSeconds =
      registry
          .AddHistogram("storefront_sql_pool_wait_seconds",
                        "Time statements waited for a connection slot.", kLatency)
          .At(0);

  Counter& cacheHits =
      registry.AddCounter("storefront_cache_hits_total", "Catalogue reads served from memory.")
          .At(0);
  Counter& cacheMisses = registry
                             .AddCounter("storefront_cache_misses_total",
                                         "Catalogue reads that loaded from the database.")
                             .At(0);
  Counter& cacheEvictions = registry
                                .AddCounter("storefront_cache_evictions_total",
                                            "Catalogue cache entries evicted by the memory bound.")
                                .At(0);
  Counter& cacheStale =
      registry
          .AddCounter("storefront_cache_stale_served_total",
                      "Catalogue rows served past their age because the database failed.")
          .At(0);
  Gauge& cacheBytes =
      registry.AddGauge("storefront_cache_bytes", "Estimated bytes held by the catalogue cache.")
          .At(0);
  std::atomic<std::int64_t> snapshotsLoadedAt{0};  // steady clock, ns; 0: never
  std::atomic<bool> feedBinlog{false};
  Counter& feedDropped =
      registry
          .AddCounter("storefront_change_feed_dropped_total",
                      "Kept rows and pages dropped because a change in the shop touched them.")
          .At(0);
  std::atomic<std::int64_t> feedCaughtUpAt{0};  // steady clock, ns; 0: never
  std::atomic<std::int64_t> feedHeartbeat{0};   // ns

  Families() {
    registry.AddGaugeFunc("storefront_snapshot_age_seconds",
                          "Age of the oldest shop-wide snapshot in use.", [this] {
                            const auto at = snapshotsLoadedAt.load(std::memory_order_relaxed);
                            if (at == 0) return 0.0;
                            const auto now = std::chrono::steady_clock::now().time_since_epoch();
                            return Seconds(now - std::chrono::nanoseconds(at));
                          });
    registry.AddGaugeFunc(
        "storefront_change_feed_binlog", "1 while the change feed follows the binary log, else 0.",
        [this] { return feedBinlog.load(std::memory_order_relaxed) ? 1.0 : 0.0; });
    registry.AddGaugeFunc(
        "storefront_change_feed_lag_seconds",
        "How far the change feed is behind the shop's database (0 while caught up).", [this] {
          const auto at = feedCaughtUpAt.load(std::memory_order_relaxed);
          if (at == 0) return 0.0;
          const auto now = std::chrono::steady_clock::now().time_since_epoch();
          const auto behind =
              now - std::chrono::nanoseconds(at) -
              2 * std::chrono::nanoseconds(feedHeartbeat.load(std::memory_order_relaxed));
          return behind.count() > 0 ? Seconds(behind) : 0.0;
        });
    registry.AddCounterFunc("storefront_log_records_dropped_total",
                            "Log records dropped because the output was not keeping up.",
                            [] { return static_cast<double>(log::DroppedRecords()); });
  }
};

Families& F() {
  // Never destroyed: I/O threads may still count while the process exits.
  static Families* f = new Families;
  return *f;
}

// Gives the position in the "code" list: 404 / 100 - 1 = 3, "4xx". The range is tested first
// because a status of 0 would give -1, a huge index once it is a size_t.
size_t ClassIndex(int status) {
  if (status < 100 || status > 599) return kClasses - 1;
  return static_cast<size_t>(status / 100 - 1);
}

}  // namespace

Registry& Service() { return F().registry; }

void RequestDone(RequestKind kind, int status, std::chrono::nanoseconds elapsed) {
  const auto k = static_cast<size_t>(kind);
  // Family::At does not check its index, so a number outside the enum has to stop here.
  if (k >= kKinds) return;
  Families& f = F();
  // Proxied (2) with status 404 gives 2 * 5 + 3 = 13, the series kind="proxied",code="4xx".
  f.requests.At(k * kClasses + ClassIndex(status)).Inc();
  f.requestSeconds.At(k).Observe(Seconds(elapsed));
}

void ProxyFirstByte(std::chrono::nanoseconds elapsed) {
  F().proxyFirstByte.Observe(Seconds(elapsed));
}

void ProxyUpstreamError() { F().proxyErrors.Inc(); }

void CookieParsed(CookieStatus status) {
  const auto i = static_cast<size_t>(status);
  // 3 is the number of status labels declared for the cookie family; a value beyond them is
  // ignored.
  if (i < 3) F().cookies.At(i).Inc();
}

void GuestRowWritten() { F().guestRows.Inc(); }

// A failed statement counts in both counters and its time is observed too, so errors divided by
// statements is the share that failed.
void SQLStatement(std::chrono::nanoseconds elapsed, bool failed) {
  Families& f = F();
  f.statements.Inc();
  if (failed) f.statementErrors.Inc();
  f.statementSeconds.Observe(Seconds(elapsed));
}

// Takes a change, not a level: each +1 needs its -1 later, or the gauge stays off for the rest of
// the process.
void SQLConnectionsOpen(std::int64_t delta) { F().open.Add(delta); }
void SQLConnectionsIdle(std::int64_t delta) { F().idle.Add(delta); }

void CacheHit() { F().cacheHits.Inc(); }
void CacheMiss() { F().cacheMisses.Inc(); }
void CacheEvicted(std::uint64_t n) { F().cacheEvictions.Inc(n); }
void CacheStaleServed() { F().cacheStale.Inc(); }
void CacheBytes(std::int64_t delta) { F().cacheBytes.Add(delta); }

// Replaces the earlier time, so the caller passes the oldest over all snapshots in use, not just
// the one it reloaded.
void SnapshotsLoadedAt(std::chrono::steady_clock::time_point oldest) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(oldest.time_since_epoch());
  F().snapshotsLoadedAt.store(ns.count(), std::memory_order_relaxed);
}

void ChangeFeedState(bool binlog, std::chrono::steady_clock::time_point caughtUpAt,
                     std::chrono::nanoseconds heartbeat) {
  Families& f = F();
  f.feedBinlog.store(binlog, std::memory_order_relaxed);
  f.feedHeartbeat.store(heartbeat.count(), std::memory_order_relaxed);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(caughtUpAt.time_since_epoch());
  f.feedCaughtUpAt.store(ns.count(), std::memory_order_relaxed);
}

void ChangeFeedDropped(std::uint64_t n) { F().feedDropped.Inc(n); }

SQLPoolWait::SQLPoolWait() : started_(std::chrono::steady_clock::now()) { F().waiting.Add(1); }

// Runs on every way out of the scope, an exception included, so the constructor's Add is matched
// and a wait that was given up is observed like one that got its slot.
SQLPoolWait::~SQLPoolWait() {
  Families& f = F();
  f.waiting.Sub(1);
  f.waitSeconds.Observe(Seconds(std::chrono::steady_clock::now() - started_));
}

}  // namespace storefront::metrics
