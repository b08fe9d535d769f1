#include "sql/connection.hpp"

#include <errmsg.h>
#include <fcntl.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace storefront::sql::detail {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The stack the client library runs its non-blocking calls on (TLS handshakes need room).
constexpr size_t kAsyncStackSize = 256 * 1024;
// Smallest result buffer per column: numbers, dates and short texts fit without a refetch.
constexpr unsigned long kMinColumnBuffer = 64;

// The socket wait of one connection. Shared with the timer and cancellation callbacks,
// so a late completion never touches a closed connection.
struct Connection::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : sd(ex), timer(ex) {}
  // Watches a duplicate of the library's socket, ours to close: the library closes its
  // own descriptor on a failed connect, and that number may already be another
  // thread's socket by the time the connection is dropped.
  asio::posix::stream_descriptor sd;
  asio::steady_timer timer;
  int fd = -1;                   // the library's descriptor that sd duplicates
  std::uint64_t generation = 0;  // of the current wait; older timer completions are stale
  bool timerFired = false;
  bool cancelled = false;
};

namespace {

bool IsClientError(unsigned code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code < 6000);
}

// Server errors after which the session is gone or unusable.
bool EndsSession(unsigned code) {
  return IsClientError(code) || code == ER_SERVER_SHUTDOWN || code == ER_CONNECTION_KILLED ||
         (code >= ER_NET_PACKET_TOO_LARGE && code <= ER_NET_WRITE_INTERRUPTED) || code == 4031;
}

// Failures that say the server could not serve the statement now, not that the statement
// or its data is wrong: the server unreachable, gone or shutting down, the connection cut,
// out of connections or threads, a lock wait or deadlock, a statement past its time.
bool IsTransientCode(unsigned code) {
  switch (code) {
    case CR_SOCKET_CREATE_ERROR:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_TCP_CONNECTION:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
    case ER_CON_COUNT_ERROR:            // 1040 too many connections
    case ER_OUT_OF_RESOURCES:           // 1041
    case ER_SERVER_SHUTDOWN:            // 1053
    case ER_CANT_CREATE_THREAD:         // 1135
    case ER_ABORTING_CONNECTION:        // 1152
    case ER_NET_READ_ERROR_FROM_PIPE:   // 1154
    case ER_NET_READ_ERROR:             // 1158
    case ER_NET_READ_INTERRUPTED:       // 1159
    case ER_NET_ERROR_ON_WRITE:         // 1160
    case ER_NET_WRITE_INTERRUPTED:      // 1161
    case ER_NEW_ABORTING_CONNECTION:    // 1184
    case ER_TOO_MANY_USER_CONNECTIONS:  // 1203 the server's max_user_connections
    case ER_USER_LIMIT_REACHED:         // 1226 the account's own limits
    case ER_LOCK_WAIT_TIMEOUT:          // 1205
    case ER_LOCK_DEADLOCK:              // 1213
    case ER_QUERY_INTERRUPTED:          // 1317 (KILL QUERY, shutdown)
    case ER_TOO_MANY_CONCURRENT_TRXS:   // 1637
    case ER_CONNECTION_KILLED:          // 1927
    case ER_STATEMENT_TIMEOUT:          // 1969 max_statement_time
    case 3024:                          // MySQL's max_execution_time
    case 4031:                          // disconnected by the server for inactivity
      return true;
    default:
      return false;
  }
}

Error SQLError(unsigned code, const char* state, const char* message) {
  std::string text = fmt::format("Error {} ({}): {}", code, state && *state ? state : "HY000",
                                 message && *message ? message : "unknown error");
  if (IsTransientCode(code)) return WrapText(std::move(text), ErrUnavailable());
  return Error(std::move(text));
}

// A failure of the connection's socket or its opening: the network, not the statement.
Error Unavailable(std::string text) { return WrapText(std::move(text), ErrUnavailable()); }

// mysql_library_init must not run in several threads at once; call_once makes other first openers
// wait for it.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool IsAddress(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

void SetOptions(MYSQL* m, const DSN& dsn) {
  size_t stack = kAsyncStackSize;
  // The start/continue calls need this option on the handle, set before connecting.
  mysql_options(m, MYSQL_OPT_NONBLOCK, &stack);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, dsn.charset.c_str());
  // A server must never make us read local files.
  unsigned int localInfile = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  // Stated outright because the library otherwise chooses by host name and takes "localhost" to
  // mean the Unix socket.
  unsigned int protocol = dsn.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (dsn.timeoutSeconds) mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &*dsn.timeoutSeconds);
  if (dsn.readTimeoutSeconds) mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &*dsn.readTimeoutSeconds);
  if (dsn.writeTimeoutSeconds) {
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &*dsn.writeTimeoutSeconds);
  }
  if (dsn.tls) {
    // Enforcing makes a server without TLS fail the connection instead of carrying on unencrypted.
    my_bool enforce = 1;
    my_bool verify = dsn.tlsVerify ? 1 : 0;
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
}

}  // namespace

Connection::Connection(MYSQL* m, std::shared_ptr<Waiter> w) : m_(m), w_(std::move(w)) {}

Connection::~Connection() {
  w_->timer.cancel();
  boost::system::error_code ignored;
  w_->sd.close(ignored);
  w_->fd = -1;
  // An abandoned or failed connection is cut at once, so closing it cannot wait on
  // the network; a healthy one says goodbye to the server.
  if (broken_) mariadb_cancel(m_);
  mysql_close(m_);
  // The statements were detached by mysql_close; this frees them without network.
  for (const Cached& c : lru_) mysql_stmt_close(c.stmt);
  // Statements that Evict took out of the cache while the connection was broken; they are no
  // longer in lru_.
  for (MYSQL_STMT* stmt : uncached_) mysql_stmt_close(stmt);
}

// Call it right after the failing library call, because it reads the handle's latest error.
// Besides building the message it keeps the code for Run's fallback test and condemns the
// connection when the session is over.
Error Connection::ConnectionError() {
  const unsigned code = mysql_errno(m_);
  lastError_ = code;
  if (EndsSession(code)) broken_ = true;
  return SQLError(code, mysql_sqlstate(m_), mysql_error(m_));
}

Error Connection::StatementError(MYSQL_STMT* stmt) {
  const unsigned code = mysql_stmt_errno(stmt);
  // Code 0 means the statement itself recorded no failure, so the cause is looked up on the
  // connection.
  if (code == 0) return ConnectionError();
  lastError_ = code;
  if (EndsSession(code)) broken_ = true;
  return SQLError(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

bool Connection::LooksAlive() const {
  if (broken_) return false;
  const int fd = mysql_get_socket(m_);
  if (fd < 0) return false;
  char b;
  // An idle healthy connection has nothing to read, so the peek fails with EAGAIN. A result of 0
  // means the server closed its side, and a byte waiting between statements is unexpected data;
  // both count as dead. MSG_PEEK leaves that byte in place, and MSG_DONTWAIT keeps the call from
  // blocking.
  const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Waits for what the library asked for (status bits) and returns what happened, in
// the library's terms; the request's cancellation or deadline ends the wait with its error.
Task<Result<int>> Connection::Wait(int status, const RequestContext& ctx) {
  Waiter& w = *w_;
  if (w.cancelled) co_return Fail(ErrCanceled());
  if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);

  const int fd = mysql_get_socket(m_);
  if (fd < 0) co_return Fail(Unavailable("sql: connection has no socket"));
  if (fd != w.fd) {
    boost::system::error_code ec;
    w.sd.close(ec);
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) co_return Fail(Errorf("sql: watch connection socket: {}", std::strerror(errno)));
    w.sd.assign(own, ec);
    if (ec) {
      ::close(own);
      co_return Fail(Errorf("sql: watch connection socket: {}", ec.message()));
    }
    w.fd = fd;
  }

  std::optional<Clock::time_point> expiry = ctx.Deadline();
  bool libraryTimeout = false;
  if (status & MYSQL_WAIT_TIMEOUT) {
    const auto t = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m_));
    if (!expiry || t < *expiry) {
      expiry = t;
      libraryTimeout = true;
    }
  }

  const std::uint64_t generation = ++w.generation;
  w.timerFired = false;
  if (expiry) {
    w.timer.expires_at(*expiry);
    w.timer.async_wait([wp = w_, generation](const boost::system::error_code& ec) {
      if (ec || wp->generation != generation) return;
      wp->timerFired = true;
      boost::system::error_code ignored;
      wp->sd.cancel(ignored);
    });
  }

  const auto type = (status & MYSQL_WAIT_WRITE)  ? asio::posix::descriptor_base::wait_write
                    : (status & MYSQL_WAIT_READ) ? asio::posix::descriptor_base::wait_read
                                                 : asio::posix::descriptor_base::wait_error;
  const auto [ec] = co_await w.sd.async_wait(type, kAsTuple);
  ++w.generation;  // a timer completion still queued is stale now
  const bool fired = w.timerFired;
  if (expiry && !fired) w.timer.cancel();

  if (!ec) {
    if (type == asio::posix::descriptor_base::wait_write) co_return MYSQL_WAIT_WRITE;
    if (type == asio::posix::descriptor_base::wait_read) co_return MYSQL_WAIT_READ;
    co_return MYSQL_WAIT_EXCEPT;
  }
  if (ec == asio::error::operation_aborted) {
    if (w.cancelled || ctx.Cancelled()) co_return Fail(ErrCanceled());
    if (fired && libraryTimeout) co_return MYSQL_WAIT_TIMEOUT;  // the library reports it
    if (fired) co_return Fail(ErrDeadlineExceeded());
    co_return Fail("sql: wait on the connection was aborted");
  }
  co_return Fail(Unavailable(fmt::format("sql: wait on the connection: {}", ec.message())));
}

// Runs one non-blocking call to its end: start, then continue after each wait. A
// failed wait (cancellation, deadline) abandons the call and condemns the connection.
template <class Start, class Cont>
Task<Result<void>> Connection::Drive(const RequestContext& ctx, Start start, Cont cont) {
  int status = start();
  // A start call that returns 0 finished without waiting, so no cancellation hook is needed. Any
  // other value holds the events the library wants, and cont is given the one that happened.
  if (status == 0) co_return Result<void>{};
  const CancelRegistration registration = ctx.OnCancel([w = w_] {
    w->cancelled = true;
    boost::system::error_code ignored;
    w->sd.cancel(ignored);
  });
  while (status != 0) {
    Result<int> ready = co_await Wait(status, ctx);
    if (!ready) {
      // The library is left halfway through an exchange, and the socket may still carry the rest
      // of this reply, so it cannot serve another statement.
      broken_ = true;
      co_return Fail(ready.error());
    }
    status = cont(*ready);
  }
  co_return Result<void>{};
}

Task<Result<std::unique_ptr<Connection>>> Connection::Open(const DSN& dsn, RequestContext ctx,
                                                           Limits limits) {
  InitLibrary();
  if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);
  const asio::any_io_executor ex = co_await asio::this_coro::executor;

  // The library's own name lookup would block: resolve here, connect by address.
  std::vector<std::string> addresses;
  if (!dsn.socket.empty()) {
    addresses.emplace_back();
  } else if (IsAddress(dsn.host)) {
    addresses.push_back(dsn.host);
  } else {
    asio::ip::tcp::resolver resolver(ex);
    auto [rec, results] =
        co_await resolver.async_resolve(dsn.host, std::to_string(dsn.port), kAsTuple);
    if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);
    if (rec) co_return Fail(Errorf("sql: resolve host {}: {}", dsn.host, rec.message()));
    for (const auto& entry : results) {
      std::string a = entry.endpoint().address().to_string();
      if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) {
        addresses.push_back(std::move(a));
      }
    }
    if (addresses.empty()) co_return Fail(Errorf("sql: resolve host {}: no address", dsn.host));
  }

  // The connect timeout bounds the whole opening (handshake and login included).
  const RequestContext connectCtx = dsn.timeout ? ctx.WithTimeout(*dsn.timeout) : ctx;
  std::optional<Error> last;
  for (const std::string& address : addresses) {
    MYSQL* m = mysql_init(nullptr);
    if (!m) co_return Fail("sql: out of memory");
    SetOptions(m, dsn);
    std::unique_ptr<Connection> c(new Connection(m, std::make_shared<Waiter>(ex)));
    c->broken_ = true;  // until connected
    MYSQL* ret = nullptr;
    const char* host = dsn.socket.empty() ? address.c_str() : "localhost";
    const char* socket = dsn.socket.empty() ? nullptr : dsn.socket.c_str();
    const char* db = dsn.database.empty() ? nullptr : dsn.database.c_str();
    Result<void> r = co_await c->Drive(
        connectCtx,
        [&] {
          return mysql_real_connect_start(&ret, m, host, dsn.user.c_str(), dsn.password.c_str(), db,
                                          dsn.port, socket, CLIENT_MULTI_RESULTS);
        },
        [&](int ready) { return mysql_real_connect_cont(&ret, m, ready); });
    if (r && ret) {
      c->broken_ = false;
      c->version_ = mysql_get_server_info(m);
      c->limits_ = limits;
      if (Result<void> bounded = co_await c->BoundStatements(connectCtx); !bounded) {
        co_return Fail(bounded.error());
      }
      co_return c;
    }
    if (!r) {
      if (ctx.Done()) co_return Fail(r.error());
      if (Is(r.error(), ErrDeadlineExceeded())) {
        co_return Fail(Unavailable(fmt::format("sql: connect to {}: timed out after {}ms",
                                               dsn.socket.empty() ? address : dsn.socket,
                                               dsn.timeout->count())));
      }
      co_return Fail(r.error());
    }
    const unsigned code = mysql_errno(m);
    last = SQLError(code, mysql_sqlstate(m), mysql_error(m));
    // Another address may answer; refused credentials or a missing database will not.
    if (code != CR_CONN_HOST_ERROR && code != CR_CONNECTION_ERROR) break;
  }
  co_return Fail(*last);
}

// The server ends a statement at the deadline itself (a lock wait included), which
// leaves the connection usable; the client's deadline stays the last guard. MySQL's
// max_execution_time bounds only reads, so it is left to the client there.
Task<Result<void>> Connection::BoundStatements(const RequestContext& ctx) {
  if (limits_.StatementTimeout.count() <= 0) co_return Result<void>{};
  std::string lower = version_;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.find("mariadb") == std::string::npos) co_return Result<void>{};
  // The variable takes seconds, so a limit of 1500 ms is sent as 1.500.
  const std::string set = fmt::format("SET SESSION max_statement_time = {:.3f}",
                                      static_cast<double>(limits_.StatementTimeout.count()) / 1000);
  Result<Outcome> r = co_await RunText(ctx, set);
  if (!r) co_return Fail(Wrap("sql: set max_statement_time", r.error()));
  co_return Result<void>{};
}

Task<void> Connection::Evict(const RequestContext& ctx, size_t keep) {
  // Drops the least recently used statements, from the back of the list, until keep remain.
  while (stmts_.size() > keep) {
    MYSQL_STMT* stmt = lru_.back().stmt;
    // The map's key is a view of the text stored in the list node, so the map entry has to go
    // before pop_back frees that text.
    stmts_.erase(std::string_view(lru_.back().text));
    lru_.pop_back();
    if (broken_) {
      uncached_.push_back(stmt);  // freed with the connection
      continue;
    }
    my_bool ignored = 0;
    // An interrupted close condemns the connection; the server then releases the
    // statement with it.
    (void)co_await Drive(
        ctx, [&] { return mysql_stmt_close_start(&ignored, stmt); },
        [&](int ready) { return mysql_stmt_close_cont(&ignored, stmt, ready); });
  }
}

Task<Result<MYSQL_STMT*>> Connection::Prepared(const RequestContext& ctx, std::string_view text) {
  if (auto it = stmts_.find(text); it != stmts_.end()) {
    // Moves the entry to the front as the most recently used. splice keeps list iterators valid,
    // so the one stored in stmts_ still works.
    lru_.splice(lru_.begin(), lru_, it->second);
    co_return it->second->stmt;
  }
  // Room first, so the server never holds more than the bound for this connection.
  const size_t limit = std::max<size_t>(limits_.MaxStatements, 1);
  if (stmts_.size() >= limit) co_await Evict(ctx, limit - 1);
  if (broken_) co_return Fail("sql: connection lost while closing a statement");
  MYSQL_STMT* stmt = mysql_stmt_init(m_);
  if (!stmt) co_return Fail(ConnectionError());
  my_bool updateMaxLength = 1;
  // Makes storing a result compute max_length for its columns, from which ReadStatementResult
  // sizes its buffers.
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength);
  int rc = 0;
  Result<void> r = co_await Drive(
      ctx, [&] { return mysql_stmt_prepare_start(&rc, stmt, text.data(), text.size()); },
      [&](int ready) { return mysql_stmt_prepare_cont(&rc, stmt, ready); });
  if (!r || rc != 0) {
    Error e = r ? StatementError(stmt) : r.error();
    // Never prepared on the server, so closing sends nothing.
    mysql_stmt_close(stmt);
    co_return Fail(std::move(e));
  }
  // The list comes first because the map key views the node's own text. List nodes do not move, so
  // the key and the iterator stay valid until Evict removes both.
  lru_.push_front(Cached{std::string(text), stmt});
  stmts_.emplace(std::string_view(lru_.front().text), lru_.begin());
  co_return stmt;
}

Task<Result<Outcome>> Connection::Run(RequestContext ctx, std::string_view text,
                                      const Params& params) {
  // sent_ stays false until Execute or RunText is about to send the statement itself, so a failure
  // to prepare leaves it false. lastError_ is cleared so the fallback test below sees this call's
  // error alone.
  sent_ = false;
  lastError_ = 0;
  if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);
  Result<MYSQL_STMT*> stmt = co_await Prepared(ctx, text);
  if (!stmt) {
    // Statements the server cannot prepare still run as plain text without parameters.
    if (params.empty() && !broken_ && lastError_ == ER_UNSUPPORTED_PS) {
      co_return co_await RunText(ctx, text);
    }
    co_return Fail(stmt.error());
  }
  co_return co_await Execute(ctx, *stmt, params);
}

Task<Result<Outcome>> Connection::Execute(const RequestContext& ctx, MYSQL_STMT* stmt,
                                          const Params& params) {
  // Checked first because the library reads as many binds as the statement has parameters, and too
  // few would send it past the end of the array.
  const unsigned long expected = mysql_stmt_param_count(stmt);
  if (expected != params.size()) {
    co_return Fail(Errorf("sql: statement expects {} parameters, got {}", expected, params.size()));
  }
  // The binds hold addresses into params, flags and lengths. The vectors are sized up front so
  // those addresses hold, and params has to stay alive and unchanged until the execute call has
  // finished, waits included.
  std::vector<MYSQL_BIND> binds(params.size());
  std::vector<signed char> flags(params.size());
  std::vector<unsigned long> lengths(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    MYSQL_BIND& b = binds[i];
    std::memset(&b, 0, sizeof b);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            b.buffer_type = MYSQL_TYPE_NULL;
          } else if constexpr (std::is_same_v<T, std::int64_t> ||
                               std::is_same_v<T, std::uint64_t>) {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<T*>(&v);
            b.is_unsigned = std::is_same_v<T, std::uint64_t>;
          } else if constexpr (std::is_same_v<T, double>) {
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = const_cast<double*>(&v);
          } else if constexpr (std::is_same_v<T, bool>) {
            // MYSQL_TYPE_TINY reads one byte, so the bool is copied into a slot of that size that
            // outlives the visit.
            flags[i] = v ? 1 : 0;
            b.buffer_type = MYSQL_TYPE_TINY;
            b.buffer = &flags[i];
          } else {
            lengths[i] = v.size();
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(v.data());
            b.buffer_length = v.size();
            b.length = &lengths[i];
          }
        },
        params[i]);
  }
  // A cached statement still points at the values of its last run, so a statement with parameters
  // is bound anew each time.
  if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) {
    co_return Fail(StatementError(stmt));
  }
  // Set before anything goes out: from here on, a failure no longer proves that the server did not
  // run the statement.
  sent_ = true;
  int rc = 0;
  Result<void> r = co_await Drive(
      ctx, [&] { return mysql_stmt_execute_start(&rc, stmt); },
      [&](int ready) { return mysql_stmt_execute_cont(&rc, stmt, ready); });
  if (!r) co_return Fail(r.error());
  if (rc != 0) co_return Fail(StatementError(stmt));
  Outcome out;
  if (Result<void> read = co_await ReadStatementResult(ctx, stmt, out); !read) {
    co_return Fail(read.error());
  }
  co_return out;
}

Task<Result<void>> Connection::ReadStatementResult(const RequestContext& ctx, MYSQL_STMT* stmt,
                                                   Outcome& out) {
  bool first = true;
  for (;;) {
    const unsigned n = mysql_stmt_field_count(stmt);
    // No columns means a statement such as INSERT. Results after the first are discarded but still
    // stepped through, or the next command on this connection would be out of sync.
    if (n == 0) {
      if (first) {
        out.exec.LastInsertID = static_cast<std::int64_t>(mysql_stmt_insert_id(stmt));
        const my_ulonglong affected = mysql_stmt_affected_rows(stmt);
        // The library marks an unavailable count with -1 cast to unsigned; it becomes 0 here
        // instead of reaching the caller as -1.
        out.exec.RowsAffected =
            affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(affected);
      }
    } else {
      int rc = 0;
      Result<void> r = co_await Drive(
          ctx, [&] { return mysql_stmt_store_result_start(&rc, stmt); },
          [&](int ready) { return mysql_stmt_store_result_cont(&rc, stmt, ready); });
      if (!r) co_return Fail(r.error());
      if (rc != 0) co_return Fail(StatementError(stmt));

      MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
      if (!meta) co_return Fail(StatementError(stmt));
      const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
      auto columns = std::make_shared<std::vector<std::string>>();
      columns->reserve(n);
      std::vector<unsigned long> capacity(n), lengths(n), offsets(n);
      std::vector<my_bool> nulls(n), errors(n);
      unsigned long total = 0;
      for (unsigned i = 0; i < n; ++i) {
        columns->emplace_back(fields[i].name, fields[i].name_length);
        // max_length is the longest value of the column in the stored result, so the metadata is
        // read after storing. Columns whose longest values are 5 and 300 bytes get 65 and 301
        // bytes, at offsets 0 and 65 of a 366-byte buffer.
        capacity[i] = std::max<unsigned long>(fields[i].max_length, kMinColumnBuffer) + 1;
        offsets[i] = total;
        total += capacity[i];
      }
      mysql_free_result(meta);
      if (first) out.columns = columns;
      // One block serves all columns and is overwritten by each fetch, so values are copied out
      // before the next row.
      std::string buffer(total, '\0');
      std::vector<MYSQL_BIND> binds(n);
      for (unsigned i = 0; i < n; ++i) {
        MYSQL_BIND& b = binds[i];
        std::memset(&b, 0, sizeof b);
        // Every column as text: the library converts numbers and dates exactly.
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffer.data() + offsets[i];
        b.buffer_length = capacity[i];
        b.length = &lengths[i];
        b.is_null = &nulls[i];
        b.error = &errors[i];
      }
      if (mysql_stmt_bind_result(stmt, binds.data()) != 0) co_return Fail(StatementError(stmt));
      if (first) out.rows.reserve(static_cast<size_t>(mysql_stmt_num_rows(stmt)));
      for (;;) {
        // The result is stored: fetching reads memory, not the network.
        const int f = mysql_stmt_fetch(stmt);
        if (f == MYSQL_NO_DATA) break;
        // A cut-off value is not an error: the fetch then returns neither 1 nor MYSQL_NO_DATA, and
        // the length check below catches it.
        if (f == 1) co_return Fail(StatementError(stmt));
        if (!first) continue;  // only the first result set is returned
        std::vector<std::optional<std::string>> values(n);
        for (unsigned i = 0; i < n; ++i) {
          // An SQL NULL stays an empty optional, distinct from empty text.
          if (nulls[i]) continue;
          if (lengths[i] < capacity[i]) {
            values[i].emplace(buffer.data() + offsets[i], lengths[i]);
            continue;
          }
          // The value did not fit its buffer, so this column is read again from the stored row
          // into a string of its full length.
          std::string whole(lengths[i], '\0');
          unsigned long got = 0;
          MYSQL_BIND b;
          std::memset(&b, 0, sizeof b);
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = whole.data();
          b.buffer_length = whole.size();
          b.length = &got;
          if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) co_return Fail(StatementError(stmt));
          whole.resize(std::min<unsigned long>(got, whole.size()));
          values[i] = std::move(whole);
        }
        out.rows.emplace_back(columns, std::move(values));
      }
      my_bool freeRet = 0;
      Result<void> fr = co_await Drive(
          ctx, [&] { return mysql_stmt_free_result_start(&freeRet, stmt); },
          [&](int ready) { return mysql_stmt_free_result_cont(&freeRet, stmt, ready); });
      if (!fr) co_return Fail(fr.error());
    }
    first = false;
    if (!mysql_stmt_more_results(stmt)) co_return Result<void>{};
    int next = 0;
    Result<void> r = co_await Drive(
        ctx, [&] { return mysql_stmt_next_result_start(&next, stmt); },
        [&](int ready) { return mysql_stmt_next_result_cont(&next, stmt, ready); });
    if (!r) co_return Fail(r.error());
    // Above 0 is an error, below 0 means no more results, and 0 loops to read the next one.
    if (next > 0) co_return Fail(StatementError(stmt));
    if (next < 0) co_return Result<void>{};
  }
}

// Sends the text as it stands, with no parameters and no cached statement. It serves Run's
// fallback and the SET in BoundStatements.
Task<Result<Outcome>> Connection::RunText(RequestContext ctx, std::string_view text) {
  sent_ = false;
  lastError_ = 0;
  if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);
  sent_ = true;
  int rc = 0;
  Result<void> r = co_await Drive(
      ctx, [&] { return mysql_real_query_start(&rc, m_, text.data(), text.size()); },
      [&](int ready) { return mysql_real_query_cont(&rc, m_, ready); });
  if (!r) co_return Fail(r.error());
  if (rc != 0) co_return Fail(ConnectionError());
  Outcome out;
  if (Result<void> read = co_await ReadTextResult(ctx, out); !read) co_return Fail(read.error());
  co_return out;
}

Task<Result<void>> Connection::ReadTextResult(const RequestContext& ctx, Outcome& out) {
  bool first = true;
  for (;;) {
    MYSQL_RES* res = nullptr;
    Result<void> r = co_await Drive(
        ctx, [&] { return mysql_store_result_start(&res, m_); },
        [&](int ready) { return mysql_store_result_cont(&res, m_, ready); });
    if (!r) co_return Fail(r.error());
    if (!res) {
      // A null result is ambiguous: with a nonzero field count, rows were expected but could not
      // be read; with 0 the statement simply returns none.
      if (mysql_field_count(m_) != 0) co_return Fail(ConnectionError());
      if (first) {
        out.exec.LastInsertID = static_cast<std::int64_t>(mysql_insert_id(m_));
        const my_ulonglong affected = mysql_affected_rows(m_);
        out.exec.RowsAffected =
            affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(affected);
      }
    } else {
      const unsigned n = mysql_num_fields(res);
      const MYSQL_FIELD* fields = mysql_fetch_fields(res);
      auto columns = std::make_shared<std::vector<std::string>>();
      for (unsigned i = 0; i < n; ++i) columns->emplace_back(fields[i].name, fields[i].name_length);
      if (first) out.columns = columns;
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        if (!first) continue;
        const unsigned long* lengths = mysql_fetch_lengths(res);
        std::vector<std::optional<std::string>> values(n);
        for (unsigned i = 0; i < n; ++i) {
          // The length is passed along because a value may contain zero bytes; a null pointer is
          // SQL NULL and leaves the optional empty.
          if (row[i]) values[i].emplace(row[i], lengths[i]);
        }
        out.rows.emplace_back(columns, std::move(values));
      }
      mysql_free_result(res);
    }
    first = false;
    if (!mysql_more_results(m_)) co_return Result<void>{};
    int next = 0;
    Result<void> nr = co_await Drive(
        ctx, [&] { return mysql_next_result_start(&next, m_); },
        [&](int ready) { return mysql_next_result_cont(&next, m_, ready); });
    if (!nr) co_return Fail(nr.error());
    if (next > 0) co_return Fail(ConnectionError());
    if (next < 0) co_return Result<void>{};
  }
}

// Makes a round trip to the server, unlike LooksAlive, which looks at the local socket. A ping
// whose wait is cancelled or times out condemns the connection through Drive.
Task<Result<void>> Connection::Ping(RequestContext ctx) {
  sent_ = false;
  if (std::optional<Error> e = ctx.Err()) co_return Fail(*e);
  sent_ = true;
  int rc = 0;
  Result<void> r = co_await Drive(
      ctx, [&] { return mysql_ping_start(&rc, m_); },
      [&](int ready) { return mysql_ping_cont(&rc, m_, ready); });
  if (!r) co_return Fail(r.error());
  if (rc != 0) co_return Fail(ConnectionError());
  co_return Result<void>{};
}

}  // namespace storefront::sql::detail
