/*
 * Builds the cookie codecs and maps decrypted payload text to session fields and back. NewCodec
 * puts a per-thread decode cache in front of the native codec, so a cookie value seen recently
 * skips decryption and parsing. The native codec parses its key once, at construction, and each
 * later operation reuses that result or returns its error.
 */
#include "prestashop/cookie/codec.hpp"

#include <openssl/crypto.h>

#include "prestashop/cookie/codec_internal.hpp"
#include "prestashop/cookie/decode_cache.hpp"

namespace storefront::prestashop::cookie {
namespace {

const Error& errSessionRequired() {
  static const Error e("session is required");
  return e;
}

// A missing key and an empty value both give an empty view. The view borrows from the map, so it
// must not outlive the entry.
std::string_view valueOf(const std::unordered_map<std::string, std::string>& values,
                         const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

Result<std::string> Codec::Encode(const SessionContext* session) const {
  if (session == nullptr) return Fail(errSessionRequired());
  return Encode(*session);
}

Result<std::shared_ptr<const Codec>> NewCodec(Config cfg) {
  if (cfg.CookieKey.empty()) {
    return Fail("cookie key is required for native cookie encoding and decoding");
  }
  return NewCachingCodec(NewNativeCodec(std::move(cfg)));
}

std::shared_ptr<const Codec> NewNativeCodec(Config cfg) {
  return std::make_shared<const nativeCodec>(std::move(cfg));
}

Result<void> ValidateKey(std::string_view keyText) {
  Config cfg;
  cfg.CookieKey = std::string(keyText);
  // The probe wipes its own key when destroyed; `key` is a second copy and needs the cleanse
  // below.
  const nativeCodec probe(std::move(cfg));
  auto key = probe.loadKeyFromASCII();
  if (!key) return Fail(key.error());
  OPENSSL_cleanse(key->data(), key->size());
  return {};
}

// `cfg_` must stay declared before `key_`: members initialise in declaration order, and loading
// the key reads `cfg_.CookieKey`.
nativeCodec::nativeCodec(Config cfg) : cfg_(std::move(cfg)), key_(loadKeyFromASCII()) {}

nativeCodec::~nativeCodec() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

Result<SessionContext> nativeCodec::Decode(std::string_view raw) const {
  SessionContext s;
  s.CookieName = cfg_.CookieName;
  if (raw.empty()) {
    s.Status = ParseStatus::Anonymous;
    return s;
  }
  auto plaintext = decryptInternal(raw);
  if (!plaintext) return Fail(plaintext.error());

  s.RawCookie = std::string(raw);
  s.Plaintext = std::move(*plaintext);
  parsedPayload payload = parsePlaintext(s.Plaintext);
  s.Values = std::move(payload.Values);
  s.OrderedKeys = std::move(payload.OrderedKeys);

  static const std::string kCustomer = "id_customer", kCart = "id_cart", kLang = "id_lang",
                           kCurrency = "id_currency", kShop = "id_shop", kGuest = "id_guest",
                           kLogged = "logged";
  // A missing, empty or non-decimal id becomes absent instead of failing the decode: "12" gives
  // 12, "-1" gives nothing.
  s.CustomerID = int64Ptr(valueOf(s.Values, kCustomer));
  s.CartID = int64Ptr(valueOf(s.Values, kCart));
  s.LanguageID = int64Ptr(valueOf(s.Values, kLang));
  s.CurrencyID = int64Ptr(valueOf(s.Values, kCurrency));
  s.ShopID = int64Ptr(valueOf(s.Values, kShop));
  s.GuestID = int64Ptr(valueOf(s.Values, kGuest));
  const std::string_view logged = valueOf(s.Values, kLogged);
  s.IsLoggedIn = logged == "1" || logged == "true";
  s.Status = ParseStatus::Decoded;
  return s;
}

Result<std::string> nativeCodec::Encode(const SessionContext& session) const {
  // A decoded session still carries its Plaintext, so edits to Values take effect only once
  // Plaintext is cleared.
  if (!session.Plaintext.empty()) return encryptInternal(session.Plaintext);
  return encryptInternal(serializeValues(session.Values, session.OrderedKeys));
}

}  // namespace storefront::prestashop::cookie
