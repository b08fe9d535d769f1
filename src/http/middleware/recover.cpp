/*
 * Catches whatever the inner handlers throw, logs it with a stack trace and answers 500, as an
 * HTML page or as JSON. Errors returned as a Result pass through untouched.
 */
#include "http/middleware/recover.hpp"

#include <exception>
#include <sstream>
#include <string>

#include <boost/stacktrace.hpp>

#include "web/json.hpp"

namespace storefront::http::middleware {

namespace {
// Rethrows the stored exception so the catch clauses can sort it by type; a type not listed gets a
// fixed text.
std::string PanicText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const Error& err) {
    return err.Message();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown panic";
  }
}

std::string StackText() {
  std::ostringstream out;
  out << boost::stacktrace::stacktrace();
  std::string s = out.str();
  return s.empty() ? std::string("(no stack frames available)") : s;
}
}  // namespace

web::Middleware Recover(const log::Logger& logger, PageErrorWriter pages) {
  return [&logger, pages = std::move(pages)](web::Handler next) -> web::Handler {
    return [&logger, pages, next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      std::exception_ptr panic;
      std::string stack;
      try {
        co_return co_await next(c);
      } catch (...) {
        // co_await is not allowed inside a catch block, so the exception is saved here and
        // answered after it.
        panic = std::current_exception();
        stack = StackText();
      }
      logger.Error("panic recovered", {{"error", PanicText(panic)}, {"stack", stack}});
      // Once the response is committed its status can no longer change, so the connection is
      // marked for closing instead.
      if (c.Committed()) {
        c.CloseConnection(true);
        co_return Result<void>{};
      }
      if (pages && co_await pages(c, 500)) co_return Result<void>{};
      (void)co_await web::JSONText(c, 500, "error", "internal server error");
      // Success is returned because the failure has been dealt with here; an error would reach the
      // outer stages as a second failure.
      co_return Result<void>{};
    };
  };
}

}  // namespace storefront::http::middleware
