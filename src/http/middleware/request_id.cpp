#include "http/middleware/request_id.hpp"

#include "web/request_id.hpp"

#include "core/hex.hpp"

namespace storefront::http::middleware {

std::string newRequestID() { return web::NewRequestID(); }

web::Middleware RequestID() {
  return [](web::Handler next) -> web::Handler {
    return [next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      std::string_view given = c.Req().headers.Get("X-Request-Id");
      c.ResponseHeaders().Set("X-Request-Id", given.empty() ? newRequestID() : std::string(given));
      co_return co_await next(c);
    };
  };
}

}  // namespace storefront::http::middleware
