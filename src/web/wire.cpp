/*
 * Turns numbers, statuses and header values into HTTP/1.1 text and checks what arrives in that
 * form. The appending functions add to the end of the caller's string, so an answer can grow in
 * one buffer.
 */
#include "web/wire.hpp"

#include "core/clock.hpp"

#include <array>
#include <charconv>
#include <ctime>

#include "core/error.hpp"
#include "web/context.hpp"
#include "web/http_date.hpp"

namespace storefront::web::detail {

namespace {

// Computed at compile time: visible ASCII without the separators, so blanks, control bytes and
// bytes from 0x7f up are false.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
  for (const char c : std::string_view("\"(),/:;<=>?@[\\]{}"))
    t[static_cast<unsigned char>(c)] = false;
  return t;
}();

}  // namespace

bool ValidFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (const unsigned char c : n) {
    if (!kTokenChars[c]) return false;
  }
  return true;
}

void AppendFieldValue(std::string& out, std::string_view v) {
  // One pass over the value (find_first_of would search the set once per byte).
  const auto breaks = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  const size_t at = out.size();
  out += v;
  // Starts at the old end, leaving text already in out untouched.
  for (size_t i = at; i < out.size(); ++i) {
    if (breaks(out[i])) out[i] = ' ';
  }
}

void AppendNumber(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so to_chars always has room.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

bool ParseLength(std::string_view v, std::uint64_t& n) {
  v = Trim(v);
  if (v.empty()) return false;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Signs, trailing text and overflow all fail.
  return ec == std::errc() && end == v.data() + v.size();
}

void AppendStatusLine(std::string& out, int status) {
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<std::uint64_t>(status));
  out.push_back(' ');
  const std::string_view text = StatusText(status);
  if (text.empty()) {
    out += "status code ";
    AppendNumber(out, static_cast<std::uint64_t>(status));
  } else {
    out += text;
  }
  out += "\r\n";
}

std::string_view HTTPDate() { return clock::HTTPDate(); }

}  // namespace storefront::web::detail
