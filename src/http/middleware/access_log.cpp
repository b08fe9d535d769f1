#include "http/middleware/access_log.hpp"

#include <chrono>

#include "http/middleware/session_storage.hpp"

namespace storefront::http::middleware {

web::Middleware AccessLog(const log::Logger& logger) {
  return [&logger](web::Handler next) -> web::Handler {
    return [&logger, next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      const auto start = std::chrono::steady_clock::now();
      Result<void> result = co_await next(c);
      const auto session = GetSession(c);
      const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      logger.Info("request complete",
                  {{"method", c.Req().method},
                   {"path", c.Req().path},
                   {"status", c.Status()},
                   {"latency_ms", static_cast<std::int64_t>(latency.count())},
                   {"request_id", c.ResponseHeaders().Get("X-Request-Id")},
                   {"parse_status", prestashop::cookie::ToString(session->Status)},
                   {"customer_id", int64Value(session->CustomerID)},
                   {"cart_id", int64Value(session->CartID)}});
      co_return result;
    };
  };
}

}  // namespace storefront::http::middleware
