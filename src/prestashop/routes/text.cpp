// Expression escaping for the routes folder: literal rule text inside a pattern.
#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes::detail {

namespace {

bool isMeta(char c) {
  switch (c) {
    case '\\':
    case '.':
    case '+':
    case '*':
    case '?':
    case '(':
    case ')':
    case '|':
    case '[':
    case ']':
    case '{':
    case '}':
    case '^':
    case '$':
      return true;
    default:
      return false;
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view literal) {
  for (const char c : literal) {
    if (isMeta(c)) out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace storefront::prestashop::routes::detail
