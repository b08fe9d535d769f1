// Fuzz target: hostile PHP configuration text through the readers of the shop's
// installation files. Two are compared with plain scanners of the same grammar:
// parseDefine finds the first `define('<key>',<blanks>'<value>'`, parsePHPParameters
// every `'key' => 'value'` pair of single-quoted PHP strings, escapes undone in both.
// The comment stripper runs first in the service: its output is stripped already.
// The key for parseDefine is the input's first line when it is short, so hostile keys
// (regular-expression syntax, quotes, high bytes) are tried as well as the real ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "prestashop/config/bootstrap.hpp"

namespace {

using storefront::fuzz::Check;
using Params = std::map<std::string, std::string, std::less<>>;

// The blanks of the expressions' "\s": tab, line feed, form feed, carriage return, space.
bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// A single-quoted PHP string body starting at i (just after the opening quote): the end
// of the body at its closing quote, or none. "\x" pairs are taken whole.
std::optional<std::size_t> BodyEnd(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (s[i] == '\'') return i;
    i += s[i] == '\\' ? 2 : 1;
  }
  return std::nullopt;
}

std::string Unquote(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '\'')) ++i;
    out += s[i];
  }
  return out;
}

std::string ModelDefine(std::string_view input, std::string_view key) {
  const std::string head = "define('" + std::string(key) + "',";
  for (std::size_t at = input.find(head); at != std::string_view::npos;
       at = input.find(head, at + 1)) {
    const std::size_t open = SkipBlanks(input, at + head.size());
    if (open >= input.size() || input[open] != '\'') continue;
    const auto close = BodyEnd(input, open + 1);
    if (!close) continue;
    return Unquote(input.substr(open + 1, *close - open - 1));
  }
  return {};
}

Params ModelParameters(std::string_view s) {
  Params out;
  std::size_t i = 0;
  while (i < s.size()) {
    // Leftmost match: try every quote in turn as the start of a pair.
    const std::size_t start = s.find('\'', i);
    if (start == std::string_view::npos) break;
    const auto keyEnd = BodyEnd(s, start + 1);
    bool matched = false;
    if (keyEnd && *keyEnd > start + 1) {
      std::size_t j = SkipBlanks(s, *keyEnd + 1);
      if (s.substr(j, 2) == "=>") {
        j = SkipBlanks(s, j + 2);
        if (j < s.size() && s[j] == '\'') {
          if (const auto valueEnd = BodyEnd(s, j + 1)) {
            out.insert_or_assign(Unquote(s.substr(start + 1, *keyEnd - start - 1)),
                                 Unquote(s.substr(j + 1, *valueEnd - j - 1)));
            i = *valueEnd + 1;
            matched = true;
          }
        }
      }
    }
    if (!matched) i = start + 1;
  }
  return out;
}

void CheckDefine(std::string_view input, std::string_view key) {
  const std::string value = storefront::prestashop::config::parseDefine(input, key);
  Check(value == ModelDefine(input, key), "parseDefine agrees with the scanner");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string_view key : {"_COOKIE_KEY_", "_COOKIE_IV_", "_DB_PREFIX_"})
    CheckDefine(input, key);
  if (const std::size_t nl = input.find('\n'); nl != std::string_view::npos && nl <= 64)
    CheckDefine(input.substr(nl + 1), input.substr(0, nl));

  const Params params = storefront::prestashop::config::parsePHPParameters(input);
  Check(params == ModelParameters(input), "parsePHPParameters agrees with the scanner");

  if (const auto stripped = storefront::prestashop::config::stripPHPComments(input)) {
    Check(stripped->size() <= input.size(), "stripping never adds text");
    const auto again = storefront::prestashop::config::stripPHPComments(*stripped);
    Check(again && *again == *stripped, "stripped text has no comment left");
  }
  return 0;
}
