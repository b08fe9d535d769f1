/*
 * Renders a JSON value or a single key and string into one body, then sends it as the answer.
 * Append walks the value recursively and hands numbers to AppendDouble and line breaks to Newline;
 * JSONText writes its one-member object directly. Both end in Send, which sets the headers, then
 * the status, then writes the body. Since the text is complete before Send runs, its length is
 * known and a value that cannot be rendered fails before anything is written.
 */
#include "web/json.hpp"

#include <charconv>
#include <cmath>

#include <boost/json/value.hpp>

#include "log/logger.hpp"

namespace storefront::web {

namespace {

namespace json = boost::json;

// Shortest text that reads back as the same double: plain digits between 1e-6 and
// 1e21, exponent form outside, with a one-digit exponent where it fits ("1e-7").
void AppendDouble(std::string& out, double d) {
  char buf[64];
  const double a = std::fabs(d);
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d,
                                 exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<size_t>(end - buf));
  // to_chars writes at least two exponent digits, so 1e-7 comes out as "1e-07": the test finds
  // "e-0" before the last digit, drops the "0" and leaves "1e-7". "1e-10" and "1e+21" do not match
  // and stay as they are.
  if (exp && s.size() >= 4 && s[s.size() - 4] == 'e' && s[s.size() - 3] == '-' &&
      s[s.size() - 2] == '0') {
    out.append(s.substr(0, s.size() - 2));
    out.push_back(s.back());
    return;
  }
  out.append(s);
}

// Two blanks per level, so depth 2 starts a line with four; does nothing in compact form.
void Newline(std::string& out, bool pretty, int depth) {
  if (!pretty) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Appends v at nesting level depth, recursing for elements and members. The first failure stops
// the walk and is passed up, leaving out with a partial text that the caller must drop.
Result<void> Append(std::string& out, const json::value& v, bool pretty, int depth) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      return {};
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return {};
    case json::kind::int64:
      out += std::to_string(v.get_int64());
      return {};
    case json::kind::uint64:
      out += std::to_string(v.get_uint64());
      return {};
    case json::kind::double_: {
      const double d = v.get_double();
      // JSON has no spelling for NaN or the infinities, so they fail the whole rendering.
      if (!std::isfinite(d)) return Fail("json: unsupported value: " + std::to_string(d));
      AppendDouble(out, d);
      return {};
    }
    case json::kind::string: {
      const auto& s = v.get_string();
      log::AppendJSONString(out, std::string_view(s.data(), s.size()), /*escapeHTML=*/true);
      return {};
    }
    case json::kind::array: {
      const auto& arr = v.get_array();
      out.push_back('[');
      bool first = true;
      for (const auto& e : arr) {
        if (!first) out.push_back(',');
        first = false;
        Newline(out, pretty, depth + 1);
        if (auto r = Append(out, e, pretty, depth + 1); !r) return r;
      }
      // The closing bracket goes back to the container's own level; an empty array stays "[]" even
      // when pretty.
      if (!arr.empty()) Newline(out, pretty, depth);
      out.push_back(']');
      return {};
    }
    case json::kind::object: {
      const auto& obj = v.get_object();
      out.push_back('{');
      bool first = true;
      for (const auto& kv : obj) {
        if (!first) out.push_back(',');
        first = false;
        Newline(out, pretty, depth + 1);
        log::AppendJSONString(out, std::string_view(kv.key().data(), kv.key().size()), true);
        out += pretty ? ": " : ":";
        if (auto r = Append(out, kv.value(), pretty, depth + 1); !r) return r;
      }
      if (!obj.empty()) Newline(out, pretty, depth);
      out.push_back('}');
      return {};
    }
  }
  return {};
}

// Takes body by value, so the coroutine owns the text while its writes are suspended.
Task<Result<void>> Send(Context& c, int status, std::string body) {
  body.push_back('\n');
  // Once the head is committed, header changes come too late. Content-Length is taken after the
  // line feed was added, so it counts that byte too.
  if (!c.Committed()) {
    if (!c.ResponseHeaders().Has("Content-Type"))
      c.ResponseHeaders().Set("Content-Type", "application/json");
    c.ResponseHeaders().Set("Content-Length", std::to_string(body.size()));
  }
  if (auto r = co_await c.WriteHeader(status); !r) co_return r;
  co_return co_await c.Write(body);
}

}  // namespace

Task<Result<void>> JSON(Context& c, int status, const boost::json::value& v) {
  std::string body;
  body.reserve(128);
  if (auto r = Append(body, v, c.Req().HasQueryParam("pretty"), 0); !r) co_return r;
  co_return co_await Send(c, status, std::move(body));
}

Task<Result<void>> JSONText(Context& c, int status, std::string_view key, std::string_view value) {
  const bool pretty = c.Req().HasQueryParam("pretty");
  std::string body;
  // 16 covers the fixed parts: the pretty form adds 12 characters of braces, quotes, colon and
  // blanks, plus Send's line feed. Escapes may still grow the string.
  body.reserve(key.size() + value.size() + 16);
  body += pretty ? "{\n  " : "{";
  log::AppendJSONString(body, key, true);
  body += pretty ? ": " : ":";
  log::AppendJSONString(body, value, true);
  body += pretty ? "\n}" : "}";
  co_return co_await Send(c, status, std::move(body));
}

}  // namespace storefront::web
