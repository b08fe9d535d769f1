/*
 * Formats wall-clock time as text for log records, plain lines and HTTP headers. Calls for the
 * present read the real-time clock and go through Current, which keeps one Second per thread and
 * refills all its texts together when the second changes. The log time adds its fraction afresh on
 * each call, since only whole seconds are cached. A caller-supplied time goes round that cache.
 */
#include "core/clock.hpp"

#include <climits>
#include <ctime>

#include <fmt/format.h>

namespace storefront::clock {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A short text kept in place (no allocation when the second changes).
template <size_t N>
struct Text {
  char data[N] = {};
  size_t len = 0;

  template <class... Args>
  void Format(fmt::format_string<Args...> f, Args&&... args) {
    // format_to_n returns the length the whole text would have had, even when it wrote only N
    // characters, so the cap keeps View inside data.
    len = static_cast<size_t>(fmt::format_to_n(data, N, f, std::forward<Args>(args)...).size);
    if (len > N) len = N;
  }
  std::string_view View() const { return {data, len}; }
};

// The texts of one second.
struct Second {
  // Matches no second the clock gives, so a thread's first Current call fills the texts.
  std::int64_t secs = INT64_MIN;
  Text<24> stamp;  // "2006-01-02T15:04:05", local
  Text<8> zone;    // "Z" or "+01:00"
  Text<24> plain;  // "2006/01/02 15:04:05", local
  Text<32> http;   // "Mon, 02 Jan 2006 15:04:05 GMT"
};

void FillLocal(Second& s, std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  const int year = tm.tm_year + 1900, month = tm.tm_mon + 1;
  s.stamp.Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec);
  s.plain.Format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", year, month, tm.tm_mday, tm.tm_hour,
                 tm.tm_min, tm.tm_sec);
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    s.zone.Format("Z");
  } else {
    // The sign is printed apart, so the division works on the magnitude: -12600 gives 3 hours and
    // 210 % 60 = 30 minutes, "-03:30".
    const long a = off < 0 ? -off : off;
    s.zone.Format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  }
}

void FillHTTP(Second& s, std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  s.http.Format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Fill(Second& s, std::int64_t secs) {
  FillLocal(s, secs);
  FillHTTP(s, secs);
  // Set after the texts, as Current takes a matching number to mean they are ready.
  s.secs = secs;
}

// Whole seconds and the nanoseconds within, rounding towards the past.
std::pair<std::int64_t, std::int64_t> Split(std::int64_t unixNanos) {
  std::int64_t secs = unixNanos / 1'000'000'000;
  std::int64_t nanos = unixNanos % 1'000'000'000;
  // Division truncates towards zero, so -1 ns splits into 0 and -1; this turns it into second -1
  // and 999999999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return {secs, nanos};
}

void AppendFraction(std::string& out, std::int64_t nanos) {
  if (nanos == 0) return;
  char frac[10];
  frac[0] = '.';
  for (int k = 9; k >= 1; --k) {
    frac[k] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  // Zero returned early, so some digit is not '0' and the trim stops before the point: 123000000
  // becomes ".123".
  size_t len = 10;
  while (frac[len - 1] == '0') --len;
  out.append(frac, len);
}

void AppendLog(std::string& out, const Second& s, std::int64_t nanos) {
  out += s.stamp.View();
  AppendFraction(out, nanos);
  out += s.zone.View();
}

// The current second's texts of this thread, brought up to date for `secs`.
const Second& Current(std::int64_t secs) {
  thread_local Second current;
  if (current.secs != secs) Fill(current, secs);
  return current;
}

std::int64_t NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace

std::int64_t UnixNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void AppendLogTime(std::string& out) {
  const auto [secs, nanos] = Split(UnixNanos());
  AppendLog(out, Current(secs), nanos);
}

void AppendLogTime(std::string& out, std::int64_t unixNanos) {
  const auto [secs, nanos] = Split(unixNanos);
  // A separate Second, so an older time does not evict the current one; its HTTP text stays
  // unfilled because AppendLog does not read it.
  Second s;
  FillLocal(s, secs);
  AppendLog(out, s, nanos);
}

std::string_view PlainTime() { return Current(NowSeconds()).plain.View(); }

std::string_view HTTPDate() { return Current(NowSeconds()).http.View(); }

}  // namespace storefront::clock
