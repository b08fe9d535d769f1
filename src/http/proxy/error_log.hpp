// The proxy's failure lines on standard error, beside the JSON log:
// "2026/12/20 21:04:05 http: proxy error: <reason>" in local time.
#pragma once

#include <string>
#include <string_view>

namespace storefront::http::proxy {

// The line for reason, with its final line feed.
std::string ProxyErrorLine(std::string_view reason);

// Writes the line whole through the log writer (never waiting on standard error), and
// counts the upstream error.
void LogProxyError(std::string_view reason);

}  // namespace storefront::http::proxy
