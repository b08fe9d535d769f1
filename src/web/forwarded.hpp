// Who the client is, as far as the connection and the trusted hops in front tell:
// forwarding headers ("X-Forwarded-For", "-Proto", "-Host") count only when the TCP peer
// is one of the configured proxies, so a client cannot choose its own address, scheme
// or host.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "web/context.hpp"

namespace storefront::web {

// A set of address ranges (CIDR blocks), IPv4 and IPv6. Immutable once parsed.
class TrustedProxies {
 public:
  // Trusts no address.
  TrustedProxies() = default;

  // A comma-separated list of "address/prefix" blocks or single addresses, blanks
  // allowed around items: "127.0.0.0/8, ::1/128, 10.1.2.3". An empty list trusts nobody.
  // A bad item is refused with its text: `invalid CIDR "10.0.0.0/33": prefix length out
  // of range (0-32)`.
  static Result<TrustedProxies> Parse(std::string_view list);
  // "127.0.0.0/8,::1/128": the default, for a front on the same machine.
  static const TrustedProxies& Loopback();

  // True when ip (text, no port, no brackets) lies in one of the blocks. An IPv4-mapped
  // IPv6 address ("::ffff:127.0.0.1") counts as its IPv4 address. Unparsable text: false.
  bool Contains(std::string_view ip) const;
  bool Empty() const { return blocks_.empty(); }

 private:
  struct Block {
    std::array<std::uint8_t, 16> addr{};  // IPv4 in the first 4 bytes
    int bits = 0;
    bool v6 = false;
  };
  std::vector<Block> blocks_;
};

// Host text as a browser sends it: a name or address and an optional port, nothing
// that would change what a URL built from it points at.
bool PlausibleHost(std::string_view h);

// What the request says about its client once untrusted claims are set aside.
struct ClientInfo {
  std::string ip;            // the client's address without port; "" when unknown
  std::string scheme;        // "http" or "https"
  std::string host;          // the host the client addressed, port included, as received
  bool peerTrusted = false;  // the TCP peer is one of the trusted proxies
};

// From an untrusted peer: the peer's address, "https" for a TLS connection else "http",
// and the Host header. From a trusted peer:
// - ip: "X-Forwarded-For" (every field, in order) read from the right, skipping trusted
//   addresses; the first untrusted one is the client. When every entry is trusted, the
//   leftmost; an entry that is no address ends the walk at the last good one.
// - scheme: "https" for a TLS connection, else the first element of "X-Forwarded-Proto"
//   when it is http or https (any case), else "http".
// - host: the first element of "X-Forwarded-Host" when it is a plausible host, else Host.
// Fronts are expected to set -Proto and -Host (not append to a client's value), as
// nginx's proxy_set_header does.
ClientInfo ResolveForwarded(const Request& req, const TrustedProxies& trusted);

}  // namespace storefront::web
