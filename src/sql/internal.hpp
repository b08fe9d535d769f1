// Private to the SQL layer: the shared state behind a database handle.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include "core/mutex.hpp"
#include "sql/connection.hpp"
#include "sql/db.hpp"
#include "sql/pool.hpp"

namespace storefront::sql {

namespace detail {
class LocalPool;

// The transient failures of one handle, noted from every thread without a lock: each
// field is its own atomic, so a reader may see a count and a time of neighbouring
// failures, which is all readiness asks.
class TroubleLog {
 public:
  // Counts err when it is a transient failure (ErrUnavailable() in its chain).
  void Note(const Error& err);
  Trouble Read() const;

 private:
  std::atomic<std::uint64_t> failures_{0}, timeouts_{0};
  // Steady clock ticks since its epoch; zero: never.
  std::atomic<std::int64_t> lastFailure_{0}, lastTimeout_{0};
  std::atomic<std::uint8_t> last_{0};
};
}  // namespace detail

// Shared by the handle and by every thread's pool (which keep it alive while they exist).
struct Pool::Impl : std::enable_shared_from_this<Pool::Impl> {
  Impl(DSN d, Options o) : dsn(std::move(d)), options(o), redacted(dsn.Redacted()), facade(*this) {}

  // One statement on a connection of the calling thread's pool; failures and slow
  // statements are reported on the diagnostics output.
  Task<Result<detail::Outcome>> Run(RequestContext ctx, std::string_view text,
                                    const Params& params);
  // The same on the text protocol (no parameters): never a statement prepared earlier
  // on the connection, whose result metadata may predate a change of the table.
  Task<Result<detail::Outcome>> RunText(RequestContext ctx, std::string_view text);
  Task<Result<void>> Ping(RequestContext ctx);
  // A transaction on one connection of the calling thread's pool (DB::InTransaction).
  Task<Result<void>> Transaction(RequestContext ctx, TxBody body,
                                 std::atomic<std::uint64_t>* statements);
  // Run and RunText: prepared with params, on the text protocol without.
  Task<Result<detail::Outcome>> Execute(RequestContext ctx, std::string_view text,
                                        const Params* params);
  // Later statements fail; idle connections are closed on their own threads.
  void Close();

  // The calling thread's pool (the coroutine's execution context).
  detail::LocalPool& Local(boost::asio::execution_context& ctx,
                           const boost::asio::any_io_executor& ex);

  const DSN dsn;
  const Options options;
  const std::string redacted;
  std::atomic<bool> closed{false};
  std::atomic<std::int64_t> open{0}, idle{0};
  detail::TroubleLog trouble;
  Pool facade;

  // The thread pools that exist, for Close (not used on the statement path).
  struct Registered {
    detail::LocalPool* pool;
    boost::asio::execution_context* context;
    boost::asio::any_io_executor executor;
  };
  Mutex registryMutex;
  std::vector<Registered> registry SF_GUARDED_BY(registryMutex);
};

namespace detail {
// The replica-or-primary choice of a handle made by DB::WithFallback.
class Router {
 public:
  enum class Choice : std::uint8_t { Replica, Probe, Primary };
  Router(std::shared_ptr<DB> r, std::shared_ptr<DB> p, FallbackOptions o)
      : replica(std::move(r)), primary(std::move(p)), options_(o) {}
  // Where the next statement goes: the replica unless it is avoided; once the back-off
  // has passed, one caller at a time gets Probe.
  Choice Pick();
  // The replica's outcome for a statement sent there by Pick's choice.
  void Report(Choice choice, const Result<void>& outcome);
  Fallback State() const;
  // Failures that make the primary worth a try: transient ones, or no answer in time.
  static bool Unavailable(const Error& err);

  const std::shared_ptr<DB> replica, primary;

 private:
  const clock::Source& Time() const { return options_.Time ? *options_.Time : clock::Real(); }
  const FallbackOptions options_;
  mutable Mutex mu_;
  bool avoiding_ SF_GUARDED_BY(mu_) = false;
  bool probing_ SF_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::duration backOff_ SF_GUARDED_BY(mu_){};
  std::chrono::steady_clock::time_point retryAt_ SF_GUARDED_BY(mu_){};
  std::atomic<std::uint64_t> attempts_{0};
};
}  // namespace detail

struct DB::Impl {
  std::shared_ptr<Pool::Impl> pool;  // null on a routed handle
  std::string version;
  mutable std::atomic<std::uint64_t> statements{0};
  std::shared_ptr<detail::Router> router;  // set on a routed handle only
};

}  // namespace storefront::sql
