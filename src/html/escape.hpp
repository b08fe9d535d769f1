// Text escaping for HTML content and attribute values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace storefront::html {

// Appends s with exactly five replacements: & ' < > " become &amp; &#39; &lt; &gt; &#34;.
// Every other byte is copied unchanged.
void AppendEscaped(std::string& out, std::string_view s);

// The escaped form of s.
std::string Escape(std::string_view s);

// The building blocks, for writers with their own buffer: the length of the longest
// prefix of s that escaping leaves unchanged, and what a replaced byte becomes.
std::size_t PlainPrefix(std::string_view s);
std::string_view Replacement(char c);

// Calls emit(piece) with the escaped form of s in order.
template <class Emit>
void ForEachEscaped(std::string_view s, Emit&& emit) {
  while (!s.empty()) {
    const std::size_t n = PlainPrefix(s);
    if (n > 0) emit(s.substr(0, n));
    if (n == s.size()) return;
    emit(Replacement(s[n]));
    s.remove_prefix(n + 1);
  }
}

}  // namespace storefront::html
