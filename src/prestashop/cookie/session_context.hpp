// The visitor's PrestaShop session as one request sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace storefront::prestashop::cookie {

// How the session came about.
enum class ParseStatus { Decoded, Anonymous, Invalid };

// "decoded", "anonymous" or "invalid".
std::string_view ToString(ParseStatus s);

struct SessionContext {
  std::string RawCookie;
  std::string Plaintext;
  std::string CookieName;
  std::optional<std::int64_t> CustomerID;
  std::optional<std::int64_t> CartID;
  std::optional<std::int64_t> LanguageID;
  std::optional<std::int64_t> CurrencyID;
  std::optional<std::int64_t> ShopID;
  std::optional<std::int64_t> GuestID;
  bool IsLoggedIn = false;
  std::optional<std::chrono::system_clock::time_point> ExpiresAt;
  std::unordered_map<std::string, std::string> Values;
  std::vector<std::string> OrderedKeys;
  ParseStatus Status = ParseStatus::Anonymous;  // the record's ParseStatus field
};

// The cookie codec's configuration (distinct from the service configuration).
struct Config {
  std::string Version;
  std::string CookieName;
  std::string CookieKey;
  std::string CookieIV;
  std::string ProjectRoot;
  std::string BootstrapPath;
};

}  // namespace storefront::prestashop::cookie
