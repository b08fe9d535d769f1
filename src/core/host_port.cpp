/*
 * Splits address text into host and port views, with one function that demands a port and one that
 * treats it as optional. A leading '[' switches both to bracket rules, so that colons inside an
 * IPv6 address are not taken for the port separator. Nothing is copied, so the text passed in must
 * outlive the result. The port is not checked for being a number.
 */
#include "core/host_port.hpp"

namespace storefront {

std::string_view HostPortErrorText(HostPortError e) {
  switch (e) {
    case HostPortError::MissingPort:
      return "missing port in address";
    case HostPortError::TooManyColons:
      return "too many colons in address";
    case HostPortError::MissingBracket:
      return "missing ']' in address";
    case HostPortError::UnexpectedOpenBracket:
      return "unexpected '[' in address";
    case HostPortError::UnexpectedCloseBracket:
      return "unexpected ']' in address";
    case HostPortError::TextAfterBracket:
      return "unexpected text after ']' in address";
  }
  return "invalid address";
}

std::expected<HostPort, HostPortError> SplitHostPort(std::string_view hp) {
  const std::size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(HostPortError::MissingPort);
  HostPort out;
  std::size_t j = 0, k = 0;  // where a stray '[' or ']' would start to count
  // A colon was found, so hp is not empty and front() is valid.
  if (hp.front() == '[') {
    const std::size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::unexpected(HostPortError::MissingBracket);
    // The ']' must sit right before the last colon: in "[::1]:443" end is 4 and colon is 5,
    // leaving host "::1" and port "443".
    if (end + 1 != colon) {
      // "[::1]" has no port; "[::1]:80:90" one colon too many.
      if (end + 1 < hp.size() && hp[end + 1] == ':')
        return std::unexpected(HostPortError::TooManyColons);
      return std::unexpected(HostPortError::MissingPort);
    }
    out.Host = hp.substr(1, end - 1);
    // The two brackets already matched are left out of the stray-bracket searches below.
    j = 1;
    k = end + 1;
  } else {
    out.Host = hp.substr(0, colon);
    if (out.Host.find(':') != std::string_view::npos)
      return std::unexpected(HostPortError::TooManyColons);
  }
  if (hp.substr(j).find('[') != std::string_view::npos)
    return std::unexpected(HostPortError::UnexpectedOpenBracket);
  if (hp.substr(k).find(']') != std::string_view::npos)
    return std::unexpected(HostPortError::UnexpectedCloseBracket);
  out.Port = hp.substr(colon + 1);
  out.HasPort = true;
  return out;
}

std::expected<HostPort, HostPortError> SplitHostOptionalPort(std::string_view address) {
  HostPort out;
  if (!address.empty() && address.front() == '[') {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return std::unexpected(HostPortError::MissingBracket);
    out.Host = address.substr(1, close - 1);
    const std::string_view after = address.substr(close + 1);
    if (after.empty()) return out;
    if (after.front() != ':') return std::unexpected(HostPortError::TextAfterBracket);
    out.Port = after.substr(1);
    out.HasPort = true;
    return out;
  }
  const std::size_t colon = address.rfind(':');
  // Exactly one colon splits off a port; "::1" has its first at 0 and its last at 1, so all of it
  // is the host.
  if (colon == std::string_view::npos || address.find(':') != colon) {
    out.Host = address;
    return out;
  }
  out.Host = address.substr(0, colon);
  out.Port = address.substr(colon + 1);
  out.HasPort = true;
  return out;
}

}  // namespace storefront
