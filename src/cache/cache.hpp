// A bounded in-memory cache of immutable values by text key, shared by every I/O
// thread: entries older than a freshness bound are loaded again on their next read,
// concurrent misses for one key share one load (the others wait suspended on their own
// event loop), and the memory the entries cost stays under a bound by evicting the
// least recently used. Failures are never stored; a value meaning "not found" is
// stored like any other. Entries carry tags (what they were made of); dropping a tag
// drops every entry that carries it, and a value loaded from before the drop is never
// kept after it (see Generation).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
  // How old a value may be when read; zero turns the cache off (every read loads). While
  // a change feed drops changed entries by tag, SetMaxAge lengthens it.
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
// And per tag it carries: the tag, and its node in the shard's tag index.
inline constexpr std::size_t kTagOverhead = 56;

// What an entry was made of, as a number its producers and the change feed agree on
// (see prestashop/model/tags.hpp).
using Tag = std::uint64_t;
using Tags = std::vector<Tag>;

// When a value's making started: its age counts from `at`, and it is kept only when
// none of its tags was dropped after `generation` (the cache's Generation() then).
struct Stamp {
  std::chrono::steady_clock::time_point at;
  std::uint64_t generation = 0;
};

namespace detail {

struct Loaded {
  std::shared_ptr<const void> value;
  std::size_t cost = 0;
  Tags tags;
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
  // Keeps value under key as made from `made` (its age counts from then), replacing what
  // is there; not kept when larger than a shard's share or when one of its tags was
  // dropped after made.generation.
  void Store(std::string key, std::shared_ptr<const void> value, std::size_t cost, Tags tags,
             Stamp made);
  // n keys missed and loaded by their reader itself (then kept with Store).
  void CountLoads(std::size_t n);
  Stats Read() const;
  bool Enabled() const { return opts_.maxAge.count() > 0; }
  const clock::Source& Time() const { return clock_; }

  // The stamp of a making that starts now.
  Stamp Now() const;
  // Drops every entry carrying one of `tags`, and refuses from now on every value whose
  // making started before (counted: how many entries went).
  std::size_t Invalidate(std::span<const Tag> tags);
  // Drops everything, and refuses every value whose making started before.
  void InvalidateAll();
  // The freshness bound from now on (an enabled cache stays enabled; zero is ignored).
  void SetMaxAge(std::chrono::milliseconds maxAge);
  std::chrono::milliseconds MaxAge() const {
    return std::chrono::milliseconds(maxAgeMs_.load(std::memory_order_relaxed));
  }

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
                    std::size_t valueCost, Tags tags, Stamp made, std::uint64_t& evicted,
                    std::int64_t& delta);
  void reportChanges(std::uint64_t evicted, std::int64_t delta);
  std::shared_ptr<const void> staleLocked(Shard& s, std::string_view key,
                                          std::chrono::steady_clock::duration* age);
  // Whether a value of these tags made at `generation` was overtaken by a drop.
  bool overtaken(const Tags& tags, std::uint64_t generation) const;

  static constexpr std::size_t kTagBuckets = 4096;

  Options opts_;
  const clock::Source& clock_;
  std::atomic<std::int64_t> maxAgeMs_;
  // Drops are numbered; each tag's bucket holds the number of the latest drop of a tag
  // hashed to it (two tags sharing a bucket only cost a value not kept), and dropAll_
  // that of the latest drop of everything. A value is kept only when its making started
  // after all of its tags' drops.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> dropAll_{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> tagDrops_;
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
  // The tags of a value (what it was made of); none: only a drop of everything drops it.
  using TagFn = std::function<Tags(const V&)>;

  Cache(Options opts, CostFn cost, TagFn tags = {})
      : core_(std::make_shared<detail::Core>(std::move(opts))),
        cost_(std::move(cost)),
        tags_(std::move(tags)) {}
  // A view for values of type V over `other`'s entries: one memory bound, freshness
  // bound and set of counts for both. Its keys must never meet the other's (give them
  // a KeyBuilder kind of their own): a key names one type of value.
  template <class U>
  Cache(const Cache<U>& other, CostFn cost, TagFn tags = {})
      : core_(other.core_), cost_(std::move(cost)), tags_(std::move(tags)) {}

  // The key's value while it is in memory and fresh (counted as a hit), else null; never
  // loads. For readers that gather their misses and load them together.
  Value Fresh(std::string_view key) const {
    return std::static_pointer_cast<const V>(core_->Fresh(key));
  }

  // The key's value: from memory while fresh, else from `load` (shared with every
  // concurrent reader of the key). The reader gives up with ctx's error when it is
  // cancelled or past its deadline; the load goes on for the others. A stale value handed
  // out after a failed load (Options::staleIfError) is noted on ctx (NoteStale).
  // `tags`: what the value is made of as the key says it (its TagFn adds what the value
  // itself says).
  Task<Result<Value>> Get(const RequestContext& ctx, std::string key, Loader load,
                          Tags tags = {}) const {
    if (auto hit = core_->Fresh(key)) co_return std::static_pointer_cast<const V>(std::move(hit));
    auto erased = [load = std::move(load), cost = cost_, fn = tags_, tags = std::move(tags)](
                      const RequestContext& c) -> Task<Result<detail::Loaded>> {
      auto v = co_await load(c);
      if (!v) co_return Fail(v.error());
      auto p = std::make_shared<const V>(std::move(*v));
      const std::size_t n = cost(*p);
      Tags all = withOwn(tags, fn, *p);
      co_return detail::Loaded{std::move(p), n, std::move(all)};
    };
    auto got = co_await core_->Load(ctx, std::move(key), std::move(erased));
    if (!got) co_return Fail(got.error());
    co_return std::static_pointer_cast<const V>(std::move(*got));
  }

  // Keeps a value made by the caller (not through a loader): `made` is Now() taken
  // before the caller read what it was made of (its age counts from then, and a drop
  // of its tags since means it is not kept). Nothing is kept while the cache is off.
  void Put(std::string key, Value value, Stamp made, Tags tags = {}) const {
    if (!value || !core_->Enabled()) return;
    const std::size_t n = cost_(*value);
    Tags all = withOwn(tags, tags_, *value);
    core_->Store(std::move(key), std::move(value), n, std::move(all), made);
  }
  // Without a stamp's generation: refused once any of its tags was ever dropped (safe for
  // callers that cannot say when their reads started).
  void Put(std::string key, Value value, std::chrono::steady_clock::time_point madeFrom) const {
    Put(std::move(key), std::move(value), Stamp{madeFrom, 0});
  }
  // The stamp to give Put for a making that starts now.
  Stamp Now() const { return core_->Now(); }

  // Drops what was made of `tags` (see detail::Core::Invalidate); the count dropped.
  std::size_t Invalidate(std::span<const Tag> tags) const { return core_->Invalidate(tags); }
  void InvalidateAll() const { core_->InvalidateAll(); }
  void SetMaxAge(std::chrono::milliseconds maxAge) const { core_->SetMaxAge(maxAge); }
  std::chrono::milliseconds MaxAge() const { return core_->MaxAge(); }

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
  // The cache's time source (what ages are read from).
  const clock::Source& Time() const { return core_->Time(); }

 private:
  template <class>
  friend class Cache;

  static Tags withOwn(const Tags& given, const TagFn& fn, const V& v) {
    Tags out = given;
    if (fn) {
      Tags own = fn(v);
      out.insert(out.end(), own.begin(), own.end());
    }
    return out;
  }

  std::shared_ptr<detail::Core> core_;
  CostFn cost_;
  TagFn tags_;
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
