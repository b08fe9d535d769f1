#include "sql/db.hpp"

#include <strings.h>

#include "sql/diagnostics.hpp"
#include "sql/internal.hpp"

namespace storefront::sql {

namespace {

// Start-up never waits forever on a peer that accepts connections but does not answer.
constexpr std::chrono::seconds kOpenCheckLimit{30};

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
  const RequestContext ctx = RequestContext::Background().WithTimeout(kOpenCheckLimit);
  Result<std::string> version = co_await AskVersion(dsn, ctx);
  if (!version && Is(version.error(), ErrDeadlineExceeded())) {
    co_return Fail(Errorf("sql: the server did not answer within {}s", kOpenCheckLimit.count()));
  }
  co_return version;
}

}  // namespace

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

bool IsNoSuchTable(const Error& e) {
  // The server's own errors read "Error <code> (<state>): <text>" (see SQLError).
  return e.Message().starts_with("Error 1146 (");
}

DB::DB(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DB::~DB() {
  if (impl_) impl_->pool->Close();
}

Result<std::shared_ptr<DB>> DB::Open(std::string_view dsnText) { return Open(dsnText, Options{}); }

Result<std::shared_ptr<DB>> DB::Open(std::string_view dsnText, const Options& options) {
  Result<DSN> dsn = ParseDSN(dsnText);
  if (!dsn) {
    Diagnose(fmt::format("sql: open failed: {}", dsn.error().Message()));
    return Fail(dsn.error());
  }
  Result<std::string> version = RunSync(CheckServer(*dsn));
  if (!version) {
    Diagnose(fmt::format("sql: open {} failed: {}", dsn->Redacted(), version.error().Message()));
    return Fail(version.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->pool = std::make_shared<Pool::Impl>(std::move(*dsn), options);
  impl->version = std::move(*version);
  return std::shared_ptr<DB>(new DB(std::move(impl)));
}

Task<Result<Rows>> DB::Query(const RequestContext& ctx, std::string_view text,
                             Params params) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->Run(ctx, text, params);
  if (!out) co_return Fail(out.error());
  co_return std::move(out->rows);
}

Task<Result<std::optional<Row>>> DB::QueryRow(const RequestContext& ctx, std::string_view text,
                                              Params params) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->Run(ctx, text, params);
  if (!out) co_return Fail(out.error());
  if (out->rows.empty()) co_return std::optional<Row>();
  co_return std::optional<Row>(std::move(out->rows.front()));
}

Task<Result<ExecResult>> DB::Exec(const RequestContext& ctx, std::string_view text,
                                  Params params) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->Run(ctx, text, params);
  if (!out) co_return Fail(out.error());
  co_return out->exec;
}

Task<Result<std::vector<std::string>>> DB::Columns(const RequestContext& ctx,
                                                   std::string_view text) const {
  impl_->statements.fetch_add(1, std::memory_order_relaxed);
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  Result<detail::Outcome> out = co_await pool->RunText(ctx, text);
  if (!out) co_return Fail(out.error());
  if (!out->columns) co_return std::vector<std::string>();
  co_return *out->columns;
}

Task<Result<void>> DB::Ping(const RequestContext& ctx) const {
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  co_return co_await pool->Ping(ctx);
}

Task<Result<void>> DB::InTransaction(const RequestContext& ctx, TxBody body) const {
  const std::shared_ptr<Pool::Impl> pool = impl_->pool;
  co_return co_await pool->Transaction(ctx, std::move(body), &impl_->statements);
}

Result<Pool*> DB::Underlying() const {
  if (impl_->pool->closed.load(std::memory_order_acquire)) return Fail(ErrClosed());
  return &impl_->pool->facade;
}

Result<void> DB::Close() {
  impl_->pool->Close();
  return {};
}

std::uint64_t DB::Statements() const { return impl_->statements.load(std::memory_order_relaxed); }

Trouble DB::RecentTrouble() const { return impl_->pool->trouble.Read(); }

std::string DB::ServerKind() const {
  const std::string& v = impl_->version;
  for (size_t i = 0; i + 7 <= v.size(); ++i) {
    if (strncasecmp(v.data() + i, "mariadb", 7) == 0) return "mariadb";
  }
  return "mysql";
}

}  // namespace storefront::sql
