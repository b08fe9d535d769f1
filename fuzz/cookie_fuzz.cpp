// Fuzz target: hostile cookie values and payloads through the cookie codec.
// Besides not crashing, it checks what must hold for any input: a value that decodes
// encodes and decodes again to the same payload, and payload parsing is stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prestashop/cookie/codec_internal.hpp"

namespace {

using namespace storefront::prestashop::cookie;

// A fixed key text for raw key bytes 00..1f.
constexpr const char* kKeyText =
    "def00000000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "c8bd80416dc6496a3834f9792dfed9fae0cdfcb55b5231ed6489b86a4322d302";

const nativeCodec& TheCodec() {
  static const nativeCodec codec([] {
    Config cfg;
    cfg.CookieName = "PrestaShop-fuzz";
    cfg.CookieKey = kKeyText;
    return cfg;
  }());
  return codec;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

void CheckPayload(std::string_view text) {
  const parsedPayload p = parsePlaintext(text);
  const std::string written = serializeValues(p.Values, p.OrderedKeys);
  const parsedPayload again = parsePlaintext(written);
  Check(again.Values == p.Values, "parse(serialize(parse(x))) keeps the values");
  Check(again.OrderedKeys == p.OrderedKeys, "parse(serialize(parse(x))) keeps the key order");
  Check(serializeValues(again.Values, again.OrderedKeys) == written, "serialize is stable");
}

void CheckDecode(std::string_view raw) {
  auto session = TheCodec().Decode(raw);
  if (!session) {
    Check(!session.error().Message().empty(), "an error has a text");
    return;
  }
  Check(raw.empty() ? session->Status == ParseStatus::Anonymous
                    : session->Status == ParseStatus::Decoded,
        "status matches the input");
  auto value = TheCodec().Encode(*session);
  Check(value.has_value(), "a decoded session encodes");
  Check(value->size() == 2 * (minCiphertextSize + session->Plaintext.size()), "envelope size");
  auto back = TheCodec().Decode(*value);
  Check(back.has_value() && back->Plaintext == session->Plaintext, "encode then decode");
  Check(back->Values == session->Values, "values survive a round trip");
}

void CheckRoundTrip(std::string_view plaintext) {
  auto value = TheCodec().encryptInternal(plaintext);
  Check(value.has_value(), "any plaintext encrypts");
  auto back = TheCodec().decryptInternal(*value);
  Check(back.has_value() && *back == plaintext, "decrypt(encrypt(x)) == x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckDecode(input);
  CheckPayload(input);
  if (size <= 4096) CheckRoundTrip(input);
  return 0;
}
