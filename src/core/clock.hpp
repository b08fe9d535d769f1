// The one cached wall clock: the texts of the current second (log time stamp, plain
// line stamp, HTTP date) are computed at most once per second on each thread, so a
// record or an answer costs a clock read and a copy, not a calendar conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace storefront::clock {

// Nanoseconds since the Unix epoch, from the real-time clock.
std::int64_t UnixNanos();

// Appends the current time as RFC 3339 in the local zone with up to nine fractional
// digits, trailing zeros dropped ("2026-12-20T21:04:05.123+01:00"): the log's "time".
void AppendLogTime(std::string& out);
// The same for a given time; computed afresh, the cache of the current second is left alone.
void AppendLogTime(std::string& out, std::int64_t unixNanos);

// "2026/12/20 21:04:05", local time, of the current second: the plain lines' stamp.
// The view stays valid until this thread's next call in a later second.
std::string_view PlainTime();

// "Sun, 06 Nov 1994 08:49:37 GMT" of the current second: the HTTP Date field.
// The view stays valid until this thread's next call in a later second.
std::string_view HTTPDate();

}  // namespace storefront::clock
