// The shop's friendly-URL form of a text (Tools::str2url), which its product links
// use for the reference, brand, supplier, meta texts and tags.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace storefront::prestashop::routes {

// As PrestaShop 8.1 computes it: the text trimmed and lower-cased (UTF-8, an invalid
// byte sequence read as "?"), then, unless accented characters are allowed
// (PS_ALLOW_ACCENTED_CHARS_URL), transliterated to ASCII by ICU's "Any-Latin;
// Latin-ASCII"; every character but ASCII letters and digits, white space, ' : / [ ] -
// and letters of any script removed; each run of ASCII white space and ' : / [ ] -
// written as one "-". Safe for concurrent use.
std::string Str2URL(std::string_view text, bool allowAccentedChars);

// Fails when this ICU cannot build "Any-Latin; Latin-ASCII" (Str2URL would then keep
// accented characters): start-up asks before links need it.
Result<void> CheckStr2URL();

}  // namespace storefront::prestashop::routes
