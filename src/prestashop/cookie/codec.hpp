// The shop's visitor cookie: encrypted envelope around a key/value payload.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "prestashop/cookie/session_context.hpp"

namespace storefront::prestashop::cookie {

// Turns a cookie value into a session and back. Implementations are immutable and
// shared by every request without locks.
class Codec {
 public:
  virtual ~Codec() = default;

  // The session held by a cookie value. An empty value is a new anonymous session;
  // a value that cannot be decrypted is an error and gives no session.
  virtual Result<SessionContext> Decode(std::string_view raw) const = 0;
  // A fresh cookie value (new salt and IV every time) for the session. Encrypts
  // `Plaintext` when it is set, otherwise the serialized `Values`.
  virtual Result<std::string> Encode(const SessionContext& session) const = 0;

  // Encode for a caller that may hold no session: null fails with "session is required".
  Result<std::string> Encode(const SessionContext* session) const;
};

// The cookie codec for the shop's key text. Refuses only an empty key ("cookie key is
// required for native cookie encoding and decoding"); a malformed key still builds a
// codec whose every operation fails with the key's error.
Result<std::shared_ptr<const Codec>> NewCodec(Config cfg);

// The native codec without the empty-key check; the key text is read once, here.
std::shared_ptr<const Codec> NewNativeCodec(Config cfg);

// Checks a key text as the codec reads it (hex, length, header, its own checksum), so
// start-up can refuse a key that every cookie operation would fail on. Gives the key's
// error ("cookie key checksum mismatch", ...); never shows the key.
Result<void> ValidateKey(std::string_view keyText);

}  // namespace storefront::prestashop::cookie
