// Lexical cleaning of slash-separated paths, as the shop's and Go's path rules do.
#pragma once

#include <string>
#include <string_view>

namespace storefront {

// Drops empty and "." elements, resolves ".." against the element before it (never
// above the root), removes a trailing "/"; "" becomes ".".
std::string CleanPath(std::string_view path);

// The path without its last element, cleaned: "a/b/c" gives "a/b", "c" gives ".".
std::string DirPath(std::string_view path);

}  // namespace storefront
