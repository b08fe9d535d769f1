#include "http/handlers/probes.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/json/object.hpp>

#include "sql/pool.hpp"
#include "web/json.hpp"

namespace storefront::http::handlers {

namespace {
constexpr auto kReadinessTimeout = std::chrono::seconds(2);
// A frozen replica does not hold the answer past this: the primary serves its reads.
constexpr auto kReplicaPingTimeout = std::chrono::seconds(1);
}  // namespace

web::Handler Healthz() {
  return [](web::Context& c) -> web::Task<Result<void>> {
    co_return co_await web::JSONText(c, 200, "status", "ok");
  };
}

sql::Task<Result<void>> pingDB(const RequestContext& ctx, const sql::DB* db) {
  if (db == nullptr) co_return Fail("no database handle");
  Result<sql::Pool*> pool = db->Underlying();
  if (!pool) co_return Fail(pool.error());
  co_return co_await (*pool)->Ping(ctx);
}

namespace {

struct readiness {
  std::shared_ptr<sql::DB> appDB;
  std::shared_ptr<sql::DB> prestaDB;
  std::string proxyTarget;
  std::shared_ptr<sql::DB> readDB;  // null without a replica
  std::shared_ptr<const cache::Snapshots> snapshots;
  ReadinessOptions options;
};

struct degradation {
  std::string reason;
  std::int64_t secondsAgo = 0;
};

// The first database (own, shop, replica) with a transient failure within the window;
// statement timeouts name the reason before the kind of the very last failure.
std::optional<degradation> degraded(const readiness& r) {
  const auto now = (r.options.time ? *r.options.time : clock::Real()).Now();
  const std::pair<const char*, const sql::DB*> dbs[] = {{"app db", r.appDB.get()},
                                                        {"prestashop db", r.prestaDB.get()},
                                                        {"prestashop read db", r.readDB.get()}};
  for (const auto& [name, db] : dbs) {
    if (!db) continue;
    const sql::Trouble t = db->RecentTrouble();
    if (!t.LastFailure || now - *t.LastFailure >= r.options.degradedFor) continue;
    const bool timedOut = t.LastTimeout && now - *t.LastTimeout < r.options.degradedFor;
    const auto kind = timedOut ? sql::Trouble::Kind::StatementTimeout : t.Last;
    const auto last = timedOut ? *t.LastTimeout : *t.LastFailure;
    return degradation{
        std::string(name) + ": " + std::string(sql::ToString(kind)),
        std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::seconds>(now - last).count())};
  }
  return std::nullopt;
}

std::int64_t secondsSince(const readiness& r,
                          std::optional<std::chrono::steady_clock::time_point> at) {
  if (!at) return 0;
  const auto now = (r.options.time ? *r.options.time : clock::Real()).Now();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(now - *at).count());
}

// A free coroutine holding its own reference to the state, so a request in flight
// never depends on the lifetime of the handler object that started it.
web::Task<Result<void>> serveReadiness(web::Context& c, std::shared_ptr<const readiness> r) {
  // One deadline for both pings; it also ends early when the client goes away.
  const RequestContext ctx = c.Ctx().WithTimeout(kReadinessTimeout);
  if (!co_await pingDB(ctx, r->appDB.get())) {
    co_return Fail(HTTPError(503, "app db unavailable"));
  }
  if (!co_await pingDB(ctx, r->prestaDB.get())) {
    co_return Fail(HTTPError(503, "prestashop db unavailable"));
  }
  // A replica whose reads fall back to the primary (which just answered) leaves the
  // instance serving: degraded, not unready. Within its back-off it is not pinged.
  std::optional<degradation> readFallback;
  if (r->readDB) {
    const RequestContext readCtx = ctx.WithTimeout(kReplicaPingTimeout);
    if (!co_await r->readDB->Ping(readCtx)) {
      if (!r->readDB->FallbackState()) {
        co_return Fail(HTTPError(503, "prestashop read db unavailable"));
      }
      readFallback = degradation{"prestashop read db: unavailable, reading from the primary",
                                 secondsSince(*r, r->readDB->RecentTrouble().LastFailure)};
    }
  }
  if (r->proxyTarget.empty()) {
    co_return Fail(HTTPError(503, "prestashop proxy target unavailable"));
  }
  // The database answers, yet the data in use is old: reloads keep failing.
  if (r->snapshots) {
    if (const auto oldest = r->snapshots->Oldest();
        oldest && oldest->age > r->snapshots->StaleAfter()) {
      co_return Fail(HTTPError(503, "shop snapshot stale"));
    }
  }
  const auto d = readFallback ? readFallback : degraded(*r);
  if (!d && !r->options.changes) co_return co_await web::JSONText(c, 200, "status", "ready");
  boost::json::object body;
  body["status"] = d ? "degraded" : "ready";
  if (d) {
    body["reason"] = d->reason;
    body["seconds_ago"] = d->secondsAgo;
  }
  if (r->options.changes) {
    const ChangesStatus st = r->options.changes();
    boost::json::object changes{{"mode", st.mode}};
    if (st.mode != "age") changes["lag_ms"] = static_cast<std::int64_t>(st.lagSeconds * 1000);
    body["changes"] = std::move(changes);
  }
  co_return co_await web::JSON(c, 200, body);
}

}  // namespace

web::Handler Readyz(std::shared_ptr<sql::DB> appDB, std::shared_ptr<sql::DB> prestaDB,
                    std::string proxyTarget, std::shared_ptr<sql::DB> readDB,
                    std::shared_ptr<const cache::Snapshots> snapshots, ReadinessOptions options) {
  auto state = std::make_shared<const readiness>(
      readiness{std::move(appDB), std::move(prestaDB), std::move(proxyTarget), std::move(readDB),
                std::move(snapshots), std::move(options)});
  return [state](web::Context& c) { return serveReadiness(c, state); };
}

}  // namespace storefront::http::handlers
