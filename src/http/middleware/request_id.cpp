#include "http/middleware/request_id.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstddef>

#include "core/hex.hpp"
#include "web/request_id.hpp"

namespace storefront::http::middleware {

// Each id is 16 bytes of the secure random source. A draw of 16 bytes costs the
// source's locking and fork check (a getpid call) every time, more than the rest of
// the stage; each thread draws for 64 ids at once and hands them out in turn.
std::string newRequestID() {
  constexpr std::size_t kIDBytes = 16;
  constexpr std::size_t kBatch = 64 * kIDBytes;
  struct Pool {
    std::array<unsigned char, kBatch> bytes{};
    std::size_t used = kBatch;  // all handed out: draw again
  };
  thread_local Pool pool;
  if (pool.used == kBatch) {
    if (RAND_bytes(pool.bytes.data(), static_cast<int>(kBatch)) != 1) return web::NewRequestID();
    pool.used = 0;
  }
  std::string id = EncodeHex(pool.bytes.data() + pool.used, kIDBytes);
  pool.used += kIDBytes;
  return id;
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
