// Data source names in the usual MySQL client form:
//   [user[:password]@][net[(address)]]/dbname[?param=value&...]
// The password may hold any character; no error text ever shows it.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_port.hpp"
#include "core/quote.hpp"
#include "sql/db.hpp"

namespace storefront::sql {

namespace {

// Turns a data source name into a DSN and prints one back without its password. ParseDSN cuts the
// text from left to right: user part, network and address, database name, parameters. UserInfoEnd
// and StartsAddress first settle where the user part ends, because the password is taken literally
// and may hold the same delimiters. ParseAddress and ParseParams then write into the same DSN,
// which already carries the default connect timeout, and the first failure ends the parse with an
// "invalid dsn" error. Only parameter names and values are unescaped.
Error Invalid(std::string_view what) { return Errorf("invalid dsn: {}", what); }

// "net(", "net/" or "/": what may follow the user part.
bool StartsAddress(std::string_view rest) {
  size_t n = 0;
  while (n < rest.size() && std::isalnum(static_cast<unsigned char>(rest[n]))) ++n;
  // The name may be empty only before a '/': "/shop" and "tcp/shop" pass, "(db)/shop" and text
  // that ends right after the name do not.
  return n < rest.size() && (rest[n] == '/' || (n > 0 && rest[n] == '('));
}

// The position of the '@' that ends the user part, or npos without one. The last '@'
// followed by an address wins, so a password may itself hold '@'.
size_t UserInfoEnd(std::string_view s) {
  // In "app:p@ss@tcp(db:3306)/shop" the '@' at 8 is followed by "tcp(" and wins, so the one at 5
  // stays in the password. The test reads i before the decrement, so the unsigned index also ends
  // well on empty text.
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '@' && StartsAddress(s.substr(i + 1))) return i;
  }
  return std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-string unescaping: %XX and '+' for a blank.
std::optional<std::string> Unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%') {
      // A digit beyond the end counts as -1, so "%4" fails just as "%zz" does. "%2F" gives 2 * 16
      // + 15 = 47, a '/'.
      const int hi = i + 1 < v.size() ? HexValue(v[i + 1]) : -1;
      const int lo = i + 2 < v.size() ? HexValue(v[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Just these spellings count; "yes" or "tRUE" gives no value, which ParseParams reports as an
// invalid one.
std::optional<bool> ParseBool(std::string_view v) {
  if (v == "1" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

// Durations as "300ms", "1.5s", "2m30s", "1h" (units ns, us, µs, ms, s, m, h); "0" alone
// is zero. Returns nanoseconds.
std::optional<double> ParseDuration(std::string_view v) {
  if (v == "0") return 0.0;
  if (v.empty()) return std::nullopt;
  double total = 0;
  // Each round takes one number with its unit: "2m30s" adds 2 * 60e9 and 30 * 1e9 to 150e9.
  while (!v.empty()) {
    size_t n = 0;
    while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.')) ++n;
    // A sign or a unit without a number, as in "-5s" or "ms", ends here.
    if (n == 0) return std::nullopt;
    double number = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + n, number);
    // The whole run must be one number: "1.2.3s" stops at the second dot and is refused.
    if (ec != std::errc() || p != v.data() + n) return std::nullopt;
    v.remove_prefix(n);
    size_t u = 0;
    while (u < v.size() && !((v[u] >= '0' && v[u] <= '9') || v[u] == '.')) ++u;
    // A number at the very end has an empty unit, which matches none below, so "10" and "1m30" are
    // refused.
    const std::string_view unit = v.substr(0, u);
    v.remove_prefix(u);
    double scale = 0;
    if (unit == "ns")
      scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      scale = 1e3;
    else if (unit == "ms")
      scale = 1e6;
    else if (unit == "s")
      scale = 1e9;
    else if (unit == "m")
      scale = 60e9;
    else if (unit == "h")
      scale = 3600e9;
    else
      return std::nullopt;
    total += number * scale;
  }
  // The cap of 1e18 ns is 1e9 seconds, which keeps the integer conversions in ParseTimeout within
  // range.
  if (!std::isfinite(total) || total > 1e18) return std::nullopt;
  return total;
}

// The same limit in two units, set together; both empty mean no limit.
struct Timeout {
  std::optional<unsigned> seconds;
  std::optional<std::chrono::milliseconds> ms;
};

Result<Timeout> ParseTimeout(std::string_view name, std::string_view value) {
  const std::optional<double> ns = ParseDuration(value);
  if (!ns) return Fail(Invalid(fmt::format("invalid {} {}", name, Quote(value))));
  Timeout t;
  if (*ns <= 0) return t;  // zero: no limit
  // Both units round up, so a short limit never turns into 0: "300ms" gives 300 ms and 1 second,
  // "1.5s" gives 1500 ms and 2 seconds.
  const double ms = std::ceil(*ns / 1e6);
  t.ms = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  t.seconds = static_cast<unsigned>(std::min(std::ceil(*ns / 1e9), 4294967295.0));
  return t;
}

bool ValidCharset(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool ValidZoneName(std::string_view v) {
  // Names may hold '/', as in "Europe/Berlin", but not in the shape of an absolute path or of one
  // that climbs with "..".
  if (v.empty() || v.find("..") != std::string_view::npos || v.front() == '/') return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '/' || c == '+' || c == '-';
  });
}

// Fills in either the socket or the host and port. "tcp4" and "tcp6" are taken just like "tcp";
// the address family is not checked against them.
Result<void> ParseAddress(std::string_view net, std::string_view addr, DSN& d) {
  if (net == "unix") {
    if (addr.empty()) return Fail(Invalid("empty socket path"));
    d.socket = std::string(addr);
    d.host.clear();
    return {};
  }
  if (net != "tcp" && net != "tcp4" && net != "tcp6") {
    return Fail(Invalid(fmt::format("unknown network {}", Quote(net))));
  }
  // "/shop", "tcp/shop" and "tcp()/shop" all arrive here with an empty address; the port keeps the
  // value a new DSN has.
  if (addr.empty()) {
    d.host = "127.0.0.1";
    return {};
  }
  const auto split = SplitHostOptionalPort(addr);
  if (!split) {
    return Fail(Invalid(split.error() == HostPortError::MissingBracket
                            ? "missing ']' in the address"
                            : "unexpected text after ']' in the address"));
  }
  const std::string_view host = split->Host, port = split->Port;
  if (split->HasPort && port.empty()) return Fail(Invalid("empty port"));
  if (host.empty()) return Fail(Invalid("empty host"));
  d.host = std::string(host);
  if (!port.empty()) {
    unsigned p = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // An unsigned target takes no sign, the end check refuses "33x", and a number too large for it
    // comes back through ec.
    if (ec != std::errc() || end != port.data() + port.size() || p == 0 || p > 65535) {
      return Fail(Invalid(fmt::format("invalid port {}", Quote(port))));
    }
    d.port = p;
  }
  return {};
}

// Parameters apply from left to right, so a repeated one overrides the earlier. Unknown names are
// gathered and reported together at the end, while a malformed or invalid parameter fails at once.
Result<void> ParseParams(std::string_view query, DSN& d) {
  std::vector<std::string> unknown;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // The pair is split before unescaping, so "%26" and "%3D" stay data and do not act as '&' or
    // '='.
    const size_t eq = pair.find('=');
    const std::optional<std::string> key = Unescape(pair.substr(0, eq));
    if (!key) return Fail(Invalid("malformed escape in a parameter name"));
    if (eq == std::string_view::npos) {
      return Fail(Invalid(fmt::format("parameter {} has no value", Quote(*key))));
    }
    const std::optional<std::string> value = Unescape(pair.substr(eq + 1));
    if (!value) {
      return Fail(Invalid(fmt::format("malformed escape in parameter {}", Quote(*key))));
    }
    const auto bad = [&] {
      return Fail(Invalid(fmt::format("invalid value {} for {}", Quote(*value), *key)));
    };
    if (*key == "charset") {
      // A list is tried in order by some clients; the first one is used here.
      const std::string first = value->substr(0, value->find(','));
      // "utf8mb4,utf8" gives "utf8mb4"; ",utf8" gives an empty name and is refused. Later entries
      // are not checked.
      if (!ValidCharset(first)) return bad();
      d.charset = first;
    } else if (*key == "parseTime") {
      const std::optional<bool> b = ParseBool(*value);
      if (!b) return bad();
      d.parseTime = *b;
    } else if (*key == "loc") {
      // A '+' has already become a blank by now, which is no zone character: "Etc/GMT+5" has to be
      // written "Etc/GMT%2B5".
      if (!ValidZoneName(*value)) return bad();
      d.loc = *value;
    } else if (*key == "timeout" || *key == "readTimeout" || *key == "writeTimeout") {
      Result<Timeout> t = ParseTimeout(*key, *value);
      if (!t) return Fail(t.error());
      if (*key == "timeout") {
        // For "timeout=0" both fields are empty here, and assigning them is what removes the
        // default of 5 seconds.
        d.timeoutSeconds = t->seconds;
        d.timeout = t->ms;
      } else if (*key == "readTimeout") {
        // Read and write limits are kept in whole seconds only, so "readTimeout=300ms" becomes 1
        // second.
        d.readTimeoutSeconds = t->seconds;
      } else {
        d.writeTimeoutSeconds = t->seconds;
      }
    } else if (*key == "tls") {
      if (*value == "skip-verify") {
        d.tls = true;
        d.tlsVerify = false;
      } else if (const std::optional<bool> b = ParseBool(*value)) {
        d.tls = *b;
        // Set again so that "tls=skip-verify&tls=true" ends with verification on.
        d.tlsVerify = true;
      } else {
        return bad();
      }
    } else if (std::find(unknown.begin(), unknown.end(), *key) == unknown.end()) {
      unknown.push_back(*key);
    }
  }
  if (unknown.empty()) return {};
  std::string names;
  for (const std::string& u : unknown) {
    if (!names.empty()) names += ", ";
    names += Quote(u);
  }
  return Fail(Invalid(fmt::format("unknown parameter{} {}", unknown.size() > 1 ? "s" : "", names)));
}

}  // namespace

Result<DSN> ParseDSN(std::string_view s) {
  if (s.empty()) return Fail(Invalid("empty"));
  DSN d;
  // Without a "timeout" parameter a connection attempt still ends: a black-holed host
  // would otherwise hold start-up for the system's TCP timeout. "timeout=0" lifts it.
  d.timeout = std::chrono::milliseconds(5000);
  d.timeoutSeconds = 5;
  std::string_view rest = s;
  if (const size_t at = UserInfoEnd(s); at != std::string_view::npos) {
    const std::string_view userinfo = s.substr(0, at);
    // The first ':' splits: a user name cannot hold one, a password can.
    const size_t colon = userinfo.find(':');
    d.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) d.password = std::string(userinfo.substr(colon + 1));
    rest = s.substr(at + 1);
  } else if (!StartsAddress(s)) {
    // Without an address the text is not in the expected form; say so without echoing
    // any of it (it may hold the password).
    return Fail(Invalid("missing address (expected user:password@tcp(host:port)/dbname)"));
  }

  std::string_view net = "tcp", addr;
  if (!rest.starts_with('/')) {
    // One of the two characters is sure to be found, since StartsAddress held for this text on
    // either path above; substr would throw on npos.
    const size_t open = rest.find_first_of("(/");
    net = rest.substr(0, open);
    rest = rest.substr(open);
    if (rest.starts_with('(')) {
      // The first ')' ends the address, and a '/' must follow it directly.
      const size_t close = rest.find(')');
      if (close == std::string_view::npos) return Fail(Invalid("missing ')' after the address"));
      addr = rest.substr(1, close - 1);
      rest = rest.substr(close + 1);
    }
    if (!rest.starts_with('/')) return Fail(Invalid("missing '/' before the database name"));
  }
  if (Result<void> r = ParseAddress(net, addr, d); !r) return Fail(r.error());

  rest.remove_prefix(1);  // the '/'
  const size_t q = rest.find('?');
  // Taken as written, without unescaping, and it may be empty: "tcp(db)/" parses and names no
  // database.
  d.database = std::string(rest.substr(0, q));
  if (d.database.find('/') != std::string::npos) {
    return Fail(Invalid("the database name holds a '/'"));
  }
  if (q != std::string_view::npos) {
    if (Result<void> r = ParseParams(rest.substr(q + 1), d); !r) return Fail(r.error());
  }
  return d;
}

// Leaves out the parameters as well as the password. A host with a ':' is an IPv6 address and gets
// its brackets back, as in "app@tcp([::1]:3306)/shop".
std::string DSN::Redacted() const {
  std::string out = user + "@";
  if (!socket.empty()) {
    out += "unix(" + socket + ")";
  } else if (host.find(':') != std::string::npos) {
    out += fmt::format("tcp([{}]:{})", host, port);
  } else {
    out += fmt::format("tcp({}:{})", host, port);
  }
  return out + "/" + database;
}

}  // namespace storefront::sql
