// The encrypted envelope: key text, HKDF key pair, AES-256-CTR and the HMAC-SHA256 tag.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <initializer_list>

#include "core/hex.hpp"
#include "prestashop/cookie/codec_internal.hpp"

namespace storefront::prestashop::cookie {
namespace {

// Fixed error values: failures allocate nothing and never carry key or payload bytes.
const Error& errOddLengthHex() {
  static const Error e("odd length hex");
  return e;
}
const Error& errInvalidHexCharacter() {
  static const Error e("invalid hex character");
  return e;
}
const Error& errKeyTooShort() {
  static const Error e("cookie key is too short");
  return e;
}
const Error& errKeyHeader() {
  static const Error e("invalid cookie key header");
  return e;
}
const Error& errKeyChecksum() {
  static const Error e("cookie key checksum mismatch");
  return e;
}
const Error& errKeyLength() {
  static const Error e("bad cookie key length");
  return e;
}
const Error& errSaltSize() {
  static const Error e("bad salt size");
  return e;
}
const Error& errKeyType() {
  static const Error e("unsupported cookie key type");
  return e;
}
const Error& errCookieHex() {
  static const Error e("invalid cookie hex");
  return e;
}
const Error& errTooShort() {
  static const Error e("ciphertext too short");
  return e;
}
const Error& errVersion() {
  static const Error e("bad cookie version");
  return e;
}
const Error& errIntegrity() {
  static const Error e("cookie integrity check failed");
  return e;
}
const Error& errRandom() {
  static const Error e("random source failed");
  return e;
}
const Error& errAESKeySize() {
  static const Error e("invalid aes key size");
  return e;
}
const Error& errAESIVSize() {
  static const Error e("invalid aes iv size");
  return e;
}
const Error& errAES() {
  static const Error e("aes-256-ctr failed");
  return e;
}
const Error& errHMAC() {
  static const Error e("hmac failed");
  return e;
}
const Error& errHKDFLength() {
  static const Error e("hkdf output too long");
  return e;
}
const Error& errSHA256() {
  static const Error e("sha-256 failed");
  return e;
}

constexpr std::size_t kSHA256Size = 32;

const std::uint8_t* bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}
std::string_view view(const RawKey& k) {
  return {reinterpret_cast<const char*>(k.data()), k.size()};
}

// Wipes a buffer that held secret bytes when it goes out of scope.
struct Wipe {
  void* p;
  std::size_t n;
  ~Wipe() { OPENSSL_cleanse(p, n); }
};

// Algorithms fetched once per process. Contexts made from them hold their own
// references, so releasing these at exit leaves live contexts valid.
struct Algorithms {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  Algorithms() = default;
  Algorithms(const Algorithms&) = delete;
  Algorithms& operator=(const Algorithms&) = delete;
  ~Algorithms() {
    EVP_MAC_free(hmac);
    EVP_CIPHER_free(aes);
    EVP_MD_free(sha256);
  }
};
const Algorithms& algorithms() {
  static const Algorithms a;
  return a;
}

EVP_MAC_CTX* newHMAC(const char* digestName) {
  EVP_MAC* mac = algorithms().hmac;
  if (mac == nullptr) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  if (ctx == nullptr) return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digestName), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Each thread keeps one HMAC-SHA256 and one AES-256-CTR context and re-keys them per
// use: no locks, and no context setup on the request path.
struct ThreadContexts {
  EVP_MAC_CTX* hmac = nullptr;
  EVP_CIPHER_CTX* aes = nullptr;
  bool aesReady = false;
  ThreadContexts() = default;
  ThreadContexts(const ThreadContexts&) = delete;
  ThreadContexts& operator=(const ThreadContexts&) = delete;
  ~ThreadContexts() {
    EVP_MAC_CTX_free(hmac);
    EVP_CIPHER_CTX_free(aes);
  }
};
ThreadContexts& threadContexts() {
  thread_local ThreadContexts t;
  return t;
}

EVP_MAC_CTX* threadHMACSHA256() {
  ThreadContexts& t = threadContexts();
  if (t.hmac == nullptr) t.hmac = newHMAC("SHA256");
  return t.hmac;
}

EVP_CIPHER_CTX* threadAES() {
  ThreadContexts& t = threadContexts();
  if (t.aesReady) return t.aes;
  if (t.aes == nullptr) t.aes = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = algorithms().aes;
  if (t.aes == nullptr || cipher == nullptr) return nullptr;
  if (EVP_EncryptInit_ex2(t.aes, cipher, nullptr, nullptr, nullptr) != 1) return nullptr;
  t.aesReady = true;
  return t.aes;
}

bool isSHA256(const EVP_MD* md) {
  return md == algorithms().sha256 || (md != nullptr && EVP_MD_is_a(md, "SHA256"));
}

// An HMAC context for `md`: the thread's own for SHA-256, otherwise a fresh one.
struct MacFor {
  EVP_MAC_CTX* ctx = nullptr;
  bool owned = false;
  explicit MacFor(const EVP_MD* md) {
    if (isSHA256(md)) {
      ctx = threadHMACSHA256();
    } else if (md != nullptr) {
      ctx = newHMAC(EVP_MD_get0_name(md));
      owned = true;
    }
  }
  ~MacFor() {
    if (owned) EVP_MAC_CTX_free(ctx);
  }
  MacFor(const MacFor&) = delete;
  MacFor& operator=(const MacFor&) = delete;
};

// HMAC(key, concatenation of parts) into out (the hash's size).
bool hmacInto(EVP_MAC_CTX* ctx, std::string_view key, std::initializer_list<std::string_view> parts,
              std::uint8_t* out, std::size_t outSize) {
  if (ctx == nullptr) return false;
  // A null key would mean "keep the previous key" to OpenSSL; an empty key is a real key.
  static const std::uint8_t kNoKey = 0;
  const std::uint8_t* k = key.empty() ? &kNoKey : bytes(key);
  if (EVP_MAC_init(ctx, k, key.size(), nullptr) != 1) return false;
  for (std::string_view p : parts) {
    if (!p.empty() && EVP_MAC_update(ctx, bytes(p), p.size()) != 1) return false;
  }
  std::size_t written = 0;
  return EVP_MAC_final(ctx, out, &written, outSize) == 1 && written == outSize;
}

bool hmacSHA256(std::string_view key, std::initializer_list<std::string_view> parts,
                std::uint8_t* out) {
  return hmacInto(threadHMACSHA256(), key, parts, out, kSHA256Size);
}

// HKDF-Extract: PRK = HMAC(salt, ikm), with hash-length zero bytes for no salt.
bool hkdfExtract(EVP_MAC_CTX* ctx, std::size_t hashSize, std::string_view ikm,
                 std::string_view salt, std::uint8_t* prk) {
  static const std::uint8_t kZeros[EVP_MAX_MD_SIZE] = {};
  if (salt.empty()) salt = {reinterpret_cast<const char*>(kZeros), hashSize};
  return hmacInto(ctx, salt, {ikm}, prk, hashSize);
}

// HKDF-Expand: T(i) = HMAC(PRK, T(i-1) | info | i), concatenated and cut to length.
// Whole blocks go straight to the output; only a final partial block needs scratch.
bool hkdfExpand(EVP_MAC_CTX* ctx, std::size_t hashSize, std::string_view prk, std::string_view info,
                std::uint8_t* out, std::size_t length) {
  std::string_view previous;
  for (std::size_t done = 0, i = 1; done < length; ++i) {
    const char counter = static_cast<char>(i);
    if (length - done >= hashSize) {
      if (!hmacInto(ctx, prk, {previous, info, {&counter, 1}}, out + done, hashSize)) return false;
      previous = {reinterpret_cast<const char*>(out + done), hashSize};
      done += hashSize;
      continue;
    }
    std::uint8_t block[EVP_MAX_MD_SIZE];
    Wipe wipeBlock{block, hashSize};
    if (!hmacInto(ctx, prk, {previous, info, {&counter, 1}}, block, hashSize)) return false;
    std::memcpy(out + done, block, length - done);
    done = length;
  }
  return true;
}

// AES-256-CTR of n bytes from in to out (in == out is allowed).
Result<void> aesCTRInto(const std::uint8_t* in, std::size_t n, std::string_view key,
                        std::string_view iv, std::uint8_t* out) {
  if (key.size() != keyByteSize) return Fail(errAESKeySize());
  if (iv.size() != ivSize) return Fail(errAESIVSize());
  if (n > static_cast<std::size_t>(INT_MAX)) return Fail(errAES());
  EVP_CIPHER_CTX* ctx = threadAES();
  if (ctx == nullptr) return Fail(errAES());
  if (EVP_EncryptInit_ex2(ctx, nullptr, bytes(key), bytes(iv), nullptr) != 1) return Fail(errAES());
  int written = 0;
  if (n > 0 && (EVP_EncryptUpdate(ctx, out, &written, in, static_cast<int>(n)) != 1 ||
                static_cast<std::size_t>(written) != n)) {
    return Fail(errAES());
  }
  return {};
}

// Value of one hex digit of either case; sets `bad` for anything else.
inline unsigned hexValue(unsigned char c, unsigned& bad) {
  const unsigned digit = static_cast<unsigned>(c) - '0';
  const unsigned letter = (static_cast<unsigned>(c) | 0x20u) - 'a';
  const bool isDigit = digit < 10;
  bad |= static_cast<unsigned>(!isDigit && letter >= 6);
  return isDigit ? digit : letter + 10;
}

// Decodes 2*n hex digits into n bytes; false when a character is not a hex digit.
bool decodeHexInto(std::string_view hex, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  const std::size_t n = hex.size() / 2;
  std::size_t i = 0;
  unsigned bad = 0;
#if defined(__SSE2__)
  // Sixteen digits at a time: classify, map to nibbles, then join each pair.
  const __m128i zero = _mm_set1_epi8('0' - 1), nine = _mm_set1_epi8('9' + 1);
  const __m128i a = _mm_set1_epi8('a' - 1), f = _mm_set1_epi8('f' + 1);
  const __m128i caseBit = _mm_set1_epi8(0x20), lowByte = _mm_set1_epi16(0x00FF);
  for (; i + 8 <= n; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    const __m128i lower = _mm_or_si128(c, caseBit);
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(c, zero), _mm_cmplt_epi8(c, nine));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(lower, a), _mm_cmplt_epi8(lower, f));
    bad |= static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter))) ^ 0xFFFFu;
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(isDigit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                     _mm_and_si128(isLetter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
    // Each 16-bit lane holds (high digit, low digit) in memory order.
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, lowByte), 4),
                                        _mm_srli_epi16(nibbles, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(joined, joined));
  }
#endif
  for (; i < n; ++i) {
    out[i] = static_cast<char>((hexValue(in[2 * i], bad) << 4) | hexValue(in[2 * i + 1], bad));
  }
  return bad == 0;
}

// The library ignores trailing NUL, tab, line feed, carriage return and blank on a key.
std::string_view trimKeyText(std::string_view text) {
  while (!text.empty()) {
    const char c = text.back();
    if (c != '\0' && c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

derivedKeys::~derivedKeys() { OPENSSL_cleanse(this, sizeof *this); }

Result<std::string> decodeHex(std::string_view input) {
  if (input.size() % 2 != 0) return Fail(errOddLengthHex());
  std::string out(input.size() / 2, '\0');
  if (!decodeHexInto(input, out.data())) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail(errInvalidHexCharacter());
  }
  return out;
}

Result<std::string> hkdf(const EVP_MD* hash, std::string_view ikm, std::size_t length,
                         std::string_view info, std::string_view salt) {
  const int size = hash == nullptr ? 0 : EVP_MD_get_size(hash);
  if (size <= 0) return Fail(errHMAC());
  const auto hashSize = static_cast<std::size_t>(size);
  if (length > 255 * hashSize) return Fail(errHKDFLength());
  MacFor mac(hash);
  std::uint8_t prk[EVP_MAX_MD_SIZE];
  Wipe wipePRK{prk, sizeof prk};
  if (!hkdfExtract(mac.ctx, hashSize, ikm, salt, prk)) return Fail(errHMAC());
  std::string out(length, '\0');
  if (!hkdfExpand(mac.ctx, hashSize, {reinterpret_cast<const char*>(prk), hashSize}, info,
                  reinterpret_cast<std::uint8_t*>(out.data()), length)) {
    return Fail(errHMAC());
  }
  return out;
}

Result<std::string> aesCTR(std::string_view input, std::string_view key, std::string_view iv) {
  std::string out(input.size(), '\0');
  auto done =
      aesCTRInto(bytes(input), input.size(), key, iv, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!done) return Fail(done.error());
  return out;
}

bool verifyHMAC(std::string_view expected, std::string_view message, std::string_view key) {
  std::uint8_t tag[kSHA256Size];
  if (!hmacSHA256(key, {message}, tag)) return false;
  if (expected.size() != sizeof tag) return false;
  return CRYPTO_memcmp(expected.data(), tag, sizeof tag) == 0;
}

Result<derivedKeys> keyOrPassword::deriveKeys(std::string_view salt) const {
  if (SecretType != 1 || Key.empty()) return Fail(errKeyType());
  // Both keys expand the same pseudo-random key, so it is extracted once.
  EVP_MAC_CTX* ctx = threadHMACSHA256();
  std::uint8_t prk[kSHA256Size];
  Wipe wipePRK{prk, sizeof prk};
  const std::string_view prkView{reinterpret_cast<const char*>(prk), sizeof prk};
  Result<derivedKeys> keys{std::in_place};  // built in place: one copy of the secrets
  if (!hkdfExtract(ctx, kSHA256Size, Key, salt, prk) ||
      !hkdfExpand(ctx, kSHA256Size, prkView, kAuthenticationInfo, keys->akey.data(),
                  keys->akey.size()) ||
      !hkdfExpand(ctx, kSHA256Size, prkView, kEncryptionInfo, keys->ekey.data(),
                  keys->ekey.size())) {
    return Fail(errHMAC());
  }
  return keys;
}

Result<RawKey> nativeCodec::loadKeyFromASCII() const {
  auto decoded = decodeHex(trimKeyText(cfg_.CookieKey));
  if (!decoded) return Fail(decoded.error());
  const std::string& b = *decoded;
  Wipe wipeDecoded{decoded->data(), decoded->size()};
  if (b.size() < headerSize + checksumSize) return Fail(errKeyTooShort());
  if (std::string_view(b).substr(0, headerSize) != kKeyHeader) return Fail(errKeyHeader());
  std::uint8_t sum[kSHA256Size];
  std::size_t sumSize = 0;
  const std::size_t body = b.size() - checksumSize;
  if (EVP_Q_digest(nullptr, "SHA256", nullptr, b.data(), body, sum, &sumSize) != 1 ||
      sumSize != sizeof sum) {
    return Fail(errSHA256());
  }
  if (CRYPTO_memcmp(sum, b.data() + body, checksumSize) != 0) return Fail(errKeyChecksum());
  if (b.size() != headerSize + keyByteSize + checksumSize) return Fail(errKeyLength());
  RawKey key;
  std::memcpy(key.data(), b.data() + headerSize, keyByteSize);
  return key;
}

Result<derivedKeys> nativeCodec::deriveKeys(std::string_view salt) const {
  if (salt.size() != saltSize) return Fail(errSaltSize());
  if (!key_) return Fail(key_.error());
  return keyOrPassword{1, view(*key_)}.deriveKeys(salt);
}

Result<std::string> nativeCodec::decryptInternal(std::string_view ciphertextHex) const {
  // The hex decoder's own error is not passed on: every bad value reads the same.
  auto decoded = decodeHex(ciphertextHex);
  if (!decoded) return Fail(errCookieHex());
  std::string& buf = *decoded;
  const std::size_t n = buf.size();
  if (n < minCiphertextSize) return Fail(errTooShort());
  const std::string_view all(buf);
  if (all.substr(0, headerSize) != kVersionHeader) return Fail(errVersion());

  const std::string_view salt = all.substr(headerSize, saltSize);
  const std::string_view iv = all.substr(headerSize + saltSize, ivSize);
  constexpr std::size_t bodyStart = headerSize + saltSize + ivSize;
  const std::size_t bodySize = n - minCiphertextSize;
  const std::string_view tag = all.substr(n - macSize);

  auto keys = deriveKeys(salt);
  if (!keys) return Fail(keys.error());
  if (!verifyHMAC(tag, all.substr(0, n - macSize), view(keys->akey))) return Fail(errIntegrity());

  // Decrypt in place, then move the plaintext to the front of the same buffer.
  auto* body = reinterpret_cast<std::uint8_t*>(buf.data() + bodyStart);
  auto done = aesCTRInto(body, bodySize, view(keys->ekey), iv, body);
  if (!done) return Fail(done.error());
  std::memmove(buf.data(), body, bodySize);
  buf.resize(bodySize);
  return std::move(buf);
}

Result<std::string> nativeCodec::encryptInternal(std::string_view plaintext) const {
  // Salt and IV come from one draw of the secure source: one lock instead of two.
  char saltAndIV[saltSize + ivSize];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(saltAndIV), sizeof saltAndIV) != 1) {
    return Fail(errRandom());
  }
  return sealEnvelope(plaintext, {saltAndIV, saltSize}, {saltAndIV + saltSize, ivSize});
}

Result<std::string> nativeCodec::sealEnvelope(std::string_view plaintext, std::string_view salt,
                                              std::string_view iv) const {
  auto keys = deriveKeys(salt);
  if (!keys) return Fail(keys.error());
  if (iv.size() != ivSize) return Fail(errAESIVSize());

  // The binary envelope is built in the upper half of the output, then widened to hex.
  const std::size_t n = minCiphertextSize + plaintext.size();
  std::string out(2 * n, '\0');
  char* env = out.data() + n;
  std::memcpy(env, kVersionHeader.data(), headerSize);
  std::memcpy(env + headerSize, salt.data(), saltSize);
  std::memcpy(env + headerSize + saltSize, iv.data(), ivSize);
  constexpr std::size_t bodyStart = headerSize + saltSize + ivSize;
  auto* body = reinterpret_cast<std::uint8_t*>(env + bodyStart);
  auto done = aesCTRInto(bytes(plaintext), plaintext.size(), view(keys->ekey), iv, body);
  if (!done) return Fail(done.error());
  const std::string_view signedPart(env, bodyStart + plaintext.size());
  if (!hmacSHA256(view(keys->akey), {signedPart},
                  reinterpret_cast<std::uint8_t*>(env + signedPart.size()))) {
    return Fail(errHMAC());
  }
  ExpandHexInPlace(out.data(), n);
  return out;
}

}  // namespace storefront::prestashop::cookie
