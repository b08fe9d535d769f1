// The shop's own cookie checksum, computed independently of the code under test: over
// the cookie IV followed by every "key|value¤" pair before the checksum, CRC-32 in
// decimal up to 1.7.6 and SHA-256 in lower-case hex from 1.7.7 on. Header-only, as
// only the test programs that check cookies link zlib and OpenSSL.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hex.hpp"

namespace storefront::testing {

inline std::string CRC32Decimal(std::string_view text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  return std::to_string(static_cast<std::uint32_t>(crc));
}

inline std::string SHA256Hex(std::string_view text) {
  unsigned char md[32];
  size_t len = 0;
  EVP_Q_digest(nullptr, "SHA256", nullptr, text.data(), text.size(), md, &len);
  return EncodeHex(md, len);
}

// Whether a shop of this version signs its cookie with SHA-256 rather than CRC-32.
inline bool ShopUsesSHA256(std::string_view version) {
  return version.starts_with("8.") || version.starts_with("9.") || version.starts_with("1.7.7") ||
         version.starts_with("1.7.8");
}

// The checksum value of a cookie whose pairs before the checksum are `content`.
inline std::string ShopChecksum(std::string_view iv, std::string_view content, bool sha256) {
  const std::string text = std::string(iv).append(content);
  return sha256 ? SHA256Hex(text) : CRC32Decimal(text);
}

}  // namespace storefront::testing
