// Small text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>

namespace storefront {

// `s` without leading and trailing Unicode white space (ASCII blank, tab, line feed,
// vertical tab, form feed, carriage return, and U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000 in UTF-8). The result views `s`.
std::string_view TrimSpace(std::string_view s);

// `s` with the ASCII letters A-Z lower-cased; every other byte unchanged.
std::string ToLowerASCII(std::string_view s);

}  // namespace storefront
