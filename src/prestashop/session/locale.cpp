#include "prestashop/session/locale.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"

namespace storefront::prestashop::session {

namespace {

bool Word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Validate::isLanguageIsoCode: two or three letters.
bool IsoCodeShape(std::string_view s) {
  return (s.size() == 2 || s.size() == 3) && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// Validate::isInt: the text is the decimal an integer prints as.
bool CanonicalInt(std::string_view s) { return !s.empty() && fmt::format("{}", PhpIntCast(s)) == s; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view Value(const cookie::SessionContext& s, const std::string& key) {
  const auto it = s.Values.find(key);
  return it != s.Values.end() ? std::string_view(it->second) : std::string_view();
}

// A numeric string as PHP 8 compares it with a number: blanks around a decimal or a
// float ("1", " 1", "1.0", "1e0").
bool NumericString(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// Sets a pair as the shop's cookie does: only a new key or a different value changes it
// (a number equals a numeric string of its value, as PHP's != has it).
void SetPair(cookie::SessionContext& s, const std::string& key, const std::string& value,
             bool numeric) {
  const auto it = s.Values.find(key);
  if (it != s.Values.end()) {
    const bool same =
        it->second == value ||
        (numeric && NumericString(it->second) && PhpIntCast(it->second) == PhpIntCast(value) &&
         std::strtod(it->second.c_str(), nullptr) == std::strtod(value.c_str(), nullptr));
    if (same) return;
    it->second = value;
  } else {
    s.Values.emplace(key, value);
    s.OrderedKeys.push_back(key);
  }
}

bool Usable(const ShopSettings& shop, std::int64_t id) {
  const auto it = shop.Currencies.find(id);
  return it != shop.Currencies.end() && it->second.Active && !it->second.Deleted;
}

// Tools::setCurrency: the currency the cookie names when the shop still offers it, else
// the default; one not sold in this shop gives the shop's first.
std::int64_t ChosenCurrency(const ShopSettings& shop, std::int64_t inCookie) {
  std::int64_t id = inCookie != 0 && Usable(shop, inCookie) ? inCookie : shop.CurrencyID;
  if (!shop.Currencies.contains(id)) id = 0;  // the default has no row
  const auto it = shop.Currencies.find(id);
  if (it != shop.Currencies.end() && it->second.InShop) return id;
  for (const auto& [other, state] : shop.Currencies) {
    if (state.InShop && state.Active && !state.Deleted) return other;
  }
  return id;
}

// The country FrontController::init detects for a visitor without a currency; 0 when
// it detects none.
std::int64_t DetectedCountry(const ShopSettings& shop, const cookie::SessionContext& s,
                             std::string_view acceptLanguage, const PhpQuery& query) {
  const std::string_view iso = Value(s, "iso_code_country");
  if (!iso.empty() && iso != "0" && IsoCodeShape(iso)) {
    const Country* c = shop.CountryByISO(iso, false);
    return c ? c->ID : 0;
  }
  if (const std::string_view code = CountryCodeOfHeader(acceptLanguage);
      !code.empty() && IsoCodeShape(code)) {
    const Country* c = shop.CountryByISO(code, true);
    return c ? c->ID : 0;
  }
  // Tools::getCountry: an id_country parameter naming a country, else the default.
  if (const std::string* id = query.Scalar("id_country"); id && CanonicalInt(*id)) {
    const std::int64_t n = PhpIntCast(*id);
    if (const Country* c = n > 0 ? shop.CountryByID(n) : nullptr; c && !c->ISO.empty()) return n;
  }
  return shop.CountryID;
}

}  // namespace

std::string_view CountryCodeOfHeader(std::string_view h) {
  for (size_t i = 0; i + 2 <= h.size(); ++i) {
    if (!Word(h[i]) || !Word(h[i + 1])) continue;
    const bool afterDash = i > 0 && h[i - 1] == '-';
    const bool beforeDash = i + 2 < h.size() && h[i + 2] == '-';
    if (afterDash || !beforeDash) return h.substr(i, 2);
  }
  return {};
}

std::int64_t SettleCountryAndCurrency(const ShopSettings& shop, cookie::SessionContext& s,
                                      std::string_view acceptLanguage, const PhpQuery& query) {
  // The cookie is written again only when a pair ends up changed: one set and set back
  // leaves it as it was (the shop skips a write whose checksum did not change).
  const auto valueOf = [&](const char* key) -> const std::string* {
    const auto it = s.Values.find(key);
    return it != s.Values.end() ? &it->second : nullptr;
  };
  const auto copyOf = [&](const char* key) {
    const std::string* v = valueOf(key);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  const auto currencyBefore = copyOf("id_currency"), countryBefore = copyOf("iso_code_country");
  std::int64_t country = shop.CountryID;
  const bool hasCurrency = PhpIntCast(Value(s, "id_currency")) != 0;
  // With geolocation on the shop asks its GeoIP database instead, which we do not have:
  // the visitor then keeps the default country.
  if (shop.DetectCountry && !shop.Geolocation && !hasCurrency) {
    const std::int64_t detected = DetectedCountry(shop, s, acceptLanguage, query);
    const Country* c = detected != 0 ? shop.CountryByID(detected) : nullptr;
    if (c && c->ID != shop.CountryID) {
      country = c->ID;
      // Currency::getCurrencyInstance of the country's currency: its id when it has a row.
      const std::int64_t wanted = c->CurrencyID != 0 ? c->CurrencyID : shop.CurrencyID;
      SetPair(s, "id_currency", fmt::format("{}", shop.Currencies.contains(wanted) ? wanted : 0),
              true);
      SetPair(s, "iso_code_country", Upper(c->ISO), false);
    }
  }
  // A switch to a currency that exists, is not deleted and is sold here.
  if (query.Has("SubmitCurrency") || query.Has("SubmitCurrency_x") ||
      query.Has("SubmitCurrency_y")) {
    if (const std::string* wanted = query.Scalar("id_currency");
        wanted && !wanted->empty() && *wanted != "0") {
      const std::int64_t id = PhpIntCast(*wanted);
      const auto it = shop.Currencies.find(id);
      if (it != shop.Currencies.end() && !it->second.Deleted && it->second.InShop)
        SetPair(s, "id_currency", fmt::format("{}", id), true);
    }
  }
  // Without the shop's currencies (none read) the cookie's stays, else the default.
  const std::int64_t inCookie = PhpIntCast(Value(s, "id_currency"));
  const std::int64_t currency = shop.Currencies.empty()
                                    ? (inCookie != 0 ? inCookie : shop.CurrencyID)
                                    : ChosenCurrency(shop, inCookie);
  SetPair(s, "id_currency", fmt::format("{}", currency), true);
  s.CurrencyID = currency != 0 ? std::optional<std::int64_t>(currency) : std::nullopt;
  const auto same = [&](const char* key, const std::optional<std::string>& was) {
    const std::string* now = valueOf(key);
    return was ? now && *now == *was : now == nullptr;
  };
  if (!same("id_currency", currencyBefore) || !same("iso_code_country", countryBefore)) {
    s.Plaintext.clear();
    s.RawCookie.clear();
  }
  return country;
}

}  // namespace storefront::prestashop::session
