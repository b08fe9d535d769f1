// The scheme check applied to every URL a page links to.
#pragma once

#include <string_view>

namespace storefront::html {

// What a rejected URL becomes: it navigates nowhere.
inline constexpr std::string_view kInertURL = "about:invalid#unsafe-url";

// Returns url unchanged when it is relative (no ':' at all, or a '/' before the first
// ':') or when its scheme is http, https, mailto, tel, ftp or ftps in any case;
// otherwise kInertURL. The result is still text to be escaped.
std::string_view CheckURL(std::string_view url);

}  // namespace storefront::html
