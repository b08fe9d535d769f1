#include "cache/cache.hpp"

#include <charconv>
#include <exception>
#include <iterator>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "core/mutex.hpp"

namespace storefront::cache {

namespace asio = boost::asio;

namespace detail {

using Clock = std::chrono::steady_clock;
using Outcome = Result<std::shared_ptr<const void>>;

struct Entry {
  std::string key;
  std::shared_ptr<const void> value;
  std::size_t cost = 0;
  Clock::time_point loadedAt;
  Tags tags;
};

using EntryIt = std::list<Entry>::iterator;

// One reader waiting for a load. Everything about it happens on its own executor: the
// load's end is posted there, so the outcome and the timer are touched by one thread.
struct Core::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : executor(ex), timer(ex) {}
  asio::any_io_executor executor;
  asio::steady_timer timer;
  std::optional<Outcome> outcome;
  std::optional<Clock::duration> staleAge;  // the outcome is a stale value this old
};

// A load in progress and the readers waiting for it. Readers own their waiter (its
// timer must not outlive the reader's event loop), the load only refers to them. Its
// waiters are read and written under its shard's lock.
struct Core::Flight {
  std::vector<std::weak_ptr<Waiter>> waiters;
};

struct Core::Shard {
  Mutex mu;
  std::list<Entry> lru SF_GUARDED_BY(mu);  // most recently used first
  // Keys point into the list's entries, whose nodes never move.
  std::unordered_map<std::string_view, EntryIt> index SF_GUARDED_BY(mu);
  // Every entry under each of its tags.
  std::unordered_multimap<Tag, EntryIt> byTag SF_GUARDED_BY(mu);
  // A flight's waiters are guarded by this lock too.
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights SF_GUARDED_BY(mu);
  std::size_t bytes SF_GUARDED_BY(mu) = 0;
};

namespace {

// Removes one entry from its shard's list, index and tag index.
void unlinkLocked(Core::Shard& s, EntryIt node, std::int64_t& delta) SF_REQUIRES(s.mu) {
  for (const Tag t : node->tags) {
    auto [b, e] = s.byTag.equal_range(t);
    for (auto it = b; it != e; ++it) {
      if (it->second == node) {
        s.byTag.erase(it);
        break;
      }
    }
  }
  delta -= static_cast<std::int64_t>(node->cost);
  s.bytes -= node->cost;
  s.index.erase(std::string_view(node->key));
  s.lru.erase(node);
}

}  // namespace

// The lock requirement is stated here, where Shard is complete, and these come before
// their callers so that every call is checked against it.
void Core::eraseLocked(Shard& s, std::string_view key, std::int64_t& delta) SF_REQUIRES(s.mu) {
  if (auto it = s.index.find(key); it != s.index.end()) unlinkLocked(s, it->second, delta);
}

void Core::insertLocked(Shard& s, std::string key, std::shared_ptr<const void> value,
                        std::size_t valueCost, Tags tags, Stamp made, std::uint64_t& evicted,
                        std::int64_t& delta) SF_REQUIRES(s.mu) {
  // The stale entry this value replaces.
  eraseLocked(s, key, delta);
  // Made from rows a change has since dropped: served to its readers, never kept. Read
  // under the shard's lock, which a drop takes after numbering itself, so a drop either
  // is seen here or finds this entry and removes it.
  if (overtaken(tags, made.generation)) return;
  // Each tag also costs a node of the shard's tag index (key, iterator, hash, link).
  const std::size_t cost = valueCost + key.size() + kEntryOverhead + tags.size() * kTagOverhead;
  // A value larger than a shard's share is served but not kept.
  if (cost > shardBudget_) return;
  while (s.bytes + cost > shardBudget_ && !s.lru.empty()) {
    unlinkLocked(s, std::prev(s.lru.end()), delta);
    ++evicted;
  }
  s.lru.push_front(Entry{std::move(key), std::move(value), cost, made.at, std::move(tags)});
  const EntryIt node = s.lru.begin();
  s.index.emplace(node->key, node);
  for (const Tag t : node->tags) s.byTag.emplace(t, node);
  s.bytes += cost;
  delta += static_cast<std::int64_t>(cost);
}

bool Core::overtaken(const Tags& tags, std::uint64_t generation) const {
  if (dropAll_.load() > generation) return true;
  for (const Tag t : tags)
    if (tagDrops_[std::hash<Tag>{}(t) % kTagBuckets].load() > generation) return true;
  return false;
}

namespace {

// Hands the outcome to a waiter still waiting, on its own thread; the reference taken
// here goes with it, so the waiter (and its timer) always ends on that thread.
void deliver(const std::weak_ptr<Core::Waiter>& weak, Outcome outcome,
             std::optional<Clock::duration> staleAge) {
  auto w = weak.lock();
  if (!w) return;
  auto ex = w->executor;
  asio::post(ex, [w = std::move(w), outcome = std::move(outcome), staleAge]() mutable {
    if (w->outcome) return;
    w->outcome = std::move(outcome);
    w->staleAge = staleAge;
    w->timer.cancel();
  });
}

}  // namespace

// The value under key while it went stale less than staleIfError ago, counted.
std::shared_ptr<const void> Core::staleLocked(Shard& s, std::string_view key, Clock::duration* age)
    SF_REQUIRES(s.mu) {
  if (opts_.staleIfError.count() <= 0) return nullptr;
  const auto it = s.index.find(key);
  if (it == s.index.end()) return nullptr;
  const Clock::duration old = clock_.Now() - it->second->loadedAt;
  if (old >= MaxAge() + opts_.staleIfError) return nullptr;
  *age = old;
  stale_.Inc(1);
  if (opts_.observer) opts_.observer->Stale();
  return it->second->value;
}

Core::Core(Options opts)
    : opts_(std::move(opts)),
      clock_(opts_.clock ? *opts_.clock : clock::Real()),
      maxAgeMs_(opts_.maxAge.count()),
      tagDrops_(std::make_unique<std::atomic<std::uint64_t>[]>(kTagBuckets)) {
  if (opts_.shards == 0) opts_.shards = 1;
  shardBudget_ = opts_.maxBytes / opts_.shards;
  shards_.reserve(opts_.shards);
  for (std::size_t i = 0; i < opts_.shards; ++i) shards_.push_back(std::make_unique<Shard>());
}

Core::~Core() = default;

Core::Shard& Core::shardOf(std::string_view key) const {
  return *shards_[std::hash<std::string_view>{}(key) % shards_.size()];
}

std::shared_ptr<const void> Core::Fresh(std::string_view key) {
  if (!Enabled()) return nullptr;
  Shard& s = shardOf(key);
  std::shared_ptr<const void> value;
  {
    const MutexLock lock(s.mu);
    auto it = s.index.find(key);
    if (it == s.index.end() || clock_.Now() - it->second->loadedAt >= MaxAge()) {
      return nullptr;
    }
    s.lru.splice(s.lru.begin(), s.lru, it->second);
    value = it->second->value;
  }
  hits_.Inc(1);
  if (opts_.observer) opts_.observer->Hit();
  return value;
}

Task<Result<std::shared_ptr<const void>>> Core::Load(const RequestContext& ctx, std::string key,
                                                     ErasedLoader load) {
  misses_.Inc(1);
  if (opts_.observer) opts_.observer->Miss();
  if (!Enabled()) {
    loads_.Inc(1);
    auto r = co_await load(ctx);
    if (!r) co_return Fail(r.error());
    co_return std::move(r->value);
  }

  const auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(ex);
  Shard& s = shardOf(key);
  std::shared_ptr<Flight> started;
  {
    const MutexLock lock(s.mu);
    // Another reader may have stored it since Fresh looked.
    if (auto it = s.index.find(key);
        it != s.index.end() && clock_.Now() - it->second->loadedAt < MaxAge()) {
      s.lru.splice(s.lru.begin(), s.lru, it->second);
      co_return it->second->value;
    }
    auto [it, inserted] = s.flights.try_emplace(key);
    if (inserted) {
      it->second = std::make_shared<Flight>();
      started = it->second;
    }
    it->second->waiters.push_back(waiter);
  }
  if (started) {
    // runLoad turns the loader's exceptions into errors; nothing else in it throws but
    // allocation, after which waiters still end at their deadlines.
    asio::co_spawn(ex, runLoad(shared_from_this(), s, key, std::move(started), std::move(load)),
                   [](std::exception_ptr) {});
  }

  // The load's end, the reader's cancellation and its deadline all end this wait.
  waiter->timer.expires_at(ctx.Deadline().value_or(Clock::time_point::max()));
  auto onCancel = ctx.OnCancel([w = std::weak_ptr<Waiter>(waiter)] {
    if (auto p = w.lock()) asio::post(p->executor, [p] { p->timer.cancel(); });
  });
  while (!waiter->outcome && !ctx.Done()) {
    (void)co_await waiter->timer.async_wait(kAsTuple);
  }
  if (waiter->outcome) {
    if (waiter->staleAge) ctx.NoteStale(*waiter->staleAge);
    co_return std::move(*waiter->outcome);
  }
  co_return Fail(ctx.Err().value_or(ErrCanceled()));
}

Task<void> Core::runLoad(std::shared_ptr<Core> self, Shard& s, std::string key,
                         std::shared_ptr<Flight> flight, ErasedLoader load) {
  self->loads_.Inc(1);
  // An event loop destroyed mid-load drops this frame: the key must not stay "loading"
  // for ever, so the flight is withdrawn then (its readers end at their deadlines).
  struct Abandon {
    Shard& s;
    const std::string& key;
    bool done = false;
    ~Abandon() {
      if (done) return;
      const MutexLock lock(s.mu);
      s.flights.erase(key);
    }
  } abandon{s, key};
  // Stamped before the read: the value can be no older than this, which keeps the
  // freshness bound a promise about the data, not about when it arrived, and a change
  // dropped while it was read keeps it out.
  const Stamp started = self->Now();
  const RequestContext ctx = RequestContext::Background().WithTimeout(self->opts_.loadTimeout);
  Result<Loaded> loaded = Fail("cache load failed");
  try {
    loaded = co_await load(ctx);
  } catch (const std::exception& e) {
    loaded = Fail(Errorf("cache load failed: {}", e.what()));
  }

  Outcome outcome = loaded ? Outcome(loaded->value) : Outcome(std::unexpected(loaded.error()));
  std::optional<Clock::duration> staleAge;
  std::vector<std::weak_ptr<Waiter>> waiters;
  std::uint64_t evicted = 0;
  std::int64_t delta = 0;
  {
    const MutexLock lock(s.mu);
    waiters = std::move(flight->waiters);
    s.flights.erase(key);
    abandon.done = true;
    if (loaded) {
      self->insertLocked(s, std::move(key), loaded->value, loaded->cost, std::move(loaded->tags),
                         started, evicted, delta);
    } else if (Clock::duration age{}; auto kept = self->staleLocked(s, key, &age)) {
      outcome = Outcome(std::move(kept));
      staleAge = age;
    } else {
      self->eraseLocked(s, key, delta);
    }
  }
  self->reportChanges(evicted, delta);
  for (const auto& w : waiters) deliver(w, outcome, staleAge);
}

void Core::reportChanges(std::uint64_t evicted, std::int64_t delta) {
  if (evicted) {
    evictions_.Inc(evicted);
    if (opts_.observer) opts_.observer->Evicted(evicted);
  }
  if (delta && opts_.observer) opts_.observer->BytesChanged(delta);
}

void Core::Store(std::string key, std::shared_ptr<const void> value, std::size_t cost, Tags tags,
                 Stamp made) {
  if (!Enabled() || !value) return;
  Shard& s = shardOf(key);
  std::uint64_t evicted = 0;
  std::int64_t delta = 0;
  {
    const MutexLock lock(s.mu);
    insertLocked(s, std::move(key), std::move(value), cost, std::move(tags), made, evicted, delta);
  }
  reportChanges(evicted, delta);
}

Stamp Core::Now() const { return Stamp{clock_.Now(), generation_.load()}; }

std::size_t Core::Invalidate(std::span<const Tag> tags) {
  if (tags.empty()) return 0;
  // Numbered first, then applied: a making stamped before this number that stores
  // after it is refused (insertLocked), one that stored before is found below.
  const std::uint64_t g = generation_.fetch_add(1) + 1;
  for (const Tag t : tags) {
    auto& bucket = tagDrops_[std::hash<Tag>{}(t) % kTagBuckets];
    std::uint64_t seen = bucket.load();
    while (seen < g && !bucket.compare_exchange_weak(seen, g)) {
    }
  }
  std::size_t dropped = 0;
  for (const auto& sp : shards_) {
    Shard& s = *sp;
    std::int64_t delta = 0;
    {
      const MutexLock lock(s.mu);
      for (const Tag t : tags) {
        for (auto it = s.byTag.find(t); it != s.byTag.end(); it = s.byTag.find(t)) {
          unlinkLocked(s, it->second, delta);
          ++dropped;
        }
      }
    }
    reportChanges(0, delta);
  }
  return dropped;
}

void Core::InvalidateAll() {
  const std::uint64_t g = generation_.fetch_add(1) + 1;
  std::uint64_t seen = dropAll_.load();
  while (seen < g && !dropAll_.compare_exchange_weak(seen, g)) {
  }
  for (const auto& sp : shards_) {
    Shard& s = *sp;
    std::int64_t delta = 0;
    {
      const MutexLock lock(s.mu);
      delta = -static_cast<std::int64_t>(s.bytes);
      s.byTag.clear();
      s.index.clear();
      s.lru.clear();
      s.bytes = 0;
    }
    reportChanges(0, delta);
  }
}

void Core::SetMaxAge(std::chrono::milliseconds maxAge) {
  if (!Enabled() || maxAge.count() <= 0) return;
  maxAgeMs_.store(maxAge.count(), std::memory_order_relaxed);
}

std::shared_ptr<const void> Core::StaleAfterError(const RequestContext& ctx, std::string_view key) {
  if (!Enabled()) return nullptr;
  Shard& s = shardOf(key);
  Clock::duration age{};
  std::shared_ptr<const void> kept;
  {
    const MutexLock lock(s.mu);
    kept = staleLocked(s, key, &age);
  }
  if (kept) ctx.NoteStale(age);
  return kept;
}

void Core::CountLoads(std::size_t n) {
  if (n == 0) return;
  misses_.Inc(n);
  loads_.Inc(n);
  if (opts_.observer)
    for (std::size_t i = 0; i < n; ++i) opts_.observer->Miss();
}

Stats Core::Read() const {
  Stats st{.hits = hits_.Value(),
           .misses = misses_.Value(),
           .loads = loads_.Value(),
           .evictions = evictions_.Value(),
           .stale = stale_.Value()};
  for (const auto& s : shards_) {
    const MutexLock lock(s->mu);
    st.bytes += s->bytes;
    st.entries += s->lru.size();
  }
  return st;
}

}  // namespace detail

KeyBuilder::KeyBuilder(std::string_view kind) {
  key_.reserve(kind.size() + 120);
  key_.append(kind);
}

namespace {

void appendInt(std::string& out, std::uint64_t v) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), v).ptr;
  out.append(digits, end);
}

}  // namespace

// Built on every page view: plain appends, no formatting machinery.
KeyBuilder& KeyBuilder::Add(std::int64_t v) {
  key_.append("|i", 2);
  if (v < 0) {
    key_.push_back('-');
    appendInt(key_, std::uint64_t(0) - static_cast<std::uint64_t>(v));
  } else {
    appendInt(key_, static_cast<std::uint64_t>(v));
  }
  return *this;
}

KeyBuilder& KeyBuilder::Add(std::string_view v) {
  key_.append("|s", 2);
  appendInt(key_, v.size());
  key_.push_back(':');
  key_.append(v);
  return *this;
}

}  // namespace storefront::cache
