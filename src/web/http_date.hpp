// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), written and read.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace storefront::web {

// IMF-fixdate of a Unix time.
std::string FormatHTTPDate(std::time_t t);
// Appends the IMF-fixdate without building a string.
void AppendHTTPDate(std::string& out, std::time_t t);
// Reads the three forms HTTP allows (IMF-fixdate, RFC 850, asctime); nullopt otherwise.
std::optional<std::time_t> ParseHTTPDate(std::string_view s);

}  // namespace storefront::web
