#include "sql/db.hpp"

#include <strings.h>

#include "sql/diagnostics.hpp"
#include "sql/internal.hpp"

namespace storefront::sql {

namespace {

// Start-up never waits forever on a peer that accepts connections but does not answer.
constexpr std::chrono::seconds kOpenCheckLimit{30};

// The connection is local to this coroutine and ends with it, so the pool starts without it.
Task<Result<std::string>> AskVersion(const DSN& dsn, const RequestContext& ctx) {
  Result<std::unique_ptr<detail::Connection>> c = co_await detail::Connection::Open(dsn, ctx);
  if (!c) co_return Fail(c.error());
  Result<detail::Outcome> version = co_await (*c)->Run(ctx, "SELECT VERSION() AS version", {});
  if (!version) co_return Fail(version.error());
  if (Result<void> ping = co_await (*c)->Ping(ctx); !ping) co_return Fail(ping.error());
  if (version->rows.empty()) co_return Fail("sql: the server reported no version");
  co_return version->rows.front().Text("version");
}

// Opening checks the server once on a private event loop: its version, then a ping.
Task<Result<std::string>> CheckServer(DSN dsn) {
  // One deadline covers connect, query and ping together: a connect that takes 12s leaves 18s for
  // the other two.
  const RequestContext ctx = RequestContext::Background().WithTimeout(kOpenCheckLimit);
  Result<std::string> version = co_await AskVersion(dsn, ctx);
  if (!version && Is(version.error(), ErrDeadlineExceeded())) {
    co_return Fail(Errorf("sql: the server did not answer within {}s", kOpenCheckLimit.count()));
  }
  co_return version;
}

using Choice = detail::Router::Choice;

// One statement's try on the replica: its outcome reported once, also when the
// coroutine is destroyed before it ends (then as a cancellation, which frees the probe).
class Attempt {
 public:
  Attempt(detail::Router& router, Choice choice) : router_(router), choice_(choice) {}
  ~Attempt() {
    if (!reported_) router_.Report(choice_, Fail(ErrCanceled()));
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  // Whether the replica failed it (so the primary may serve it).
  bool Failed(const Error* err) {
    reported_ = true;
    Result<void> outcome;
    if (err) outcome = Fail(*err);
    router_.Report(choice_, outcome);
    return err && detail::Router::Unavailable(*err);
  }

 private:
  detail::Router& router_;
  const Choice choice_;
  bool reported_ = false;
};

// What a routed statement sends to one handle; its references point into the calling
// coroutine's frame, which outlives every send.
struct SendQuery {
  const RequestContext& ctx;
  std::string_view text;
  const Params& params;
  Task<Result<Rows>> operator()(const DB& db) const { return db.Query(ctx, text, params); }
};
struct SendQueryRow {
  const RequestContext& ctx;
  std::string_view text;
  const Params& params;
  Task<Result<std::optional<Row>>> operator()(const DB& db) const {
    return db.QueryRow(ctx, text, params);
  }
};
struct SendExec {
  const RequestContext& ctx;
  std::string_view text;
  const Params& params;
  Task<Result<ExecResult>> operator()(const DB& db) const { return db.Exec(ctx, text, params); }
};
struct SendColumns {
  const RequestContext& ctx;
  std::string_view text;
  Task<Result<std::vector<std::string>>> operator()(const DB& db) const {
    return db.Columns(ctx, text);
  }
};
struct SendTransaction {
  const RequestContext& ctx;
  const TxBody& body;
  Task<Result<void>> operator()(const DB& db) const { return db.InTransaction(ctx, body); }
};

// A statement on a routed handle: on the replica unless it is avoided, again on the
// primary when the replica could not serve it and `again` allows.
template <class T, class Send>
Task<Result<T>> Routed(std::shared_ptr<detail::Router> router, Send send, bool again) {
  const Choice choice = router->Pick();
  if (choice == Choice::Primary) co_return co_await send(*router->primary);
  Attempt attempt(*router, choice);
  Result<T> out = co_await send(*router->replica);
  const bool failed = attempt.Failed(out ? nullptr : &out.error());
  if (!failed || !again) co_return out;
  co_return co_await send(*router->primary);
}

}  // namespace

namespace detail {

bool Router::Unavailable(const Error& err) {
  return Is(err, ErrUnavailable()) || Is(err, ErrDeadlineExceeded());
}

Router::Choice Router::Pick() {
  MutexLock lock(mu_);
  if (avoiding_ && (probing_ || Time().Now() < retryAt_)) return Choice::Primary;
  attempts_.fetch_add(1, std::memory_order_relaxed);
  if (!avoiding_) return Choice::Replica;
  probing_ = true;
  return Choice::Probe;
}

void Router::Report(Choice choice, const Result<void>& outcome) {
  if (choice == Choice::Primary) return;
  MutexLock lock(mu_);
  if (choice == Choice::Probe) probing_ = false;
  // A caller that went away says nothing of the replica: the next statement probes.
  if (!outcome && Is(outcome.error(), ErrCanceled())) return;
  if (outcome || !Unavailable(outcome.error())) {
    // It answered (an error of the statement's own is an answer too).
    if (choice == Choice::Probe) {
      avoiding_ = false;
      backOff_ = {};
    }
    return;
  }
  if (!avoiding_) {
    avoiding_ = true;
    backOff_ = options_.FirstBackOff;
  } else if (choice == Choice::Probe) {
    backOff_ = std::min<std::chrono::steady_clock::duration>(backOff_ * 2, options_.MaxBackOff);
  } else {
    return;  // sent before the replica was avoided: the back-off already runs
  }
  retryAt_ = Time().Now() + backOff_;
}

Fallback Router::State() const {
  MutexLock lock(mu_);
  return Fallback{.ReadingFromPrimary = avoiding_,
                  .BackOff = avoiding_ ? backOff_ : std::chrono::steady_clock::duration{},
                  .ReplicaAttempts = attempts_.load(std::memory_order_relaxed)};
}

}  // namespace detail

const Error& ErrClosed() {
  static const Error e("sql: database is closed");
  return e;
}

const Error& ErrUnavailable() {
  static const Error e("sql: database unavailable");
  return e;
}

const Error& ErrStatementTimeout() {
  // Keeps its own text; its cause makes every statement timeout a transient failure.
  static const Error e = WrapText("sql: statement deadline exceeded", ErrUnavailable());
  return e;
}

std::string_view ToString(Trouble::Kind kind) {
  switch (kind) {
    case Trouble::Kind::StatementTimeout:
      return "statement timeouts";
    case Trouble::Kind::Deadlock:
      return "deadlocks";
    case Trouble::Kind::Overloaded:
      return "server overloaded";
    case Trouble::Kind::ConnectionFailed:
      return "connection failures";
    case Trouble::Kind::None:
      break;
  }
  return "none";
}

// The space and bracket after the number keep longer codes such as 11461 from matching. Only the
// start is compared, so a message with text put in front gives false.
bool IsNoSuchTable(const Error& e) {
  // The server's own errors read "Error <code> (<state>): <text>" (see SQLError).
  return e.Message().starts_with("Error 1146 (");
}

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DB::~DB() {
  if (impl_ && impl_->pool) impl_->pool->Close();
}

Result<std::shared_ptr<DB>> DB::Open(std::string_view dsnText) { return Open(dsnText, Options{}); }

Result<std::shared_ptr<DB>> DB::Open(std::string_view dsnText, const Options& options) {
  Result<DSN> dsn = ParseDSN(dsnText);
  if (!dsn) {
    Diagnose(fmt::format("sql: open failed: {}", dsn.error().Message()));
    return Fail(dsn.error());
  }
  // Passes a copy: the DSN is still needed for the failure message and is moved into the pool
  // last.
  Result<std::string> version = RunSync(CheckServer(*dsn));
  if (!version) {
    Diagnose(fmt::format("sql: open {} failed: {}", dsn->Redacted(), version.error().Message()));
    return Fail(version.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->pool = std::make_shared<Pool::Impl>(std::move(*dsn), options);
  impl->version = std::move(*version);
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<DB>(new DB(std::move(impl)));
}

std::shared_ptr<DB> DB::WithFallback(std::shared_ptr<DB> replica, std::shared_ptr<DB> primary,
                                     FallbackOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->version = replica->impl_->version;
  impl->router =
      std::make_shared<detail::Router>(std::move(replica), std::move(primary), options);
  return std::shared_ptr<DB>(new DB(std::move(impl)));
}

std::optional<Fallback> DB::FallbackState() const {
  if (!impl_->router) return std::nullopt;
  return impl_->router->State();
}

Task<Result<Rows>> DB::Query(const RequestContext& ctx, std::string_view text,
                             Params params) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  if (impl_->router) {
    const SendQuery send{ctx, text, params};
    co_return co_await Routed<Rows>(impl_->router, send, true);
  }
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->Run(ctx, text, params);
  if (!out) co_return Fail(out.error());
  co_return std::move(out->rows);
}

Task<Result<std::optional<Row>>> DB::QueryRow(const RequestContext& ctx, std::string_view text,
                                              Params params) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  if (impl_->router) {
    const SendQueryRow send{ctx, text, params};
    co_return co_await Routed<std::optional<Row>>(impl_->router, send, true);
  }
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->Run(ctx, text, params);
  if (!out) co_return Fail(out.error());
  if (out->rows.empty()) co_return std::optional<Row>();
  co_return std::optional<Row>(std::move(out->rows.front()));
}

Task<Result<ExecResult>> DB::Exec(const RequestContext& ctx, std::string_view text,
                                  Params params) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  if (impl_->router) {
    const SendExec send{ctx, text, params};
    co_return co_await Routed<ExecResult>(impl_->router, send, true);
  }
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->Run(ctx, text, params);
  if (!out) co_return Fail(out.error());
  co_return out->exec;
}

Task<Result<std::vector<std::string>>> DB::Columns(const RequestContext& ctx,
                                                   std::string_view text) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  if (impl_->router) {
    const SendColumns send{ctx, text};
    co_return co_await Routed<std::vector<std::string>>(impl_->router, send, true);
  }
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->RunText(ctx, text);
  if (!out) co_return Fail(out.error());
  if (!out->columns) co_return std::vector<std::string>();
  co_return *out->columns;
}

Task<Result<void>> DB::Ping(const RequestContext& ctx) const {
  if (impl_->router) {
    const std::shared_ptr<detail::Router> router = impl_->router;
    const Choice choice = router->Pick();
    if (choice == Choice::Primary) {
      co_return Fail(WrapText("sql: the replica is avoided for now", ErrUnavailable()));
    }
    Attempt attempt(*router, choice);
    Result<void> out = co_await router->replica->Ping(ctx);
    attempt.Failed(out ? nullptr : &out.error());
    co_return out;
  }
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  co_return co_await pool->Ping(ctx);
}

Task<Result<void>> DB::InTransaction(const RequestContext& ctx, TxBody body) const {
  if (impl_->router) {
    // The body may have run in part: it is not run a second time.
    const SendTransaction send{ctx, body};
    co_return co_await Routed<void>(impl_->router, send, false);
  }
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  co_return co_await pool->Transaction(ctx, std::move(body), &impl_->statements);
}

Result<Pool*> DB::Underlying() const {
  if (impl_->router) return impl_->router->replica->Underlying();
  if (impl_->pool->closed.load(std::memory_order_acquire)) return Fail(ErrClosed());
  return &impl_->pool->facade;
}

Result<void> DB::Close() {
  if (impl_->router) return {};
  impl_->pool->Close();
  return {};
}

std::uint64_t DB::Statements() const { return impl_->statements.load(std::memory_order_relaxed); }

Trouble DB::RecentTrouble() const {
  if (impl_->router) return impl_->router->replica->RecentTrouble();
  return impl_->pool->trouble.Read();
}

std::string DB::ServerKind() const {
  const std::string& v = impl_->version;
  // Adding 7 to i, not subtracting it from the size, avoids unsigned wraparound on short text.
  // "10.6.12-MariaDB" has 15 characters and matches at i = 8, the last position tried.
  for (size_t i = 0; i + 7 <= v.size(); ++i) {
    if (strncasecmp(v.data() + i, "mariadb", 7) == 0) return "mariadb";
  }
  return "mysql";
}

}  // namespace storefront::sql
