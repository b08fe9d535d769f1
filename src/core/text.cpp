#include "core/text.hpp"

#include <charconv>
#include <limits>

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

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// PHP's white space before a numeric string: blank, \t, \n, \r, \v, \f.
bool isPHPSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The end of a run of digits starting at i.
std::size_t skipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

// A float cast as PHP casts it (zend_dval_to_lval_cap): cut toward zero, saturated
// outside the 64-bit range.
std::int64_t castDouble(double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (d < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::int64_t PhpIntCast(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isPHPSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t begin = i;  // the unsigned number
  std::size_t end = skipDigits(s, i);
  bool isFloat = false;
  if (end > begin) {
    if (end < s.size() && s[end] == '.') {
      isFloat = true;
      end = skipDigits(s, end + 1);
    }
  } else if (end + 1 < s.size() && s[end] == '.' && isDigit(s[end + 1])) {
    isFloat = true;
    end = skipDigits(s, end + 1);
  } else {
    return 0;
  }
  // An exponent counts only with digits ("1e" is 1, "1e+5" is 100000).
  if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
    std::size_t e = end + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && isDigit(s[e])) {
      isFloat = true;
      end = skipDigits(s, e);
    }
  }
  const std::string_view number = s.substr(begin, end - begin);
  if (!isFloat) {
    // Up to 18 significant digits always fit; more go through a double, as in PHP.
    std::string_view digits = number;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() <= 18) {
      std::int64_t v = 0;
      for (const char c : digits) v = v * 10 + (c - '0');
      return negative ? -v : v;
    }
    if (digits.size() == 19 && digits < "9223372036854775808") {
      std::int64_t v = 0;
      for (const char c : digits) v = v * 10 + (c - '0');
      return negative ? -v : v;
    }
  }
  double d = 0;
  const auto r = std::from_chars(number.data(), number.data() + number.size(), d);
  // Out of range: infinity (or a value below the smallest double), which PHP casts to 0.
  if (r.ec != std::errc()) return 0;
  return castDouble(negative ? -d : d);
}

}  // namespace storefront
