// Fuzz target: the values the configuration derives from outside text while serving.
// The cookie name is derived from every request's Host header: it is always
// "PrestaShop-" and 32 lower-case hex digits; the cookie domain behind it is a dotted
// part of the host as given (letter case kept), and hosts with the same domain, or with
// none, share a name. The route ownership setting always gives at least one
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
using storefront::prestashop::config::shopCookieDomain;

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

  const std::string domain = shopCookieDomain(input);
  Check(input.find(domain) != std::string_view::npos, "the cookie domain is part of the host");
  Check(domain.empty() || domain.find('.') != std::string::npos, "a cookie domain has a dot");
  Check(domain.find_first_of(":/") == std::string::npos, "a cookie domain is a bare host");
  Check(shopCookieDomain(ToUpperASCII(input)) == ToUpperASCII(domain),
        "the cookie domain keeps the host's letter case");

  Config cfg;
  cfg.PrestaShopVersion = "1.7.8.11";
  cfg.PrestaShopBaseURL = "https://Shop.Example:8443/en/";
  const std::string name = cfg.DeriveCookieName(input, 1);
  Check(IsCookieName(name), "a derived cookie name is PrestaShop- and an md5 in hex");
  Check(cfg.DeriveCookieName(input) == name, "the one-argument form is shop 1");
  if (storefront::TrimSpace(input).empty()) {
    Check(name == cfg.DeriveCookieName("Shop.Example"), "without a host the base URL's counts");
  } else if (domain.empty()) {
    Check(name == cfg.DeriveCookieName("localhost", 1), "hosts without a domain share a name");
  } else {
    Check(name == cfg.DeriveCookieName(domain, 1), "hosts with the same domain share a name");
  }

  cfg.RouteOwnershipConfig = std::string(input);
  const auto prefixes = cfg.ParseRouteOwnership();
  Check(!prefixes.empty(), "route ownership gives at least one prefix");
  if (!storefront::TrimSpace(input).starts_with('{'))
    Check(prefixes.size() == 1 && prefixes.front() == input, "a plain prefix is kept as is");
  return 0;
}
