#include "http/middleware/error_handler.hpp"

#include <string>

#include "sql/db.hpp"
#include "web/json.hpp"

namespace storefront::http::middleware {

web::ErrorHandler HTTPErrorHandler(const log::Logger& logger, PageErrorWriter pages) {
  return [&logger, pages = std::move(pages)](const Error& err, web::Context& c) -> web::Task<void> {
    if (c.Committed()) co_return;
    int status = 500;
    std::string message = "internal server error";
    if (const auto http = AsHTTP(err)) {
      status = http->HTTPStatus();
      if (http->HTTPMessage()) message = *http->HTTPMessage();
    } else if (Is(err, sql::ErrStatementTimeout())) {
      // The database is slow or locked, not the request wrong: worth another try.
      status = 503;
      message = "service unavailable";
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
