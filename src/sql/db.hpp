// The SQL layer over MariaDB Connector/C's non-blocking API: a handle over
// connection pools (one per I/O thread), statements with bound "?" parameters,
// rows read by column name. Statements never block an I/O thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "core/time_source.hpp"
#include "sql/migrate.hpp"

namespace storefront::sql {

using storefront::Task;

// A bound parameter value. Text is bound as a string, never spliced into the statement.
using Param = std::variant<std::nullptr_t, std::int64_t, std::uint64_t, double, bool, std::string>;
using Params = std::vector<Param>;

// One result row; columns by name. SQL NULL and a missing column read as the zero value.
class Row {
 public:
  std::int64_t Int64(std::string_view column) const;
  std::uint64_t Uint64(std::string_view column) const;
  double Float64(std::string_view column) const;
  bool Bool(std::string_view column) const;
  std::string Text(std::string_view column) const;
  bool IsNull(std::string_view column) const;
  bool Has(std::string_view column) const;

  // Construction for the layer (and tests): column names shared by all rows of a result.
  Row(std::shared_ptr<const std::vector<std::string>> columns,
      std::vector<std::optional<std::string>> values);

 private:
  const std::optional<std::string>* Find(std::string_view column) const;
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<std::optional<std::string>> values_;
};

using Rows = std::vector<Row>;

struct ExecResult {
  std::int64_t LastInsertID = 0;  // from the same execution
  std::int64_t RowsAffected = 0;
};

// Parsed data source name: user:password@tcp(host:port)/dbname?param=value
// or user:password@unix(/path/to/socket)/dbname. Errors never show the password.
// Parameters: charset, parseTime, loc, timeout, readTimeout, writeTimeout (durations
// such as "5s", "500ms", "1m30s"), tls ("true", "false", "skip-verify").
struct DSN {
  std::string user, password;
  std::string host;  // empty with a socket
  unsigned port = 3306;
  std::string socket;
  std::string database;
  std::string charset = "utf8mb4";
  // Rounded up to whole seconds, as the client library takes them.
  std::optional<unsigned> timeoutSeconds, readTimeoutSeconds, writeTimeoutSeconds;
  bool tls = false, tlsVerify = true;
  // Accepted for compatibility with the usual DSN form: rows are read as text, so
  // dates come back as "2006-01-02 15:04:05" whatever these say.
  bool parseTime = false;
  std::string loc = "UTC";
  // The connect timeout as written (the opening of a connection is bounded by it).
  std::optional<std::chrono::milliseconds> timeout;

  // "user@tcp(host:port)/dbname" without the password, for diagnostics.
  std::string Redacted() const;
};
Result<DSN> ParseDSN(std::string_view dsn);

class Pool;
namespace detail {
class Connection;
}

// The statements of one transaction: all on the one connection DB::InTransaction holds,
// under its context. Valid only inside the body it is given to.
class Tx {
 public:
  Task<Result<ExecResult>> Exec(std::string_view text, Params params = {});
  Task<Result<Rows>> Query(std::string_view text, Params params = {});

  // For the layer: a transaction over a held connection.
  Tx(detail::Connection* conn, RequestContext ctx, std::atomic<std::uint64_t>* statements)
      : conn_(conn), ctx_(std::move(ctx)), statements_(statements) {}

 private:
  detail::Connection* conn_;
  RequestContext ctx_;
  std::atomic<std::uint64_t>* statements_;
};

// The body of a transaction; a failure it returns rolls the transaction back.
using TxBody = std::function<Task<Result<void>>(Tx&)>;

// "sql: database is closed": statements on a closed handle. Recognised with Is().
const Error& ErrClosed();
// "sql: database unavailable": the cause attached to every failure that says the
// database could not serve a statement now rather than that the statement or its data
// is wrong (server unreachable, gone or shutting down, connection cut, too many
// connections, lock wait timeout, deadlock, statement timeout). A moment later the same
// statement may well succeed: the service answers 503 with Retry-After for these.
// Recognised with Is() through wrapping; the error's own text stays the server's.
const Error& ErrUnavailable();
// "sql: statement deadline exceeded": a statement (with its wait for a connection) ran
// past the handle's statement timeout, or the server ended it for that. Recognised with
// Is() through wrapping; it is one of the ErrUnavailable() failures.
const Error& ErrStatementTimeout();

// What went wrong lately on a handle, for readiness: its transient failures (those
// with ErrUnavailable() as a cause, statement timeouts among them), counted since it
// opened, and when the last ones happened on the steady clock.
struct Trouble {
  enum class Kind : std::uint8_t {
    None,
    StatementTimeout,  // past the statement deadline, or the server's lock wait timeout
    Deadlock,          // the server chose this statement's transaction as a deadlock victim
    Overloaded,        // out of connections (the server's or the user's limit) or resources
    ConnectionFailed,  // unreachable, refused, gone, cut, shutting down
  };
  std::uint64_t Failures = 0;
  std::uint64_t Timeouts = 0;
  std::optional<std::chrono::steady_clock::time_point> LastFailure;
  Kind Last = Kind::None;  // what the last failure was
  std::optional<std::chrono::steady_clock::time_point> LastTimeout;
};
// "statement timeouts", "deadlocks", "server overloaded", "connection failures".
std::string_view ToString(Trouble::Kind kind);

// How a handle's pools behave; the defaults suit a shop's database.
struct Options {
  // Each statement's deadline, its wait for a connection included; also set as the
  // server's max_statement_time (MariaDB) so a statement stuck on a lock ends there.
  // Zero: only the request's own deadline.
  std::chrono::milliseconds StatementTimeout{3000};
  // Prepared statements kept per connection; the least recently used is closed beyond.
  size_t MaxStatementsPerConnection = 64;
  // Idle connections per thread kept however long they wait; more are closed once
  // they have been idle this long.
  size_t KeepIdle = 2;
  std::chrono::milliseconds IdleTimeout{60000};
  // The time idle connections are aged by; null: the real clocks. Must outlive the handle.
  const clock::Source* Time = nullptr;
};
// How a handle made by DB::WithFallback avoids a failing replica: after a transient
// failure (ErrUnavailable(), a deadline passed on it among them) its statements go to the
// primary for FirstBackOff; then one statement at a time probes the replica, and each
// failed probe doubles the interval up to MaxBackOff. A probe that answers ends it.
struct FallbackOptions {
  std::chrono::milliseconds FirstBackOff{1000};
  std::chrono::milliseconds MaxBackOff{30000};
  // The time back-offs are measured on; null: the real clocks. Must outlive the handle.
  const clock::Source* Time = nullptr;
};
// Where a routed handle's statements go now.
struct Fallback {
  bool ReadingFromPrimary = false;            // the replica is being avoided
  std::chrono::steady_clock::duration BackOff{};  // the current interval when avoided
  std::uint64_t ReplicaAttempts = 0;          // statements and pings sent to the replica
};

// Whether a statement failed because a table it names does not exist (error 1146).
bool IsNoSuchTable(const Error& e);

// A database handle: safe for concurrent use from every I/O thread. Each thread
// gets its own pool of connections, opened on demand and reused; a connection that
// failed, timed out or was cancelled is closed, never reused.
class DB {
 public:
  // Connects once (SELECT VERSION() and a ping) so a bad server, credentials or
  // database fail here. Blocking; start-up only.
  static Result<std::shared_ptr<DB>> Open(std::string_view dsn);
  static Result<std::shared_ptr<DB>> Open(std::string_view dsn, const Options& options);
  // A handle over two others whose statements go to `replica` while it answers and to
  // `primary` while it fails (see FallbackOptions): a statement the replica could not
  // serve runs again on the primary. Transactions go where statements go, without a
  // second try; migrations go to the primary. Ping pings the replica (within the back-off: fails at once
  // with ErrUnavailable()). It owns neither: closing it closes nothing underneath.
  static std::shared_ptr<DB> WithFallback(std::shared_ptr<DB> replica, std::shared_ptr<DB> primary,
                                          FallbackOptions options = {});
  ~DB();

  Task<Result<Rows>> Query(const RequestContext& ctx, std::string_view text,
                           Params params = {}) const;
  // The first row, or nullopt when there is none.
  Task<Result<std::optional<Row>>> QueryRow(const RequestContext& ctx, std::string_view text,
                                            Params params = {}) const;
  Task<Result<ExecResult>> Exec(const RequestContext& ctx, std::string_view text,
                                Params params = {}) const;
  // The column names of a query's result, read from its metadata, so also when it
  // returns no rows: "SELECT * FROM t LIMIT 0" gives a table's current columns. Sent on
  // the text protocol, without parameters: a prepared statement's cached metadata
  // would keep a changed table's old columns.
  Task<Result<std::vector<std::string>>> Columns(const RequestContext& ctx,
                                                 std::string_view text) const;
  Task<Result<void>> Ping(const RequestContext& ctx) const;
  // Runs body between START TRANSACTION and COMMIT on one pooled connection, so its
  // statements land together or not at all: a failing body (or COMMIT) rolls back, and
  // a connection whose ROLLBACK did not finish is closed, which rolls back on the server.
  // Gives the body's error, else COMMIT's.
  Task<Result<void>> InTransaction(const RequestContext& ctx, TxBody body) const;

  // Brings one table to the given shape (see migrate.hpp); a failed step is returned.
  // Runs on a connection of its own, closed afterwards.
  Task<Result<void>> Migrate(const RequestContext& ctx, const TableSpec& table) const;

  // The pool underneath; fails once the handle was closed.
  Result<Pool*> Underlying() const;
  // Closes every connection; later statements fail.
  Result<void> Close();
  // "mariadb" or "mysql", from the server's version text.
  std::string ServerKind() const;
  // Statements (Query, QueryRow, Exec) sent through this handle since it opened.
  std::uint64_t Statements() const;
  // Its transient failures so far (statements, pings and transactions on every thread).
  Trouble RecentTrouble() const;
  // On a handle made by WithFallback, where its statements go; nullopt on any other.
  std::optional<Fallback> FallbackState() const;

  struct Impl;

 private:
  explicit DB(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Runs a task to completion on a private event loop (start-up work before serving).
template <class T>
T RunSync(Task<T> task);

}  // namespace storefront::sql

#include "sql/run_sync.hpp"
