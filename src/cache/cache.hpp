// A bounded in-memory cache of immutable values by text key, shared by every I/O
// thread: entries older than a freshness bound are loaded again on their next read,
// concurrent misses for one key share one load (the others wait suspended on their own
// event loop), and the memory the entries cost stays under a bound by evicting the
// least recently used. Failures are never stored; a value meaning "not found" is
// stored like any other.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "core/time_source.hpp"
#include "metrics/registry.hpp"

namespace storefront::cache {

// What a cache reports as it works (for metrics); called outside its locks, from any
// thread.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Hit() {}
  virtual void Miss() {}
  virtual void Evicted(std::uint64_t) {}
  virtual void Stale() {}  // a stale value handed out after a failed load
  virtual void BytesChanged(std::int64_t) {}
};

struct Options {
  // How old a value may be when read; zero turns the cache off (every read loads).
  std::chrono::milliseconds maxAge{1000};
  // The sum of the entries' costs stays at or under this.
  std::size_t maxBytes = std::size_t{128} << 20;
  // Independent parts, each with its lock and its share of maxBytes.
  std::size_t shards = 16;
  // A load runs detached from the reader that started it (readers who leave do not
  // fail the others), bounded by this.
  std::chrono::milliseconds loadTimeout{10000};
  // When a load fails (the database is down), a value that went stale less than this
  // ago is handed out instead of the error and kept, so pages go on being served from
  // the last rows for a bounded time; zero: a failed load fails its readers.
  std::chrono::milliseconds staleIfError{0};
  std::shared_ptr<Observer> observer;  // may be null
  // The time ages are read from; null: the real clocks. Must outlive the cache.
  const clock::Source* clock = nullptr;
};

// Counts since construction, and the current cost.
struct Stats {
  std::uint64_t hits = 0, misses = 0, loads = 0, evictions = 0;
  std::uint64_t stale = 0;  // stale values handed out after a failed load
  std::size_t bytes = 0, entries = 0;
};

// The bookkeeping an entry costs beyond its value and key: list and index nodes,
// the entry record and the value's control block.
inline constexpr std::size_t kEntryOverhead = 160;

namespace detail {

struct Loaded {
  std::shared_ptr<const void> value;
  std::size_t cost = 0;
};
using ErasedLoader = std::function<Task<Result<Loaded>>(const RequestContext&)>;

// The untyped machinery behind Cache<V>.
class Core : public std::enable_shared_from_this<Core> {
 public:
  explicit Core(Options opts);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The key's value when present and fresh (a hit), else null; no load.
  std::shared_ptr<const void> Fresh(std::string_view key);
  // After a failed load of key by its reader: the value kept under it while it went
  // stale less than staleIfError ago (counted as served stale, and noted on ctx with
  // its age), else null.
  std::shared_ptr<const void> StaleAfterError(const RequestContext& ctx, std::string_view key);
  // The miss path: waits for the key's load, starting it unless one is running.
  Task<Result<std::shared_ptr<const void>>> Load(const RequestContext& ctx, std::string key,
                                                 ErasedLoader load);
  // Keeps value under key as if loaded at `loadedAt` (its age counts from then),
  // replacing what is there; a value larger than a shard's share is not kept.
  void Store(std::string key, std::shared_ptr<const void> value, std::size_t cost,
             std::chrono::steady_clock::time_point loadedAt);
  // n keys missed and loaded by their reader itself (then kept with Store).
  void CountLoads(std::size_t n);
  Stats Read() const;
  bool Enabled() const { return opts_.maxAge.count() > 0; }
  std::chrono::steady_clock::time_point Now() const { return clock_.Now(); }
  const clock::Source& Time() const { return clock_; }

  struct Shard;
  struct Flight;
  struct Waiter;

 private:
  Shard& shardOf(std::string_view key) const;
  static Task<void> runLoad(std::shared_ptr<Core> self, Shard& shard, std::string key,
                            std::shared_ptr<Flight> flight, ErasedLoader load);
  // With the shard's lock held: drop key's entry; keep value under key, evicting the
  // least recently used to make room. Both add to the byte change and eviction count.
  void eraseLocked(Shard& s, std::string_view key, std::int64_t& delta);
  void insertLocked(Shard& s, std::string key, std::shared_ptr<const void> value,
                    std::size_t valueCost, std::chrono::steady_clock::time_point loadedAt,
                    std::uint64_t& evicted, std::int64_t& delta);
  void reportChanges(std::uint64_t evicted, std::int64_t delta);
  std::shared_ptr<const void> staleLocked(Shard& s, std::string_view key,
                                          std::chrono::steady_clock::duration* age);

  Options opts_;
  const clock::Source& clock_;
  std::size_t shardBudget_;
  std::vector<std::unique_ptr<Shard>> shards_;
  // Striped per thread: a hit on every I/O thread must not share one cache line.
  metrics::Counter hits_, misses_, loads_, evictions_, stale_;
};

}  // namespace detail

// The typed face: values are shared_ptr<const V>; `cost` gives a value's size in bytes
// (the key and kEntryOverhead are added).
template <class V>
class Cache {
 public:
  using Value = std::shared_ptr<const V>;
  using Loader = std::function<Task<Result<V>>(const RequestContext&)>;
  using CostFn = std::function<std::size_t(const V&)>;

  Cache(Options opts, CostFn cost)
      : core_(std::make_shared<detail::Core>(std::move(opts))), cost_(std::move(cost)) {}
  // A view for values of type V over `other`'s entries: one memory bound, freshness
  // bound and set of counts for both. Its keys must never meet the other's (give them
  // a KeyBuilder kind of their own): a key names one type of value.
  template <class U>
  Cache(const Cache<U>& other, CostFn cost) : core_(other.core_), cost_(std::move(cost)) {}

  // The key's value while it is in memory and fresh (counted as a hit), else null; never
  // loads. For readers that gather their misses and load them together.
  Value Fresh(std::string_view key) const {
    return std::static_pointer_cast<const V>(core_->Fresh(key));
  }

  // The key's value: from memory while fresh, else from `load` (shared with every
  // concurrent reader of the key). The reader gives up with ctx's error when it is
  // cancelled or past its deadline; the load goes on for the others. A stale value handed
  // out after a failed load (Options::staleIfError) is noted on ctx (NoteStale).
  Task<Result<Value>> Get(const RequestContext& ctx, std::string key, Loader load) const {
    if (auto hit = core_->Fresh(key)) co_return std::static_pointer_cast<const V>(std::move(hit));
    auto erased = [load = std::move(load),
                   cost = cost_](const RequestContext& c) -> Task<Result<detail::Loaded>> {
      auto v = co_await load(c);
      if (!v) co_return Fail(v.error());
      auto p = std::make_shared<const V>(std::move(*v));
      const std::size_t n = cost(*p);
      co_return detail::Loaded{std::move(p), n};
    };
    auto got = co_await core_->Load(ctx, std::move(key), std::move(erased));
    if (!got) co_return Fail(got.error());
    co_return std::static_pointer_cast<const V>(std::move(*got));
  }

  // Keeps a value made by the caller (not through a loader): its age counts from
  // `madeFrom`, the moment before the caller read what it was made of. Nothing is kept
  // while the cache is off.
  void Put(std::string key, Value value, std::chrono::steady_clock::time_point madeFrom) const {
    if (!value || !core_->Enabled()) return;
    const std::size_t n = cost_(*value);
    core_->Store(std::move(key), std::move(value), n, madeFrom);
  }

  // Counts n misses the caller loaded itself, to be kept with Put: the counts then read
  // as if each key had gone through Get.
  void CountLoads(std::size_t n) const { core_->CountLoads(n); }

  // For a caller whose own load of key failed: the value Get would hand out instead
  // (see Options::staleIfError), noted on ctx as Get notes it, else null.
  Value StaleAfterError(const RequestContext& ctx, std::string_view key) const {
    return std::static_pointer_cast<const V>(core_->StaleAfterError(ctx, key));
  }

  Stats Read() const { return core_->Read(); }
  bool Enabled() const { return core_->Enabled(); }
  // The cache's time: what a value made by the caller is stamped with (see Put).
  std::chrono::steady_clock::time_point Now() const { return core_->Now(); }
  const clock::Source& Time() const { return core_->Time(); }

 private:
  template <class>
  friend class Cache;

  std::shared_ptr<detail::Core> core_;
  CostFn cost_;
};

// Builds a cache key from fields, so that no two field lists give the same text:
// every field is tagged and texts carry their length. Add a field with one call.
class KeyBuilder {
 public:
  explicit KeyBuilder(std::string_view kind);
  KeyBuilder& Add(std::int64_t v);
  KeyBuilder& Add(std::string_view v);
  std::string Take() { return std::move(key_); }

 private:
  std::string key_;
};

}  // namespace storefront::cache
