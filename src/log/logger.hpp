// Structured logger: one JSON object per line on a file descriptor (standard output).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace storefront::log {

// A record's value: null, boolean, integer, float or text. Errors log as their message.
class Value {
 public:
  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string_view(s)) {}
  Value(std::string_view s) : v_(s) {}
  Value(const std::string& s) : v_(std::string_view(s)) {}
  Value(const Error& e) : v_(std::string_view(e.Message())) {}
  template <class T>
  Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value(nullptr)) {}

  // Appends the JSON form of the value.
  void AppendJSON(std::string& out) const;

 private:
  // Text is held as a view: a Value lives only for the logging call.
  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view> v_;
};

struct Field {
  std::string_view key;
  Value value;
};

enum class Level { Debug, Info, Warn, Error };

// "debug", "info", "warn" or "error" in any letter case; nullopt otherwise.
std::optional<Level> ParseLevel(std::string_view text);
// Records below this level are skipped by every logger (Info by default). Any thread.
void SetMinLevel(Level level);
Level MinLevel();
// Whether a record of this level would be written (to skip building costly fields).
bool Enabled(Level level);

// Thread-safe: each record is built apart, then handed to the log writer when one runs
// (see writer.hpp), else written at once with one write(2) under a mutex.
class Logger {
 public:
  explicit Logger(int fd = 1);

  void Debug(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Debug, msg, fields);
  }
  void Info(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Info, msg, fields);
  }
  void Warn(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Warn, msg, fields);
  }
  void Error(std::string_view msg, std::initializer_list<Field> fields = {}) const {
    Log(Level::Error, msg, fields);
  }
  void Log(Level level, std::string_view msg, std::initializer_list<Field> fields) const {
    Log(level, msg, std::span<const Field>(fields.begin(), fields.size()));
  }
  // Fields gathered by the caller (a record whose fields depend on the exchange).
  void Log(Level level, std::string_view msg, std::span<const Field> fields) const;

  // The record's text without writing it (tests, and the writer itself).
  static std::string Format(Level level, std::string_view msg, std::initializer_list<Field> fields);
  // Appends the record's text to out.
  static void FormatTo(std::string& out, Level level, std::string_view msg,
                       std::span<const Field> fields);

 private:
  int fd_;
  // Without a writer: the kernel keeps each write to a regular file whole (the file
  // position is locked for the call), so records to a file need no lock of ours.
  // Pipes, sockets and terminals split writes larger than PIPE_BUF: they take the lock.
  bool wholeWrites_ = false;
};

// The process-wide default logger (standard output).
const Logger& Default();
void SetDefault(const Logger& l);

// Appends s as a JSON string literal (quotes included). Control characters, quotes,
// backslashes and invalid UTF-8 are escaped as encoding/json would.
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = true);

// RFC 3339 local time with up to nine fractional digits, trailing zeros dropped.
std::string FormatTimeRFC3339Nano(std::int64_t unixNanos);

}  // namespace storefront::log
