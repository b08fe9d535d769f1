#include "log/logger.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "log/writer.hpp"

namespace storefront::log {

namespace {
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
          // Integers straight into the line: every access record carries several.
          char digits[24];
          const auto r = std::to_chars(digits, digits + sizeof digits, v);
          out.append(digits, r.ptr);
        }
      },
      v_);
}

std::string FormatTimeRFC3339Nano(std::int64_t unixNanos) {
  std::string out;
  clock::AppendLogTime(out, unixNanos);
  return out;
}

std::string Logger::Format(Level level, std::string_view msg, std::initializer_list<Field> fields) {
  std::string out;
  out.reserve(256);
  FormatTo(out, level, msg, std::span<const Field>(fields.begin(), fields.size()));
  return out;
}

void Logger::FormatTo(std::string& out, Level level, std::string_view msg,
                      std::span<const Field> fields) {
  out += "{\"time\":\"";
  // The cached clock: a record costs no time-zone conversion (and no lock inside the
  // C library) but once a second.
  clock::AppendLogTime(out);
  out += "\",\"level\":\"";
  out += level == Level::Debug  ? "DEBUG"
         : level == Level::Info ? "INFO"
         : level == Level::Warn ? "WARN"
                                : "ERROR";
  out += "\",\"msg\":";
  AppendJSONString(out, msg, false);
  for (const auto& f : fields) {
    out.push_back(',');
    AppendJSONString(out, f.key, false);
    out.push_back(':');
    f.value.AppendJSON(out);
  }
  out += "}\n";
}

Logger::Logger(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) wholeWrites_ = S_ISREG(st.st_mode);
}

namespace {
// The thread's record buffer; after its destruction (thread exit) records use their own.
thread_local bool t_bufferGone = false;
struct LineBuffer {
  std::string text;
  ~LineBuffer() { t_bufferGone = true; }
};
}  // namespace

namespace {
std::atomic<int> minLevel{static_cast<int>(Level::Info)};
}  // namespace

std::optional<Level> ParseLevel(std::string_view text) {
  const std::string lower = ToLowerASCII(TrimSpace(text));
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

void SetMinLevel(Level level) {
  minLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}
Level MinLevel() { return static_cast<Level>(minLevel.load(std::memory_order_relaxed)); }
bool Enabled(Level level) {
  return static_cast<int>(level) >= minLevel.load(std::memory_order_relaxed);
}

void Logger::Log(Level level, std::string_view msg, std::span<const Field> fields) const {
  if (!Enabled(level)) return;
  // Built in a buffer of the thread's own, so a record costs no allocation.
  thread_local LineBuffer buffer;
  std::string own;
  std::string& line = t_bufferGone ? own : buffer.text;
  line.clear();
  FormatTo(line, level, msg, fields);
  if (HandOff(fd_, line)) return;
  if (wholeWrites_) {
    ssize_t n;
    do {
      n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) == line.size()) return;
    // Cut short (a full disk): the rest follows under the lock.
    detail::WriteUnderLock(fd_, std::string_view(line).substr(static_cast<size_t>(n)));
    return;
  }
  // One write per record, under the lock, so records never interleave.
  detail::WriteUnderLock(fd_, line);
}

const Logger& Default() { return g_default; }
void SetDefault(const Logger& l) { g_default = l; }

}  // namespace storefront::log
