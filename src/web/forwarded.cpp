#include "web/forwarded.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace storefront::web {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Address {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
};

// Dotted-quad IPv4 as inet_pton reads it: four decimal parts up to 255, no leading
// zeros, nothing else. Most peers are IPv4, and this spares a copy and two library calls.
std::optional<Address> ParseIPv4(std::string_view text) {
  Address a;
  size_t part = 0, digits = 0;
  unsigned value = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0 || part == 3) return std::nullopt;
      a.bytes[part++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    if (c < '0' || c > '9' || (digits > 0 && value == 0)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || part != 3) return std::nullopt;
  a.bytes[3] = static_cast<std::uint8_t>(value);
  return a;
}

// Parses a bare IPv4 or IPv6 address; an IPv4-mapped IPv6 address becomes IPv4.
std::optional<Address> ParseAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return ParseIPv4(text);
  char buf[INET6_ADDRSTRLEN + 1];
  if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Address a;
  if (::inet_pton(AF_INET6, buf, a.bytes.data()) != 1) return std::nullopt;
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.bytes.data(), kMapped, 12) == 0) {
    std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
    std::memset(a.bytes.data() + 4, 0, 12);
    return a;
  }
  a.v6 = true;
  return a;
}

bool PrefixEqual(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                 int bits) {
  const int whole = bits / 8, rest = bits % 8;
  if (std::memcmp(a.data(), b.data(), static_cast<size_t>(whole)) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

// One "X-Forwarded-For" entry: an address, "[v6]" or "[v6]:port", or "v4:port".
std::optional<std::string_view> EntryAddress(std::string_view e) {
  if (e.starts_with('[')) {
    const size_t close = e.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return e.substr(1, close - 1);
  }
  const size_t colon = e.find(':');
  if (colon != std::string_view::npos && e.find(':', colon + 1) == std::string_view::npos) {
    return e.substr(0, colon);  // IPv4 with a port
  }
  return e;
}

// The first comma-separated element, trimmed.
std::string_view FirstElement(std::string_view v) { return Trim(v.substr(0, v.find(','))); }

std::string ClientIP(const Request& req, const TrustedProxies& trusted, std::string peer) {
  // Entries from the right: each trusted hop vouches for the one before it.
  std::vector<std::string_view> entries;
  for (const auto& [name, value] : req.headers) {
    if (!EqualFold(name, "X-Forwarded-For")) continue;
    std::string_view v = value;
    while (!v.empty()) {
      const size_t comma = v.find(',');
      const std::string_view e = Trim(v.substr(0, comma));
      v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
      if (!e.empty()) entries.push_back(e);
    }
  }
  std::string client = std::move(peer);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const auto addr = EntryAddress(*it);
    if (!addr || !ParseAddress(*addr)) break;
    client = std::string(*addr);
    if (!trusted.Contains(client)) break;
  }
  return client;
}

}  // namespace

bool PlausibleHost(std::string_view h) {
  if (h.empty() || h.size() > 255) return false;
  for (const unsigned char c : h) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '/' || c == '\\' || c == '@' || c == '?' || c == '#' || c == '"' || c == '<' ||
        c == '>' || c == ',')
      return false;
  }
  return true;
}

Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies t;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (item.empty()) {
      if (comma == std::string_view::npos && t.blocks_.empty()) break;
      return Fail("invalid CIDR list: empty item");
    }
    const size_t slash = item.find('/');
    const auto addr = ParseAddress(item.substr(0, slash));
    if (!addr || (item.substr(0, slash).find(':') != std::string_view::npos && !addr->v6)) {
      // A mapped address such as "::ffff:10.0.0.0/104" is refused: its prefix would
      // count in IPv6 bits. Write the IPv4 block instead.
      if (!addr) return Fail(fmt::format("invalid CIDR \"{}\": not an IP address", item));
      return Fail(fmt::format("invalid CIDR \"{}\": write IPv4-mapped addresses as IPv4", item));
    }
    const int maxBits = addr->v6 ? 128 : 32;
    int bits = maxBits;
    if (slash != std::string_view::npos) {
      const std::string_view p = item.substr(slash + 1);
      const auto r = std::from_chars(p.data(), p.data() + p.size(), bits);
      if (p.empty() || r.ec != std::errc{} || r.ptr != p.data() + p.size() || bits < 0 ||
          bits > maxBits) {
        return Fail(
            fmt::format("invalid CIDR \"{}\": prefix length out of range (0-{})", item, maxBits));
      }
    }
    Block b;
    b.addr = addr->bytes;
    b.bits = bits;
    b.v6 = addr->v6;
    // Host bits set ("10.0.0.1/8") are almost always a typing error: say so.
    std::array<std::uint8_t, 16> masked{};
    for (int i = 0; i < bits; ++i) masked[i / 8] |= b.addr[i / 8] & (0x80 >> (i % 8));
    if (masked != b.addr) {
      return Fail(fmt::format("invalid CIDR \"{}\": host bits set beyond the prefix", item));
    }
    t.blocks_.push_back(b);
  }
  return t;
}

const TrustedProxies& TrustedProxies::Loopback() {
  static const TrustedProxies t = *Parse("127.0.0.0/8,::1/128");
  return t;
}

bool TrustedProxies::Contains(std::string_view ip) const {
  if (blocks_.empty()) return false;
  const auto a = ParseAddress(ip);
  if (!a) return false;
  for (const Block& b : blocks_) {
    if (b.v6 == a->v6 && PrefixEqual(b.addr, a->bytes, b.bits)) return true;
  }
  return false;
}

ClientInfo ResolveForwarded(const Request& req, const TrustedProxies& trusted) {
  ClientInfo info;
  info.ip = req.RemoteIP();
  info.scheme = req.tls ? "https" : "http";
  info.host = req.host;
  info.peerTrusted = trusted.Contains(info.ip);
  if (!info.peerTrusted) return info;

  info.ip = ClientIP(req, trusted, std::move(info.ip));
  if (!req.tls) {
    const std::string_view proto = FirstElement(req.headers.Get("X-Forwarded-Proto"));
    if (EqualFold(proto, "https")) info.scheme = "https";
  }
  const std::string_view host = FirstElement(req.headers.Get("X-Forwarded-Host"));
  if (PlausibleHost(host)) info.host = std::string(host);
  return info;
}

}  // namespace storefront::web
