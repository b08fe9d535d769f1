/*
 * Trims, folds and searches text byte by byte, without the C locale. Trimming narrows the caller's
 * view and copies nothing, so the result lives only as long as the original text. Unicode white
 * space is recognised by matching its UTF-8 bytes directly at either end, and case folding touches
 * ASCII letters alone, which leaves multi-byte characters intact.
 */
#include "core/text.hpp"

namespace storefront {
namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool isASCIISpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The three-byte UTF-8 forms of the white-space characters U+1680 and above.
bool isSpace3(unsigned char a, unsigned char b, unsigned char c) {
  switch (a) {
    case 0xE1:
      return b == 0x9A && c == 0x80;  // U+1680
    case 0xE2:
      // These third bytes stand for U+2000 to U+200A, U+2028, U+2029 and U+202F.
      if (b == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF;
      return b == 0x81 && c == 0x9F;  // U+205F
    case 0xE3:
      return b == 0x80 && c == 0x80;  // U+3000
    default:
      return false;
  }
}

// Matches U+0085 and U+00A0, the white-space characters with two-byte forms.
bool isSpace2(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }

// Byte length of the white-space character at the start of s, or 0.
std::size_t leadingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (s.empty()) return 0;
  if (isASCIISpace(p[0])) return 1;
  if (s.size() >= 2 && isSpace2(p[0], p[1])) return 2;
  if (s.size() >= 3 && isSpace3(p[0], p[1], p[2])) return 3;
  return 0;
}

// Byte length of the white-space character at the end of s, or 0.
std::size_t trailingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n == 0) return 0;
  // In valid UTF-8 a byte below 0x80 is never part of a longer character, so the last byte alone
  // decides this case.
  if (isASCIISpace(p[n - 1])) return 1;
  if (n >= 2 && isSpace2(p[n - 2], p[n - 1])) return 2;
  if (n >= 3 && isSpace3(p[n - 3], p[n - 2], p[n - 1])) return 3;
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  for (std::size_t n = leadingSpace(s); n != 0; n = leadingSpace(s)) s.remove_prefix(n);
  for (std::size_t n = trailingSpace(s); n != 0; n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

std::string_view TrimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view TrimByte(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Folding works byte for byte and cannot change a length, so unequal sizes settle the result.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

bool HasToken(std::string_view list, std::string_view token) {
  bool found = false;
  // Empty elements are skipped, so an empty token matches nothing; once found is set, no further
  // comparison is made.
  ForEachListElement(list,
                     [&](std::string_view element) { found = found || EqualFold(element, token); });
  return found;
}

}  // namespace storefront
