/*
 * Makes ids from 16 random bytes, or from the clock when those cannot be had, and checks ids sent
 * by clients.
 */
#include "web/request_id.hpp"

#include <openssl/rand.h>

#include <chrono>

#include <fmt/format.h>

#include "core/hex.hpp"

namespace storefront::web {

std::string NewRequestID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("req-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  return EncodeHex(b, sizeof b);
}

bool ValidRequestID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  // Refuses control characters, CR and LF among them, and bytes from 0x7f up, so UTF-8 letters
  // too.
  for (const unsigned char c : id) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace storefront::web
