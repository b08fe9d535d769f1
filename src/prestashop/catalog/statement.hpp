// Statement texts with the table prefix put in place once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "sql/db.hpp"

namespace storefront::prestashop::catalog {

// `text` with every "%s" replaced by `prefix` and the white space around the whole
// statement removed; line breaks and indentation inside stay.
std::string PrefixedStatement(std::string_view text, std::string_view prefix);

// Positional parameters without a braced list, which g++ 12 mishandles inside
// coroutines.
template <class... Values>
sql::Params Bind(Values&&... values) {
  sql::Params params;
  params.reserve(sizeof...(values));
  (params.emplace_back(std::forward<Values>(values)), ...);
  return params;
}

}  // namespace storefront::prestashop::catalog
