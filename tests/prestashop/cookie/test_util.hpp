// Helpers shared by the cookie codec tests: hex, key texts and a codec over our own key.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/hex.hpp"
#include "prestashop/cookie/codec_internal.hpp"

namespace storefront::prestashop::cookie::testutil {

// Hex to bytes for test fixtures (fixtures are well-formed).
inline std::string Bytes(std::string_view hex) { return decodeHex(hex).value(); }
inline std::string Hex(std::string_view bytes) { return EncodeHex(bytes); }

inline std::string SHA256(std::string_view data) {
  unsigned char md[32];
  size_t n = 0;
  EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), md, &n);
  return std::string(reinterpret_cast<const char*>(md), n);
}

// A key text: hex of header, body and the SHA-256 of both (as the key format has it).
inline std::string KeyText(std::string_view header, std::string_view body) {
  const std::string signedPart = std::string(header) + std::string(body);
  return Hex(signedPart + SHA256(signedPart));
}

// Our own key: raw bytes 00 01 ... 1f, checked independently with the openssl tool.
inline const std::string kRawKeyHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
inline const std::string kKeyText =
    "def00000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "c8bd80416dc6496a3834f9792dfed9fae0cdfcb55b5231ed6489b86a4322d302";

// An envelope made with the openssl tool (HKDF, AES-256-CTR, HMAC) under kKeyText with a
// fixed salt (a0..bf) and IV (f0..ff, so the counter carries into the next byte).
inline const std::string kSaltHex =
    "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
inline const std::string kIVHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
inline const std::string kAKeyHex =
    "c1c6f99548571800a6402b405fc75fd669651d879a9bc728a9e2ded65102a7c7";
inline const std::string kEKeyHex =
    "808a635c0eed118d04b349b87697c77028acab2bb711b9bd53a8b7258665f56e";
inline const std::string kPlaintext = "id_lang|1\xC2\xA4id_cart|7\xC2\xA4logged|1";
inline const std::string kEnvelope =
    "def50200a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
    "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
    "250bd48a5ee3cfe8fc89cd690aafd465afcac908067babfffc36b9bc8911"
    "de9131118b6ba0f932be227ec167843ca84124b0b9649440b269099a2716c796";

inline Config ConfigWithKey(std::string key) {
  Config cfg;
  cfg.Version = "8.1.7";
  cfg.CookieName = "PrestaShop-test";
  cfg.CookieKey = std::move(key);
  return cfg;
}

}  // namespace storefront::prestashop::cookie::testutil
