// The service's metric families, declared once with every label value, and one function
// per family for the code that feeds it. Each call is a few relaxed atomic adds.
//
//   storefront_http_requests_total{kind,code}        counter    RequestDone
//   storefront_http_request_duration_seconds{kind}   histogram  RequestDone
//   storefront_proxy_first_byte_seconds              histogram  ProxyFirstByte
//   storefront_proxy_errors_total                    counter    ProxyUpstreamError
//   storefront_cookie_parse_total{status}            counter    CookieParsed
//   storefront_guest_rows_written_total              counter    GuestRowWritten
//   storefront_sql_statements_total                  counter    SQLStatement
//   storefront_sql_statement_errors_total            counter    SQLStatement
//   storefront_sql_statement_duration_seconds        histogram  SQLStatement
//   storefront_sql_connections_open                  gauge      SQLConnectionsOpen
//   storefront_sql_connections_idle                  gauge      SQLConnectionsIdle
//   storefront_sql_pool_waiting                      gauge      SQLPoolWait
//   storefront_sql_pool_wait_seconds                 histogram  SQLPoolWait
//   storefront_log_records_dropped_total             counter    (read from the log writer)
//   storefront_cache_hits_total                      counter    CacheHit
//   storefront_cache_misses_total                    counter    CacheMiss
//   storefront_cache_evictions_total                 counter    CacheEvicted
//   storefront_cache_stale_served_total              counter    CacheStaleServed
//   storefront_cache_bytes                           gauge      CacheBytes
//   storefront_snapshot_age_seconds                  gauge      SnapshotsLoadedAt
//   storefront_change_feed_binlog                    gauge      ChangeFeedState
//   storefront_change_feed_lag_seconds               gauge      ChangeFeedState
//   storefront_change_feed_dropped_total             counter    ChangeFeedDropped
#pragma once

#include <chrono>
#include <cstdint>

#include "metrics/registry.hpp"

namespace storefront::metrics {

// The registry holding these families (declared on first use of any of them).
Registry& Service();

// What served a request: the label "kind" ("product", "category", "proxied", "static",
// "probe").
enum class RequestKind { Product, Category, Proxied, Static, Probe };

// A request answered: counted under its kind and status class ("1xx" … "5xx"; a status
// outside 100-599 counts as "5xx"), its time from the head read to the answer's end
// observed under its kind. Call once per request, when it ends.
void RequestDone(RequestKind kind, int status, std::chrono::nanoseconds elapsed);

// A proxied request's time from sending it to the shop to the first byte of the answer.
void ProxyFirstByte(std::chrono::nanoseconds elapsed);

// One proxy failure line: the shop unreachable, failing or cutting its answer short, or
// a request the proxy refused.
void ProxyUpstreamError();

// How the visitor cookie read: the label "status" ("decoded", "anonymous", "invalid"),
// the cookie's ParseStatus. Call once per request that reads it.
enum class CookieStatus { Decoded, Anonymous, Invalid };
void CookieParsed(CookieStatus status);

// A guest row written to the shop's database by the anonymous session bootstrap.
void GuestRowWritten();

// A statement finished (successfully or not), with its time including the wait for a
// connection.
void SQLStatement(std::chrono::nanoseconds elapsed, bool failed);

// Connections open (idle or in use) and idle, over every pool: changes by delta.
void SQLConnectionsOpen(std::int64_t delta);
void SQLConnectionsIdle(std::int64_t delta);

// A statement waits for a connection slot while this lives; the wait is observed when it
// ends.
class SQLPoolWait {
 public:
  SQLPoolWait();
  ~SQLPoolWait();
  SQLPoolWait(const SQLPoolWait&) = delete;
  SQLPoolWait& operator=(const SQLPoolWait&) = delete;

 private:
  std::chrono::steady_clock::time_point started_;
};

// The catalogue cache: a read served from memory, a read that had to load, entries
// evicted to keep the memory bound, and the change of the entries' cost.
void CacheHit();
void CacheMiss();
void CacheEvicted(std::uint64_t n);
// A stale row handed out because its reload failed (CATALOG_STALE_IF_ERROR).
void CacheStaleServed();
void CacheBytes(std::int64_t delta);

// When the oldest of the shop-wide snapshots was loaded; the age gauge is the time since
// (0 until the first call).
void SnapshotsLoadedAt(std::chrono::steady_clock::time_point oldest);

// The change feed: whether it follows the binary log now (else the rows keep their age
// bound), and the last moment it had applied every change the server had logged (the lag
// gauge is the time since, beyond two heartbeat periods; 0 until the first call).
void ChangeFeedState(bool binlog, std::chrono::steady_clock::time_point caughtUpAt,
                     std::chrono::nanoseconds heartbeat);
// Kept rows and pages the feed dropped because a change touched them.
void ChangeFeedDropped(std::uint64_t n);

}  // namespace storefront::metrics
