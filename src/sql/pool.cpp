// Connection pools, one per I/O thread. Each io_context holds its own pools in an
// Asio service, so a pool lives exactly as long as its event loop: the statement path
// needs no lock, and a private event loop (start-up work) takes its connections with it.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "metrics/families.hpp"
#include "sql/diagnostics.hpp"
#include "sql/internal.hpp"

namespace storefront::sql {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace detail {

// Idle connections kept per thread and database.
constexpr size_t kMaxIdle = 64;
constexpr int kMaxOpen = Pool::kMaxOpenPerThread;
// How long a rollback may take before its connection is closed instead.
constexpr std::chrono::seconds kRollbackLimit{2};

// Bumped whenever a thread pool goes away, so per-thread lookups never use a stale one.
std::atomic<std::uint64_t> poolGeneration{0};

class LocalPool;

namespace {

// The server's or client library's error number in err's chain ("Error 1205 (HY000): ..."),
// else 0.
unsigned ErrorNumber(const Error& err) {
  for (std::optional<Error> e = err; e; e = e->Cause()) {
    std::string_view m = e->Message();
    if (!m.starts_with("Error ")) continue;
    m.remove_prefix(6);
    unsigned code = 0;
    size_t digits = 0;
    while (digits < m.size() && digits < 5 && m[digits] >= '0' && m[digits] <= '9') {
      code = code * 10 + static_cast<unsigned>(m[digits++] - '0');
    }
    if (digits > 0 && m.substr(digits).starts_with(" (")) return code;
  }
  return 0;
}

Trouble::Kind KindOf(const Error& err) {
  if (Is(err, ErrStatementTimeout())) return Trouble::Kind::StatementTimeout;
  switch (ErrorNumber(err)) {
    case 1205:  // lock wait timeout
    case 1969:  // max_statement_time
    case 3024:  // max_execution_time
      return Trouble::Kind::StatementTimeout;
    case 1213:
      return Trouble::Kind::Deadlock;
    case 1040:  // too many connections
    case 1041:  // out of memory
    case 1135:  // no thread
    case 1203:  // the server's connection limit per user
    case 1226:  // the account's own limits
    case 1637:  // too many transactions
      return Trouble::Kind::Overloaded;
    default:
      return Trouble::Kind::ConnectionFailed;
  }
}

std::int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

std::optional<Clock::time_point> AtTicks(std::int64_t ticks) {
  if (ticks == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(ticks));
}

}  // namespace

void TroubleLog::Note(const Error& err) {
  if (!Is(err, ErrUnavailable())) return;
  const Trouble::Kind kind = KindOf(err);
  const std::int64_t now = Ticks(Clock::now());
  failures_.fetch_add(1, std::memory_order_relaxed);
  lastFailure_.store(now, std::memory_order_relaxed);
  last_.store(static_cast<std::uint8_t>(kind), std::memory_order_relaxed);
  if (kind == Trouble::Kind::StatementTimeout) {
    timeouts_.fetch_add(1, std::memory_order_relaxed);
    lastTimeout_.store(now, std::memory_order_relaxed);
  }
}

Trouble TroubleLog::Read() const {
  return Trouble{.Failures = failures_.load(std::memory_order_relaxed),
                 .Timeouts = timeouts_.load(std::memory_order_relaxed),
                 .LastFailure = AtTicks(lastFailure_.load(std::memory_order_relaxed)),
                 .Last = static_cast<Trouble::Kind>(last_.load(std::memory_order_relaxed)),
                 .LastTimeout = AtTicks(lastTimeout_.load(std::memory_order_relaxed))};
}

// A connection checked out for one statement; returned (or closed) when it goes.
class Lease {
 public:
  Lease(LocalPool* pool, std::unique_ptr<Connection> c, bool reused)
      : pool_(pool), conn_(std::move(c)), reused_(reused) {}
  Lease(Lease&& o) noexcept
      : pool_(o.pool_), conn_(std::move(o.conn_)), reused_(o.reused_), keep_(o.keep_) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  bool Reused() const { return reused_; }
  // The statement ended cleanly: the connection may serve the next one.
  void Keep() { keep_ = conn_ && conn_->Reusable(); }

 private:
  LocalPool* pool_;
  std::unique_ptr<Connection> conn_;
  bool reused_;
  bool keep_ = false;
};

class LocalPool {
 public:
  LocalPool(std::shared_ptr<Pool::Impl> shared, asio::execution_context& context,
            const asio::any_io_executor& ex)
      : shared_(std::move(shared)) {
    const MutexLock lock(shared_->registryMutex);
    shared_->registry.push_back({this, &context, ex});
  }

  ~LocalPool() {
    CloseIdle();
    {
      const MutexLock lock(shared_->registryMutex);
      std::erase_if(shared_->registry, [this](const auto& r) { return r.pool == this; });
    }
    poolGeneration.fetch_add(1, std::memory_order_release);
  }

  Task<Result<Lease>> Acquire(const RequestContext& ctx) {
    if (Closed()) co_return Fail(ErrClosed());
    PruneIdle();
    while (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back().conn);
      idle_.pop_back();
      shared_->idle.fetch_sub(1, std::memory_order_relaxed);
      metrics::SQLConnectionsIdle(-1);
      // A server restart or idle timeout closed it: drop it and try the next.
      if (c->LooksAlive()) {
        ++leased_;
        co_return Lease(this, std::move(c), true);
      }
      Discard(std::move(c));
    }
    if (leased_ < kMaxOpen) {
      ++leased_;  // an opening in progress holds a slot and keeps this pool alive
    } else {
      // Every slot is busy: wait for one to be handed over, with its connection when
      // that is still good.
      const asio::any_io_executor ex = co_await asio::this_coro::executor;
      auto w = std::make_shared<Waiter>(ex);
      const metrics::SQLPoolWait waiting;
      w->timer.expires_at(ctx.Deadline().value_or(Clock::time_point::max()));
      waiters_.push_back(w);
      const CancelRegistration reg = ctx.OnCancel([w] { w->timer.cancel(); });
      while (!w->woken) {
        (void)co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (w->woken) break;
        if (ctx.Done() || Closed()) {
          std::erase(waiters_, w);
          if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);
          co_return Fail(ErrClosed());
        }
      }
      if (!w->slot) co_return Fail(ErrClosed());  // woken by a closing pool
      if (w->conn) co_return Lease(this, std::move(w->conn), true);
    }
    const Limits limits{shared_->options.StatementTimeout,
                        shared_->options.MaxStatementsPerConnection};
    Result<std::unique_ptr<Connection>> c = co_await Connection::Open(shared_->dsn, ctx, limits);
    if (!c) {
      Release(nullptr, false);
      co_return Fail(c.error());
    }
    shared_->open.fetch_add(1, std::memory_order_relaxed);
    metrics::SQLConnectionsOpen(1);
    co_return Lease(this, std::move(*c), false);
  }

  // A slot comes back, with its connection unless the opening failed.
  void Release(std::unique_ptr<Connection> c, bool keep) {
    const bool pooling = !shut_ && !Closed();
    if (c && (!keep || !pooling)) {
      Discard(std::move(c));
    }
    if (!waiters_.empty() && pooling) {
      // The slot passes to the first in line; leased_ keeps counting it.
      std::shared_ptr<Waiter> w = std::move(waiters_.front());
      waiters_.pop_front();
      w->conn = std::move(c);
      w->slot = true;
      Wake(*w);
      return;
    }
    --leased_;
    if (!pooling) {
      WakeAll();
      return;
    }
    if (!c) return;
    if (idle_.size() >= kMaxIdle) {
      Discard(std::move(c));
      return;
    }
    idle_.push_back({std::move(c), idleClock().Now()});
    shared_->idle.fetch_add(1, std::memory_order_relaxed);
    metrics::SQLConnectionsIdle(1);
    PruneIdle();
  }

  const clock::Source& idleClock() const {
    const auto* t = shared_->options.Time;
    return t ? *t : clock::Real();
  }

  // Beyond the few kept for the next burst, connections idle longer than the idle time
  // are closed (at the pool's next use): the oldest returned sit first in line.
  void PruneIdle() {
    const auto& o = shared_->options;
    if (idle_.size() <= o.KeepIdle) return;
    const auto cutoff = idleClock().Now() - o.IdleTimeout;
    size_t n = 0;
    while (idle_.size() - n > o.KeepIdle && idle_[n].since < cutoff) ++n;
    if (n == 0) return;
    for (size_t i = 0; i < n; ++i) Discard(std::move(idle_[i].conn));
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(n));
    shared_->idle.fetch_sub(static_cast<std::int64_t>(n), std::memory_order_relaxed);
    metrics::SQLConnectionsIdle(-static_cast<std::int64_t>(n));
  }

  void CloseIdle() {
    shared_->idle.fetch_sub(static_cast<std::int64_t>(idle_.size()), std::memory_order_relaxed);
    metrics::SQLConnectionsIdle(-static_cast<std::int64_t>(idle_.size()));
    while (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back().conn);
      idle_.pop_back();
      Discard(std::move(c));
    }
  }

  // The event loop is going away: nothing is pooled any more.
  void Shutdown() {
    shut_ = true;
    CloseIdle();
    WakeAll();
  }

  int Leased() const { return leased_; }

  // The handle was closed or the loop stops: everyone in line gets the closed error.
  void WakeAll() {
    std::deque<std::shared_ptr<Waiter>> line = std::move(waiters_);
    waiters_.clear();
    for (const std::shared_ptr<Waiter>& w : line) Wake(*w);
  }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool woken = false;
    bool slot = false;                 // a slot was handed over
    std::unique_ptr<Connection> conn;  // and its connection, when still good
  };

  bool Closed() const { return shared_->closed.load(std::memory_order_acquire); }

  static void Wake(Waiter& w) {
    w.woken = true;
    w.timer.cancel();
  }

  void Discard(std::unique_ptr<Connection> c) {
    c.reset();
    shared_->open.fetch_sub(1, std::memory_order_relaxed);
    metrics::SQLConnectionsOpen(-1);
  }

  std::shared_ptr<Pool::Impl> shared_;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point since;  // when it came back
  };
  std::vector<Idle> idle_;                       // the most recently used last
  std::deque<std::shared_ptr<Waiter>> waiters_;  // statements waiting for a slot
  int leased_ = 0;  // slots in use: connections checked out or being opened
  bool shut_ = false;
};

Lease::~Lease() {
  if (conn_) pool_->Release(std::move(conn_), keep_);
}

// The pools of one execution context, one per database handle.
class PoolService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit PoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {
    // Register the reactor first, so it outlives this service's shutdown, when the
    // pooled connections give their sockets back to it.
    asio::use_service<asio::detail::reactor>(ctx);
  }

  ~PoolService() override { pools_.clear(); }

  LocalPool& For(const std::shared_ptr<Pool::Impl>& shared, const asio::any_io_executor& ex) {
    auto it = pools_.find(shared.get());
    if (it == pools_.end()) {
      it = pools_.emplace(shared.get(), std::make_unique<LocalPool>(shared, context(), ex)).first;
    }
    return *it->second;
  }

  // After the handle was closed: close the idle connections, and forget the pool when
  // nothing is checked out.
  void Forget(const Pool::Impl* shared) {
    auto it = pools_.find(shared);
    if (it == pools_.end()) return;
    it->second->CloseIdle();
    it->second->WakeAll();
    if (it->second->Leased() == 0) pools_.erase(it);
  }

 private:
  void shutdown() override {
    for (auto& [key, pool] : pools_) pool->Shutdown();
  }

  std::unordered_map<const Pool::Impl*, std::unique_ptr<LocalPool>> pools_;
};

asio::execution_context::id PoolService::id;

}  // namespace detail

detail::LocalPool& Pool::Impl::Local(asio::execution_context& ctx,
                                     const asio::any_io_executor& ex) {
  // A few recent lookups per thread. Plain data on purpose: it stays usable while the
  // thread's other objects are destroyed at exit.
  struct Entry {
    const asio::execution_context* context;
    const Pool::Impl* shared;
    detail::LocalPool* pool;
  };
  constexpr unsigned kEntries = 8;
  thread_local Entry cache[kEntries];
  thread_local unsigned used = 0, next = 0;
  thread_local std::uint64_t generation = ~std::uint64_t{0};
  const std::uint64_t now = detail::poolGeneration.load(std::memory_order_acquire);
  if (generation != now) {
    used = next = 0;
    generation = now;
  }
  for (unsigned i = 0; i < used; ++i) {
    if (cache[i].context == &ctx && cache[i].shared == this) return *cache[i].pool;
  }
  detail::LocalPool& pool = asio::use_service<detail::PoolService>(ctx).For(shared_from_this(), ex);
  cache[next] = {&ctx, this, &pool};
  next = (next + 1) % kEntries;
  used = std::max(used, next == 0 ? kEntries : next);
  return pool;
}

namespace {

std::string Elapsed(Clock::duration d) {
  const double ms = std::chrono::duration<double, std::milli>(d).count();
  if (ms >= 1000) return fmt::format("{:.3f}s", ms / 1000);
  return fmt::format("{:.3f}ms", ms);
}

}  // namespace

Task<Result<detail::Outcome>> Pool::Impl::Run(RequestContext ctx, std::string_view text,
                                              const Params& params) {
  co_return co_await Execute(std::move(ctx), text, &params);
}

Task<Result<detail::Outcome>> Pool::Impl::RunText(RequestContext ctx, std::string_view text) {
  co_return co_await Execute(std::move(ctx), text, nullptr);
}

namespace {

// The server ends a statement at the deadline; the client waits a little longer, so the
// server's clean error (connection kept) comes first, and cuts the connection after.
constexpr auto kClientGrace = std::chrono::milliseconds(250);

// Server error 1969: the statement ran past max_statement_time.
bool ServerTimedOut(const Error& e) { return e.Message().starts_with("Error 1969 ("); }

}  // namespace

Task<Result<detail::Outcome>> Pool::Impl::Execute(RequestContext request, std::string_view text,
                                                  const Params* params) {
  const auto started = Clock::now();
  const auto limit = options.StatementTimeout;
  const RequestContext ctx =
      limit.count() > 0 ? request.WithTimeout(limit + kClientGrace) : request;
  Result<detail::Outcome> out = Fail(ErrClosed());
  if (!closed.load(std::memory_order_acquire)) {
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    detail::LocalPool& local = Local(asio::query(ex, asio::execution::context), ex);
    for (int attempt = 0;; ++attempt) {
      Result<detail::Lease> lease = co_await local.Acquire(ctx);
      if (!lease) {
        out = Fail(lease.error());
        break;
      }
      // Not a conditional expression: g++ 12 mishandles co_await in one.
      if (params) {
        out = co_await (*lease)->Run(ctx, text, *params);
      } else {
        out = co_await (*lease)->RunText(ctx, text);
      }
      // Kept unless it failed at the connection level: a server error (bad statement,
      // duplicate key) leaves a connection usable.
      lease->Keep();
      if (out) break;
      // A pooled connection that turned out dead before the statement left: once more
      // on a fresh one.
      const bool retry = attempt == 0 && lease->Reused() && !(*lease)->Reusable() &&
                         (*lease)->FailedBeforeSending() && !ctx.Done();
      if (!retry) break;
    }
  }
  const auto elapsed = Clock::now() - started;
  if (!out && limit.count() > 0 && !request.Done() &&
      (Is(out.error(), ErrDeadlineExceeded()) || ServerTimedOut(out.error()))) {
    out =
        Fail(WrapText(fmt::format("{} after {}", ErrStatementTimeout().Message(), Elapsed(elapsed)),
                      ErrStatementTimeout()));
  }
  metrics::SQLStatement(elapsed, !out);
  if (!out) {
    trouble.Note(out.error());
    Diagnose(fmt::format("sql: statement failed after {}: {}: {}", Elapsed(elapsed),
                         out.error().Message(), text));
  } else if (elapsed > kSlowStatement) {
    Diagnose(fmt::format("sql: slow statement ({}, {} rows): {}", Elapsed(elapsed),
                         out->rows.size(), text));
  }
  co_return out;
}

Task<Result<void>> Pool::Impl::Ping(RequestContext ctx) {
  const auto started = Clock::now();
  Result<void> out = Fail(ErrClosed());
  if (!closed.load(std::memory_order_acquire)) {
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    detail::LocalPool& local = Local(asio::query(ex, asio::execution::context), ex);
    for (int attempt = 0;; ++attempt) {
      Result<detail::Lease> lease = co_await local.Acquire(ctx);
      if (!lease) {
        out = Fail(lease.error());
        break;
      }
      out = co_await (*lease)->Ping(ctx);
      lease->Keep();
      if (out) break;
      // Pinging twice is harmless: a dead pooled connection gets one successor.
      if (attempt > 0 || !lease->Reused() || (*lease)->Reusable() || ctx.Done()) break;
    }
  }
  if (!out) {
    trouble.Note(out.error());
    Diagnose(fmt::format("sql: ping {} failed after {}: {}", redacted,
                         Elapsed(Clock::now() - started), out.error().Message()));
  }
  co_return out;
}

namespace {

// One statement of a transaction, reported like any other.
Task<Result<detail::Outcome>> RunInTx(detail::Connection* conn, const RequestContext& ctx,
                                      std::string_view text, const Params& params) {
  const auto started = Clock::now();
  Result<detail::Outcome> out = co_await conn->Run(ctx, text, params);
  const auto elapsed = Clock::now() - started;
  if (!out) {
    Diagnose(fmt::format("sql: statement failed after {}: {}: {}", Elapsed(elapsed),
                         out.error().Message(), text));
  } else if (elapsed > kSlowStatement) {
    Diagnose(fmt::format("sql: slow statement ({}, {} rows): {}", Elapsed(elapsed),
                         out->rows.size(), text));
  }
  co_return out;
}

}  // namespace

Task<Result<ExecResult>> Tx::Exec(std::string_view text, Params params) {
  statements_->fetch_add(1, std::memory_order_relaxed);
  Result<detail::Outcome> out = co_await RunInTx(conn_, ctx_, text, params);
  if (!out) co_return Fail(out.error());
  co_return out->exec;
}

Task<Result<Rows>> Tx::Query(std::string_view text, Params params) {
  statements_->fetch_add(1, std::memory_order_relaxed);
  Result<detail::Outcome> out = co_await RunInTx(conn_, ctx_, text, params);
  if (!out) co_return Fail(out.error());
  co_return std::move(out->rows);
}

Task<Result<void>> Pool::Impl::Transaction(RequestContext ctx, TxBody body,
                                           std::atomic<std::uint64_t>* statements) {
  if (closed.load(std::memory_order_acquire)) co_return Fail(ErrClosed());
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  detail::LocalPool& local = Local(asio::query(ex, asio::execution::context), ex);
  Result<detail::Lease> lease = co_await local.Acquire(ctx);
  if (!lease) {
    trouble.Note(lease.error());
    co_return Fail(lease.error());
  }
  detail::Connection* conn = &**lease;
  statements->fetch_add(1, std::memory_order_relaxed);
  if (auto begun = co_await RunInTx(conn, ctx, "START TRANSACTION", {}); !begun) {
    lease->Keep();  // nothing was started; a broken connection is still closed
    trouble.Note(begun.error());
    co_return Fail(begun.error());
  }
  Tx tx(conn, ctx, statements);
  Result<void> done = co_await body(tx);
  if (done) {
    statements->fetch_add(1, std::memory_order_relaxed);
    auto committed = co_await RunInTx(conn, ctx, "COMMIT", {});
    if (committed) {
      lease->Keep();
      co_return Result<void>{};
    }
    done = Fail(committed.error());
  }
  // The rollback runs even when the context ended: a connection given back mid-transaction
  // would carry it into the next statement. Without it the connection is closed instead.
  statements->fetch_add(1, std::memory_order_relaxed);
  const RequestContext rollbackCtx =
      RequestContext::Background().WithTimeout(detail::kRollbackLimit);
  if (auto rolled = co_await RunInTx(conn, rollbackCtx, "ROLLBACK", {}); rolled) lease->Keep();
  trouble.Note(done.error());
  co_return done;
}

void Pool::Impl::Close() {
  closed.store(true, std::memory_order_release);
  const MutexLock lock(registryMutex);
  for (const Registered& r : registry) {
    // Each pool belongs to its own event loop: close its idle connections there.
    asio::post(r.executor, [self = shared_from_this(), context = r.context] {
      if (asio::has_service<detail::PoolService>(*context)) {
        asio::use_service<detail::PoolService>(*context).Forget(self.get());
      }
    });
  }
}

Task<Result<void>> Pool::Ping(const RequestContext& ctx) const {
  RequestContext c = ctx;
  co_return co_await impl_.Ping(std::move(c));
}

Pool::Stats Pool::GetStats() const {
  return Stats{impl_.open.load(std::memory_order_relaxed),
               impl_.idle.load(std::memory_order_relaxed)};
}

}  // namespace storefront::sql
