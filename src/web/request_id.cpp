#include "web/request_id.hpp"

#include <openssl/rand.h>

#include <chrono>

#include <fmt/format.h>

namespace storefront::web {

std::string NewRequestID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("req-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < sizeof b; ++i) {
    out[2 * i] = kHex[b[i] >> 4];
    out[2 * i + 1] = kHex[b[i] & 0xF];
  }
  return out;
}

bool ValidRequestID(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (const unsigned char c : id) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace storefront::web
