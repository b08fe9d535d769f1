#include "log/logger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace storefront::log {

namespace {
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

Logger g_default{1};

// Length of a valid UTF-8 sequence at s[i], or 0 when invalid.
size_t UTF8Len(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Bytes copied as they are: printable ASCII other than the quote and the backslash
// (and, when asked, the three HTML-special characters).
struct PlainTable {
  bool plain[2][256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) {
      const bool p = c != '"' && c != '\\';
      plain[0][c] = p;
      plain[1][c] = p && c != '<' && c != '>' && c != '&';
    }
  }
};
constexpr PlainTable kPlain;
}  // namespace

void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool* plain = kPlain.plain[escapeHTML ? 1 : 0];
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Runs of plain bytes are appended at once.
    size_t j = i;
    while (j < s.size() && plain[static_cast<unsigned char>(s[j])]) ++j;
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i == s.size()) break;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      ++i;
      continue;
    }
    const size_t n = UTF8Len(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are escaped, as JavaScript would choke on them.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (s[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

void Value::AppendJSON(std::string& out) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          AppendJSONString(out, v, /*escapeHTML=*/false);
        } else if constexpr (std::is_same_v<T, double>) {
          fmt::format_to(std::back_inserter(out), "{}", v);
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      v_);
}

namespace {
// "2006-01-02T15:04:05" and the zone suffix of one second in the local zone.
struct SecondText {
  std::int64_t secs = INT64_MIN;
  char stamp[32] = {};
  size_t stampLen = 0;
  char zone[8] = {};
  size_t zoneLen = 0;
};

void FillSecond(SecondText& st, std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  st.stampLen = static_cast<size_t>(fmt::format_to_n(st.stamp, sizeof st.stamp,
                                                     "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}",
                                                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                     tm.tm_hour, tm.tm_min, tm.tm_sec)
                                        .size);
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    st.zone[0] = 'Z';
    st.zoneLen = 1;
  } else {
    const long a = off < 0 ? -off : off;
    st.zoneLen = static_cast<size_t>(fmt::format_to_n(st.zone, sizeof st.zone, "{}{:02}:{:02}",
                                                      off < 0 ? '-' : '+', a / 3600, (a / 60) % 60)
                                         .size);
  }
  st.secs = secs;
}

// Appends the time; `second` holds the calendar text of the last second asked for.
void AppendTime(std::string& out, std::int64_t unixNanos, SecondText& second) {
  std::int64_t secs = unixNanos / 1'000'000'000;
  std::int64_t nanos = unixNanos % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  if (second.secs != secs) FillSecond(second, secs);
  out.append(second.stamp, second.stampLen);
  if (nanos != 0) {
    char frac[10];
    frac[0] = '.';
    std::int64_t v = nanos;
    for (int k = 9; k >= 1; --k) {
      frac[k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    size_t len = 10;
    while (frac[len - 1] == '0') --len;
    out.append(frac, len);
  }
  out.append(second.zone, second.zoneLen);
}
}  // namespace

std::string FormatTimeRFC3339Nano(std::int64_t unixNanos) {
  std::string out;
  SecondText second;
  AppendTime(out, unixNanos, second);
  return out;
}

std::string Logger::Format(Level level, std::string_view msg, std::initializer_list<Field> fields) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string out;
  out.reserve(256);
  out += "{\"time\":\"";
  // The calendar text changes once a second: each thread keeps the current one, so
  // a record costs no time-zone conversion (and no lock inside the C library).
  thread_local SecondText second;
  AppendTime(out, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), second);
  out += "\",\"level\":\"";
  out += level == Level::Info ? "INFO" : level == Level::Warn ? "WARN" : "ERROR";
  out += "\",\"msg\":";
  AppendJSONString(out, msg, false);
  for (const auto& f : fields) {
    out.push_back(',');
    AppendJSONString(out, f.key, false);
    out.push_back(':');
    f.value.AppendJSON(out);
  }
  out += "}\n";
  return out;
}

Logger::Logger(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) wholeWrites_ = S_ISREG(st.st_mode);
}

namespace {
// Writes what is left of a record; a short write (pipe full, signal) continues.
void WriteRest(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}
}  // namespace

void Logger::Log(Level level, std::string_view msg, std::initializer_list<Field> fields) const {
  const std::string line = Format(level, msg, fields);
  if (wholeWrites_) {
    ssize_t n;
    do {
      n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) == line.size()) return;
    // Cut short (a full disk): the rest follows under the lock.
    std::lock_guard lock(WriteMutex());
    WriteRest(fd_, line.data() + n, line.size() - static_cast<size_t>(n));
    return;
  }
  // One write per record, under the lock, so records never interleave.
  std::lock_guard lock(WriteMutex());
  WriteRest(fd_, line.data(), line.size());
}

const Logger& Default() { return g_default; }
void SetDefault(const Logger& l) { g_default = l; }

}  // namespace storefront::log
