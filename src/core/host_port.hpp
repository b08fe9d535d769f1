// "host:port" addresses split into their parts, with IPv6 hosts in brackets
// ("[2001:db8::1]:443"). The parts view the input.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace storefront {

struct HostPort {
  std::string_view Host;  // without the brackets of an IPv6 address
  std::string_view Port;  // may be empty: "host:" has an empty port
  bool HasPort = false;   // a ':' followed the host
};

enum class HostPortError : std::uint8_t {
  MissingPort,             // no ":port"
  TooManyColons,           // an unbracketed host with a colon
  MissingBracket,          // "[" without "]"
  UnexpectedOpenBracket,   // a "[" elsewhere than in front
  UnexpectedCloseBracket,  // a "]" after the port's colon
  TextAfterBracket,        // "[v6]" followed by something other than ":port"
};

// The fixed text of an error, such as "missing port in address".
std::string_view HostPortErrorText(HostPortError e);

// Splits "host:port" or "[host]:port"; the port must be there (it may be empty), an
// unbracketed host holds no colon, and brackets stand only around the host.
std::expected<HostPort, HostPortError> SplitHostPort(std::string_view hostport);

// Splits an address whose port is optional: "host", "host:port", "[v6]", "[v6]:port".
// Text with more than one colon and no brackets is a bare IPv6 host.
std::expected<HostPort, HostPortError> SplitHostOptionalPort(std::string_view address);

}  // namespace storefront
