/*
 * Builds statement texts in one left-to-right scan that copies the stretches between marks.
 */
#include "prestashop/catalog/statement.hpp"

#include "core/text.hpp"

namespace storefront::prestashop::catalog {

std::string PrefixedStatement(std::string_view text, std::string_view prefix) {
  text = TrimSpace(text);
  std::string out;
  out.reserve(text.size() + 8 * prefix.size());
  for (size_t pos = 0;;) {
    const size_t at = text.find("%s", pos);
    if (at == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, at - pos));
    out.append(prefix);
    // Continues after the mark in `text`, so an inserted prefix is never scanned itself.
    pos = at + 2;
  }
}

}  // namespace storefront::prestashop::catalog
