// JSON answers: content type unless already set, compact body plus a line feed,
// < > & escaped, two-space indentation when the query has "pretty".
#pragma once

#include <boost/json/fwd.hpp>

#include "web/context.hpp"

namespace storefront::web {

Task<Result<void>> JSON(Context& c, int status, const boost::json::value& v);
// {"key": "value"} without building a JSON value.
Task<Result<void>> JSONText(Context& c, int status, std::string_view key, std::string_view value);

}  // namespace storefront::web
