/*
 * Sorts a URL by the text before its first colon and returns either the same view, still pointing
 * at the caller's characters, or the constant inert address.
 */
#include "html/url_check.hpp"

#include <array>

namespace storefront::html {
namespace {

constexpr std::array<std::string_view, 6> kAllowedSchemes = {"http", "https", "mailto",
                                                             "tel",  "ftp",   "ftps"};

bool EqualsLowerASCII(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view CheckURL(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return url;
  const std::string_view scheme = url.substr(0, colon);
  // A slash before the colon puts the colon inside a path, as in "a/b:c", so it ends no scheme.
  if (scheme.find('/') != std::string_view::npos) return url;
  for (const std::string_view allowed : kAllowedSchemes) {
    if (EqualsLowerASCII(scheme, allowed)) return url;
  }
  return kInertURL;
}

}  // namespace storefront::html
