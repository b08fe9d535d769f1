// Health and readiness probes for the process supervisor or load balancer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cache/snapshots.hpp"
#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/time_source.hpp"
#include "sql/db.hpp"
#include "web/context.hpp"

namespace storefront::http::handlers {

// GET /healthz: 200 {"status":"ok"} whenever the process serves HTTP; tests nothing.
web::Handler Healthz();

// GET /readyz: pings the service's own database, then the shop's, under one
// 2-second deadline, and requires a proxy target. 200 {"status":"ready"}, or the
// HTTP error 503 "app db unavailable", "prestashop db unavailable" or "prestashop
// proxy target unavailable" (no cause attached: the reason is not shown or logged).
// With a read replica (readDB, may be null) it is pinged too (within 1 s): "prestashop
// read db unavailable", unless readDB is a handle made by sql::DB::WithFallback, whose
// reads then go to the primary: 200 "degraded" with the reason "prestashop read db:
// unavailable, reading from the primary" (no ping within its back-off). With snapshots, also 503 "shop snapshot stale" when the oldest shop-wide
// snapshot in use is older than their StaleAfter().
// How the kept rows follow the shop's changes, for the ready answer's "changes" object:
// "binlog" (dropped by change, `lag_ms` behind the log), "catching-up" (the log's
// connection lost or being replayed: rows keep their age bound meanwhile) or "age" (no
// change feed: rows live CATALOG_MAX_AGE). Neither makes the instance unready: the age
// bound keeps what pages show correct.
struct ChangesStatus {
  std::string mode;
  double lagSeconds = 0;
};
using ChangesProbe = std::function<ChangesStatus()>;

// When everything answers but a database had transient failures (statement timeouts,
// lost connections, ...: sql::Trouble) within the last `degradedFor`, the answer is
// 200 {"status":"degraded","reason":"prestashop db: statement timeouts","seconds_ago":N}:
// the service still serves (pages from the last rows), so a balancer keeps it, and an
// operator sees why it is not quite well. It says "ready" again once that time passes
// without a new failure.
struct ReadinessOptions {
  std::chrono::milliseconds degradedFor{30000};
  // The time "recent" is measured against (tests advance a clock::Manual); null: clock::Real().
  const clock::Source* time = nullptr;
  // The change feed's state, shown as the answer's "changes" object; empty: none shown.
  ChangesProbe changes{};
};
web::Handler Readyz(std::shared_ptr<sql::DB> appDB, std::shared_ptr<sql::DB> prestaDB,
                    std::string proxyTarget, std::shared_ptr<sql::DB> readDB = nullptr,
                    std::shared_ptr<const cache::Snapshots> snapshots = nullptr,
                    ReadinessOptions options = {});

// Obtains the pool underneath `db` (a failure to obtain it, or no handle, is
// returned) and pings the server through it under `ctx`.
sql::Task<Result<void>> pingDB(const RequestContext& ctx, const sql::DB* db);

}  // namespace storefront::http::handlers
