// Cookie codec cost per call, next to the OpenSSL work alone that any implementation of
// the envelope must do (the floor): four HMAC-SHA256 (HKDF extract, two expands, the
// tag), one AES-256-CTR pass, and for encryption 48 random bytes.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <string>

#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/codec_internal.hpp"

namespace {

using storefront::prestashop::cookie::Codec;
using storefront::prestashop::cookie::Config;
using storefront::prestashop::cookie::NewCodec;
using storefront::prestashop::cookie::SessionContext;

// A key text for raw key bytes 00..1f.
const char* kKeyText =
    "def00000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "c8bd80416dc6496a3834f9792dfed9fae0cdfcb55b5231ed6489b86a4322d302";

// A signed-in visitor with a cart: about 300 bytes, as the shop writes it.
std::string TypicalPayload() {
  const std::string s = "\xC2\xA4";
  return "date_add|2024-05-01 13:45:09" + s + "id_lang|1" + s + "id_currency|1" + s +
         "iso_code_country|FR" + s + "id_guest|48213" + s + "id_connections|90211" + s +
         "id_customer|1207" + s + "customer_lastname|Dupont" + s + "customer_firstname|Marie" + s +
         "logged|1" + s + "is_guest|0" + s + "email|marie.dupont@example.com" + s +
         "session_id|5521" + s + "id_cart|3312" + s + "checksum|" + std::string(64, 'a');
}

Config MakeConfig() {
  Config cfg;
  cfg.CookieName = "PrestaShop-bench";
  cfg.CookieKey = kKeyText;
  return cfg;
}

std::shared_ptr<const Codec> MakeCodec() { return NewCodec(MakeConfig()).value(); }

void BM_Decode(benchmark::State& state) {
  const auto codec = MakeCodec();
  SessionContext session;
  session.Plaintext = TypicalPayload();
  const std::string raw = codec->Encode(session).value();
  for (auto _ : state) {
    auto s = codec->Decode(raw);
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel(std::to_string(session.Plaintext.size()) + "-byte payload");
}
BENCHMARK(BM_Decode);

// The envelope alone (hex, key pair, tag, AES), without the payload parse.
void BM_DecryptEnvelope(benchmark::State& state) {
  const storefront::prestashop::cookie::nativeCodec codec(MakeConfig());
  const std::string raw = codec.encryptInternal(TypicalPayload()).value();
  for (auto _ : state) {
    auto plain = codec.decryptInternal(raw);
    benchmark::DoNotOptimize(plain);
  }
}
BENCHMARK(BM_DecryptEnvelope);

void BM_Encode(benchmark::State& state) {
  const auto codec = MakeCodec();
  SessionContext session;
  session.Plaintext = TypicalPayload();
  for (auto _ : state) {
    auto v = codec->Encode(session);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Encode);

// The middleware's case after a change: the payload is serialized from Values first.
void BM_EncodeFromValues(benchmark::State& state) {
  const auto codec = MakeCodec();
  SessionContext in;
  in.Plaintext = TypicalPayload();
  SessionContext session = codec->Decode(codec->Encode(in).value()).value();
  session.Plaintext.clear();
  for (auto _ : state) {
    auto v = codec->Encode(session);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_EncodeFromValues);

// The OpenSSL calls alone, with every context set up once outside the loop.
struct Floor {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* hmac = EVP_MAC_CTX_new(mac);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  EVP_CIPHER_CTX* aes = EVP_CIPHER_CTX_new();
  std::array<unsigned char, 32> key{}, prk{}, akey{}, ekey{}, tag{};
  std::array<unsigned char, 48> saltAndIV{};
  std::string body;  // header, salt, IV and ciphertext of the payload
  std::string out;

  Floor() : body(52 + TypicalPayload().size(), 'x'), out(TypicalPayload().size(), '\0') {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_CTX_set_params(hmac, params);
    EVP_EncryptInit_ex2(aes, cipher, nullptr, nullptr, nullptr);
  }
  ~Floor() {
    EVP_MAC_CTX_free(hmac);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(aes);
    EVP_CIPHER_free(cipher);
  }
  void Mac(const unsigned char* k, const void* msg, std::size_t n, unsigned char* dst) {
    std::size_t len = 0;
    EVP_MAC_init(hmac, k, 32, nullptr);
    EVP_MAC_update(hmac, static_cast<const unsigned char*>(msg), n);
    EVP_MAC_final(hmac, dst, &len, 32);
  }
  void Run() {
    Mac(saltAndIV.data(), key.data(), key.size(), prk.data());
    Mac(prk.data(), "DefusePHP|V2|KeyForAuthentication\x01", 34, akey.data());
    Mac(prk.data(), "DefusePHP|V2|KeyForEncryption\x01", 30, ekey.data());
    Mac(akey.data(), body.data(), body.size(), tag.data());
    int n = 0;
    EVP_EncryptInit_ex2(aes, nullptr, ekey.data(), saltAndIV.data() + 32, nullptr);
    EVP_EncryptUpdate(aes, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(body.data() + 52),
                      static_cast<int>(out.size()));
  }
};

void BM_FloorDecrypt(benchmark::State& state) {
  Floor f;
  for (auto _ : state) {
    f.Run();
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_FloorDecrypt);

void BM_FloorEncrypt(benchmark::State& state) {
  Floor f;
  for (auto _ : state) {
    RAND_bytes(f.saltAndIV.data(), static_cast<int>(f.saltAndIV.size()));
    f.Run();
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_FloorEncrypt);

}  // namespace
