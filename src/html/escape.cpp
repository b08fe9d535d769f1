/*
 * Finds runs that need no escaping and copies them whole, replacing only the bytes between them.
 * PlainPrefix gives the length of the next run and Replacement the text for the byte that ended
 * it; the append functions drive both through the header's ForEachEscaped.
 */
#include "html/escape.hpp"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace storefront::html {
namespace {

// 1 for the five bytes that are replaced.
constexpr std::array<std::uint8_t, 256> kSpecial = [] {
  std::array<std::uint8_t, 256> t{};
  for (const unsigned char c : {'&', '\'', '<', '>', '"'}) t[c] = 1;
  return t;
}();

}  // namespace

std::size_t PlainPrefix(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: most text has no byte to replace.
  const __m128i amp = _mm_set1_epi8('&'), apos = _mm_set1_epi8('\''), lt = _mm_set1_epi8('<'),
                gt = _mm_set1_epi8('>'), quot = _mm_set1_epi8('"');
  // Takes full blocks only, so no load reads past the end; the loop below handles the up to
  // fifteen bytes left.
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, apos)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))),
                     _mm_cmpeq_epi8(v, quot));
    // Bit k of the mask is byte k of the block: a first '<' at offset 3 makes bit 3 the lowest one
    // set, so the result is i + 3.
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return i + __builtin_ctz(mask);
  }
#endif
  while (i < s.size() && !kSpecial[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

std::string_view Replacement(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '\'':
      return "&#39;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    default:
      return {};
  }
}

void AppendEscaped(std::string& out, std::string_view s) {
  ForEachEscaped(s, [&out](std::string_view piece) { out.append(piece); });
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

}  // namespace storefront::html
