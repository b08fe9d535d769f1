// Internal to the server: the small pieces of HTTP/1.1 text that reading requests
// and writing answers share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>

#include "core/task.hpp"
#include "core/text.hpp"

namespace storefront::web::detail {

// Socket and timer waits complete with (error_code, value...). A deferred operation is
// awaited in the caller's own frame, where use_awaitable would start a coroutine frame
// of its own for every wait: that frame is per read and write on the request path,
// and one more per idle connection.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::deferred);

// Blanks and tabs around a field value (the only whitespace HTTP allows there).
inline std::string_view Trim(std::string_view s) { return TrimBlank(s); }
using storefront::HasToken;
using storefront::StartsWithFold;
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
