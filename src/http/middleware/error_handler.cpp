#include "http/middleware/error_handler.hpp"

#include <string>

#include "sql/db.hpp"
#include "web/json.hpp"

namespace storefront::http::middleware {

namespace {
// Seconds a client is asked to wait after a transient database failure: long enough for
// a lock or a burst of connections to pass, short enough for a restart's end.
constexpr std::string_view kRetryAfter = "5";
}  // namespace

web::ErrorHandler HTTPErrorHandler(const log::Logger& logger, PageErrorWriter pages) {
  return [&logger, pages = std::move(pages)](const Error& err, web::Context& c) -> web::Task<void> {
    if (c.Committed()) co_return;
    int status = 500;
    std::string message = "internal server error";
    if (const auto http = AsHTTP(err)) {
      status = http->HTTPStatus();
      if (http->HTTPMessage()) message = *http->HTTPMessage();
    } else if (Is(err, sql::ErrUnavailable()) || Is(err, ErrDeadlineExceeded())) {
      // The database is down, slow, locked or out of connections, or a read ran out of its
      // time (a kept row's load past its bound): not the request wrong, worth another try
      // in a moment, and so said to clients and crawlers.
      status = 503;
      message = "service unavailable";
      c.ResponseHeaders().Set("Retry-After", kRetryAfter);
    }
    if (status >= 500) {
      logger.Error("request failed", {{"status", status}, {"error", err}});
    } else {
      logger.Info("request failed", {{"status", status}, {"error", err}});
    }
    if (pages && co_await pages(c, status)) co_return;
    (void)co_await web::JSONText(c, status, "error", message);
  };
}

}  // namespace storefront::http::middleware
