// Small text helpers shared by the modules: trimming, ASCII case folding and
// comma-separated lists as HTTP fields carry them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace storefront {

// `s` without leading and trailing Unicode white space (ASCII blank, tab, line feed,
// vertical tab, form feed, carriage return, and U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 in UTF-8). The result views `s`.
std::string_view TrimSpace(std::string_view s);

// `s` without blanks and tabs at either end: the optional white space around HTTP
// field values and list elements. The result views `s`.
std::string_view TrimBlank(std::string_view s);

// `s` without any `c` at either end (a view of `s`).
std::string_view TrimByte(std::string_view s, char c);

// `s` with the ASCII letters A-Z lower-cased; every other byte unchanged.
std::string ToLowerASCII(std::string_view s);

// True when `a` and `b` are equal with ASCII letters compared regardless of case; other
// bytes, UTF-8 included, must match exactly.
bool EqualFold(std::string_view a, std::string_view b);

// True when `s` begins with `prefix`, ASCII letters compared regardless of case.
bool StartsWithFold(std::string_view s, std::string_view prefix);

// Calls fn(element) for each element of a comma-separated list ("a, b,,c"), each
// without surrounding blanks and tabs; empty elements are skipped.
template <class Fn>
void ForEachListElement(std::string_view list, Fn&& fn) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view element = TrimBlank(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (!element.empty()) fn(element);
  }
}

// True when the comma-separated list holds `token`, compared as EqualFold does.
bool HasToken(std::string_view list, std::string_view token);

// `s` as PHP's (int) cast reads a string (PHP 7.1 and later, 64-bit), so that a value the
// shop casts reads here as it does there: white space (blank, \t, \n, \r, \v, \f) and a
// sign may lead; the longest number that follows counts and the rest is ignored ("12abc"
// is 12, "abc" and "" are 0); a fraction or an exponent makes it a float cut toward zero
// ("1.9" is 1, "1e3" is 1000); beyond the 64-bit range it saturates to INT64_MAX or
// INT64_MIN, but a number too large even for a double (over 308 digits) is 0, as PHP
// makes infinity 0.
std::int64_t PhpIntCast(std::string_view s);

}  // namespace storefront
