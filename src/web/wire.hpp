// Internal to the server: the small pieces of HTTP/1.1 text that reading requests
// and writing answers share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace storefront::web::detail {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Blanks and tabs around a field value (the only whitespace HTTP allows there).
std::string_view Trim(std::string_view s);
// Whether a comma-separated field value lists the token (case-insensitive).
bool HasToken(std::string_view list, std::string_view token);
bool ValidFieldName(std::string_view n);
// A field value with CR, LF and NUL replaced by blanks, so no value can add fields.
void AppendFieldValue(std::string& out, std::string_view v);
void AppendNumber(std::string& out, std::uint64_t n);
// A decimal Content-Length value, blanks around it allowed.
bool ParseLength(std::string_view v, std::uint64_t& n);
void AppendStatusLine(std::string& out, int status);
// The current time as an HTTP date, formatted once per second and thread.
std::string_view HTTPDate();

}  // namespace storefront::web::detail
