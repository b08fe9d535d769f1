/*
 * Formats through fixed English name tables and parses by trying three strptime patterns in turn,
 * in UTC both ways; nothing is kept between calls.
 */
#include "web/http_date.hpp"

#include <cstdio>

namespace storefront::web {

namespace {
// Indexed by tm_wday, where 0 is Sunday; kMonths goes by tm_mon, where 0 is January.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

void AppendHTTPDate(std::string& out, std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (n > 0) out.append(buf, static_cast<size_t>(n));
}

std::string FormatHTTPDate(std::time_t t) {
  std::string out;
  AppendHTTPDate(out, t);
  return out;
}

std::optional<std::time_t> ParseHTTPDate(std::string_view s) {
  const std::string text(s);
  // strptime reads names in the C locale, which the service never changes.
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Fresh for each pattern, so fields filled by a failed attempt do not leak into the next.
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    // The pattern must use up the whole text: anything after "GMT" or the year refuses it.
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace storefront::web
