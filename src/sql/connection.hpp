// One client connection driven by the client library's non-blocking calls: every
// wait for the socket is an Asio wait on the calling coroutine's executor, bounded by
// the request's deadline and cut short by its cancellation. Private to the SQL layer.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql/db.hpp"

struct st_mysql;
struct st_mysql_stmt;

namespace storefront::sql::detail {

// What one statement gave: its rows (when it returns any) and its counts.
struct Outcome {
  Rows rows;
  ExecResult exec;
  // The column names of the first result set, also when it has no rows.
  std::shared_ptr<const std::vector<std::string>> columns;
};

// What a pool asks of its connections.
struct Limits {
  // Set as the session's max_statement_time on MariaDB servers; zero: none.
  std::chrono::milliseconds StatementTimeout{0};
  size_t MaxStatements = 64;  // prepared statements kept; the least recently used goes
};

class Connection {
 public:
  // Connects (host names resolved first, without blocking) under ctx.
  static Task<Result<std::unique_ptr<Connection>>> Open(const DSN& dsn, RequestContext ctx,
                                                        Limits limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A statement with "?" parameters, prepared once per connection and reused.
  Task<Result<Outcome>> Run(RequestContext ctx, std::string_view text, const Params& params);
  // A statement without parameters on the text protocol (schema changes).
  Task<Result<Outcome>> RunText(RequestContext ctx, std::string_view text);
  Task<Result<void>> Ping(RequestContext ctx);

  // False once the connection failed, timed out or was abandoned: it must be closed.
  bool Reusable() const { return !broken_; }
  // Whether the last failure left the statement unsent (a retry elsewhere is safe).
  bool FailedBeforeSending() const { return !sent_; }
  // Cheap check of an idle connection: false when the server closed it (restart,
  // idle timeout) or sent something unasked.
  bool LooksAlive() const;
  const std::string& ServerVersion() const { return version_; }
  // The error number of the last failure (0 when none).
  unsigned LastErrorCode() const { return lastError_; }
  // Prepared statements held on the server for this connection.
  size_t CachedStatements() const { return stmts_.size(); }

  struct Waiter;

 private:
  Connection(st_mysql* m, std::shared_ptr<Waiter> w);
  template <class Start, class Cont>
  Task<Result<void>> Drive(const RequestContext& ctx, Start start, Cont cont);
  Task<Result<int>> Wait(int status, const RequestContext& ctx);
  Task<Result<void>> BoundStatements(const RequestContext& ctx);
  Task<Result<st_mysql_stmt*>> Prepared(const RequestContext& ctx, std::string_view text);
  Task<Result<Outcome>> Execute(const RequestContext& ctx, st_mysql_stmt* stmt,
                                const Params& params);
  Task<Result<void>> ReadStatementResult(const RequestContext& ctx, st_mysql_stmt* stmt,
                                         Outcome& out);
  Task<Result<void>> ReadTextResult(const RequestContext& ctx, Outcome& out);
  Error ConnectionError();
  Error StatementError(st_mysql_stmt* stmt);

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  struct Cached {
    std::string text;
    st_mysql_stmt* stmt;
  };
  // Closes the least recently used statements until `keep` are left.
  Task<void> Evict(const RequestContext& ctx, size_t keep);

  st_mysql* m_;
  std::shared_ptr<Waiter> w_;
  Limits limits_;
  std::list<Cached> lru_;  // the most recently used first
  std::unordered_map<std::string_view, std::list<Cached>::iterator, TextHash, std::equal_to<>>
      stmts_;                             // keys view the texts in lru_
  std::vector<st_mysql_stmt*> uncached_;  // to free with the connection
  std::string version_;
  unsigned lastError_ = 0;
  bool broken_ = false;
  bool sent_ = false;
};

}  // namespace storefront::sql::detail
