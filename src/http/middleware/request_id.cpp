#include "http/middleware/request_id.hpp"

#include <openssl/rand.h>

#include <chrono>

#include <fmt/format.h>

#include "core/hex.hpp"

namespace storefront::http::middleware {

std::string newRequestID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("req-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  return EncodeHex(b, sizeof b);
}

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
