// Following the shop database's changes: the binary log read as a replica reads it, on a
// thread of its own, each committed transaction mapped to the tags of the kept rows and
// pages it touches (mapping.hpp) and those dropped. While it follows the log the caches
// keep their entries as long as memory allows; while it does not (disconnected, catching
// up) they fall back to their own freshness bound, so nothing shown is ever older than
// CATALOG_MAX_AGE. It resumes where it stopped after a disconnect, and drops everything
// and starts from the log's current end when that position is gone.
//
// Where the log is off or not granted, it polls instead: the server's update time of
// each of the shop's tables (information_schema.TABLES, kept by InnoDB in memory, to the
// second), and drops everything when a table the kept rows are read from changed since
// the previous poll (the tables of visits and carts, written all the time, do not count).
// A poll that fails puts the caches back on their age bound until one succeeds again,
// which then drops everything (the server may have restarted and forgotten its times).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "prestashop/changes/mapping.hpp"
#include "sql/binlog.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::changes {

struct FeedOptions {
  std::string dsn;  // the shop's primary database, where its log is written
  std::string prefix;
  // Unique among the server's replicas and readers; 0 derives one from the process id.
  std::uint32_t serverID = 0;
  std::chrono::milliseconds heartbeat{1000};
  // How long entries live while the feed follows the log (a safety net, not a bound
  // anyone waits for).
  std::chrono::milliseconds liveMaxAge{std::chrono::hours(24)};
  // How long to wait between reconnection attempts.
  std::chrono::milliseconds retry{1000};
  // Without the log: poll this often (zero: no polling, the caches keep their age bound).
  std::chrono::milliseconds poll{0};
  // False: poll without trying the log.
  bool binlog = true;
};

// What the feed says about itself (readiness, metrics).
struct FeedStatus {
  bool polling = false;   // polling the tables' update times (no log)
  bool live = false;      // following the log or polling, caught up: entries kept by change
  double lagSeconds = 0;  // beyond two heartbeat periods, how far behind the log it is
  sql::BinlogPosition position;
  std::string lastError;
  std::uint64_t connectionID = 0;  // the server's id of the log's connection, 0: none
  std::int64_t polledAt = 0;       // polling: the server's clock (Unix seconds) at the last poll
};

// Called on the feed's thread with the shop's tables (without the prefix) one committed
// transaction changed; must not block for long.
using TablesChanged = std::function<void(const std::set<std::string>& tables)>;

class Feed {
 public:
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // Connects to the log at its current end and reads the watched tables' columns. When
  // the log is off or the user may not read it, polls instead with opts.poll (the
  // reason in `why`), else fails (then the caches keep their age bound). `lookups`
  // answers the feed's few reads (a changed product's categories, a combination's
  // product, the polls): the database whose log is read, so they see what it says.
  static Result<std::unique_ptr<Feed>> Open(FeedOptions opts, std::shared_ptr<sql::DB> lookups,
                                            Error* why = nullptr);

  // Before Start: a cache whose entries the feed drops by tag (views of one cache share
  // its entries: follow one of them).
  template <class V>
  void Follow(const cache::Cache<V>& c) {
    targets_.push_back(Target{
        [c](std::span<const cache::Tag> t) { return c.Invalidate(t); }, [c] { c.InvalidateAll(); },
        [c](std::chrono::milliseconds age) { c.SetMaxAge(age); }, c.MaxAge()});
  }
  // Before Start: told of every transaction's changed tables (the shop-wide state reloads
  // on "configuration", "lang", "currency", ...).
  void Subscribe(TablesChanged onChange) { subscribers_.push_back(std::move(onChange)); }

  // Starts the thread; the caches keep entries by change from now on.
  void Start();
  // Ends the thread (the caches go back to their own bound).
  void Stop();
  FeedStatus Read() const;

  // Applies one transaction's changes as the thread does: looks up the listed products'
  // categories and the combinations' products, then drops the tags in every cache
  // (exposed for tests).
  void Apply(Batch batch);

 private:
  struct Target {
    std::function<std::size_t(std::span<const cache::Tag>)> drop;
    std::function<void()> dropAll;
    std::function<void(std::chrono::milliseconds)> setMaxAge;
    std::chrono::milliseconds ownMaxAge;
  };

  Feed(FeedOptions opts, std::shared_ptr<sql::DB> lookups, sql::DSN dsn);
  Result<void> loadColumns();
  void run();
  void poll();
  // One poll: the shop's tables changed since the previous one; an error when it failed.
  Result<std::set<std::string>> pollOnce();
  void follow(std::unique_ptr<sql::BinlogReader> reader);
  std::unique_ptr<sql::BinlogReader> reconnect();
  void setLive(bool live);
  void caughtUp();
  // Waits `d` unless Stop comes first (true: stopping).
  bool pause(std::chrono::milliseconds d);

  FeedOptions opts_;
  std::shared_ptr<sql::DB> lookups_;
  sql::DSN dsn_;
  Mapper mapper_;
  std::vector<Target> targets_;
  std::vector<TablesChanged> subscribers_;
  std::vector<std::string> categoryLookup_, combinationLookup_;

  std::unique_ptr<sql::BinlogReader> first_;  // opened by Open, followed by the thread
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> live_{false};
  std::atomic<std::uint64_t> connectionID_{0};
  bool lost_ = false;  // the thread's: the last read found its position gone
  bool polling_ = false;
  std::atomic<std::int64_t> polledAt_{-1};  // the server's second at the last poll applied
  std::int64_t nextPolledAt_ = -1;          // the thread's: that of the poll being applied

  mutable Mutex mu_;
  CondVar wake_;
  // The reader the thread follows now (Stop interrupts it); let go before it is freed.
  sql::BinlogReader* reading_ SF_GUARDED_BY(mu_) = nullptr;
  sql::BinlogPosition position_ SF_GUARDED_BY(mu_);
  // The log's end when the current connection started: caught up once there.
  sql::BinlogPosition target_ SF_GUARDED_BY(mu_);
  std::string lastError_ SF_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point caughtUpAt_ SF_GUARDED_BY(mu_);
};

}  // namespace storefront::prestashop::changes
