// Fuzz target: the values the configuration derives from outside text while serving.
// The cookie name is derived from every request's Host header: it is always
// "PrestaShop-" and 32 lower-case hex digits, and hosts that differ only in letter
// case give the same name. The route ownership setting always gives at least one
// prefix, and a text that is not a JSON object is its own single prefix.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "prestashop/config/config.hpp"

namespace {

using storefront::fuzz::Check;
using storefront::prestashop::config::Config;
using storefront::prestashop::config::normalizedCookieDomain;

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsCookieName(std::string_view name) {
  constexpr std::string_view kPrefix = "PrestaShop-";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 32) return false;
  for (const char c : name.substr(kPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string domain = normalizedCookieDomain(input);
  Check(storefront::ToLowerASCII(domain) == domain, "the cookie domain is lower case");
  Check(normalizedCookieDomain(ToUpperASCII(input)) == domain,
        "the cookie domain ignores letter case");

  Config cfg;
  cfg.PrestaShopVersion = "1.7.8.11";
  cfg.PrestaShopBaseURL = "https://Shop.Example:8443/en/";
  const std::string name = cfg.DeriveCookieName(input);
  Check(IsCookieName(name), "a derived cookie name is PrestaShop- and an md5 in hex");
  Check(cfg.DeriveCookieName(ToUpperASCII(input)) == name, "the cookie name ignores letter case");
  if (domain.empty())
    Check(name == cfg.DeriveCookieName(""), "a host without domain falls back to the base URL");

  cfg.RouteOwnershipConfig = std::string(input);
  const auto prefixes = cfg.ParseRouteOwnership();
  Check(!prefixes.empty(), "route ownership gives at least one prefix");
  if (!storefront::TrimSpace(input).starts_with('{'))
    Check(prefixes.size() == 1 && prefixes.front() == input, "a plain prefix is kept as is");
  return 0;
}
