#include "core/hex.hpp"

#include <array>
#include <cstring>

namespace storefront {
namespace {

// Two lower-case hex digits for every byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  constexpr char digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 0x0F]};
  return t;
}();

}  // namespace

// Byte i is read before its two digits land on positions 2i and 2i+1, which are never
// past n+i.
void ExpandHexInPlace(char* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto& pair = kHexPairs[static_cast<unsigned char>(out[n + i])];
    out[2 * i] = pair[0];
    out[2 * i + 1] = pair[1];
  }
}

std::string EncodeHex(const unsigned char* bytes, std::size_t n) {
  std::string out(2 * n, '\0');
  if (n != 0) std::memcpy(out.data() + n, bytes, n);
  ExpandHexInPlace(out.data(), n);
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  return EncodeHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace storefront
