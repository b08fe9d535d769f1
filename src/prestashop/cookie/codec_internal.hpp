// Building blocks of the cookie codec, visible to its own sources and tests only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <openssl/types.h>

#include "core/error.hpp"
#include "prestashop/cookie/codec.hpp"

namespace storefront::prestashop::cookie {

inline constexpr std::size_t headerSize = 4;
inline constexpr std::size_t saltSize = 32;
inline constexpr std::size_t ivSize = 16;
inline constexpr std::size_t macSize = 32;
inline constexpr std::size_t minCiphertextSize = headerSize + saltSize + ivSize + macSize;  // 84
inline constexpr std::size_t keyByteSize = 32;
inline constexpr std::size_t checksumSize = 32;

// First bytes of an envelope and of the key text.
inline constexpr std::string_view kVersionHeader{"\xDE\xF5\x02\x00", headerSize};
inline constexpr std::string_view kKeyHeader{"\xDE\xF0\x00\x00", headerSize};

inline constexpr std::string_view kAuthenticationInfo = "DefusePHP|V2|KeyForAuthentication";
inline constexpr std::string_view kEncryptionInfo = "DefusePHP|V2|KeyForEncryption";

// Byte strings travel as std::string and std::string_view; the raw key has a fixed size.
using RawKey = std::array<std::uint8_t, keyByteSize>;

// The per-message key pair; wiped when it goes out of scope.
struct derivedKeys {
  RawKey akey{};
  RawKey ekey{};
  derivedKeys() = default;
  derivedKeys(const derivedKeys&) = default;
  derivedKeys& operator=(const derivedKeys&) = default;
  ~derivedKeys();
};

// A secret and its kind; 1 is a key (the only kind the codec uses).
struct keyOrPassword {
  std::int64_t SecretType = 0;
  std::string_view Key;  // raw key bytes, borrowed from the codec

  // akey and ekey by HKDF-SHA256 of the key under the message's salt.
  Result<derivedKeys> deriveKeys(std::string_view salt) const;
};

// The key/value pairs of a payload and the order in which keys occurred (repeats kept).
struct parsedPayload {
  std::unordered_map<std::string, std::string> Values;
  std::vector<std::string> OrderedKeys;
};

// Hex text to bytes; either case of A-F. "odd length hex" or "invalid hex character".
Result<std::string> decodeHex(std::string_view input);

// HKDF (RFC 5869) with HMAC over `hash`; an empty salt means hash-length zero bytes.
Result<std::string> hkdf(const EVP_MD* hash, std::string_view ikm, std::size_t length,
                         std::string_view info, std::string_view salt);
// AES-256-CTR: the IV is the first counter block, incremented as a 128-bit big-endian
// number. Encryption and decryption are the same operation.
Result<std::string> aesCTR(std::string_view input, std::string_view key, std::string_view iv);
// True when `expected` is HMAC-SHA256(key, message); constant time in the tag bytes.
bool verifyHMAC(std::string_view expected, std::string_view message, std::string_view key);

// Payload text ("k|v¤k|v") to pairs; never fails, malformed pieces are skipped.
parsedPayload parsePlaintext(std::string_view input);
// Pairs to payload text: listed keys first in list order, then the rest in byte order.
std::string serializeValues(const std::unordered_map<std::string, std::string>& values,
                            const std::vector<std::string>& orderedKeys);
// A non-negative decimal of ASCII digits only; absent otherwise (also on overflow).
std::optional<std::int64_t> int64Ptr(std::string_view value);

// The one Codec: the shop's envelope and payload under the configured key text.
class nativeCodec final : public Codec {
 public:
  explicit nativeCodec(Config cfg);
  ~nativeCodec() override;
  nativeCodec(const nativeCodec&) = delete;
  nativeCodec& operator=(const nativeCodec&) = delete;

  using Codec::Encode;
  Result<SessionContext> Decode(std::string_view raw) const override;
  Result<std::string> Encode(const SessionContext& session) const override;

  // Envelope hex to plaintext. Checks hex, length, version header, key, tag, in that order.
  Result<std::string> decryptInternal(std::string_view ciphertextHex) const;
  // Plaintext to envelope hex under a fresh random salt and IV.
  Result<std::string> encryptInternal(std::string_view plaintext) const;
  // The envelope for a given salt and IV (encryptInternal after its random draws).
  Result<std::string> sealEnvelope(std::string_view plaintext, std::string_view salt,
                                   std::string_view iv) const;
  // The raw key read from the configured key text.
  Result<RawKey> loadKeyFromASCII() const;
  // The key pair for one message's salt.
  Result<derivedKeys> deriveKeys(std::string_view salt) const;

  const Config& config() const { return cfg_; }

 private:
  Config cfg_;
  Result<RawKey> key_;  // loadKeyFromASCII() once, at construction
};

}  // namespace storefront::prestashop::cookie
