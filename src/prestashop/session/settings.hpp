// The shop-wide values the visitor session is built from: one shop's part of the shop
// state, shared by every request of its generation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace storefront::prestashop::session {

// A time zone's UTC offsets over time, read from the system's zone database.
struct TimeZone {
  std::vector<std::int64_t> Transitions;  // UTC seconds, ascending
  std::vector<std::int32_t> Offsets;      // the offset from each transition on
  std::int32_t Initial = 0;               // before the first transition

  // The offset in seconds at a UTC time.
  std::int32_t OffsetAt(std::int64_t utcSeconds) const;
};

// The zone of an IANA name ("Europe/Paris") from /usr/share/zoneinfo (or `root`); "" and
// "UTC" give UTC. Names with anything but letters, digits, "_", "-", "+" and "/" (no
// "..") are refused, so a configuration value never chooses a path outside the database.
Result<TimeZone> LoadTimeZone(std::string_view name, std::string_view root = "/usr/share/zoneinfo");

// "Y-m-d H:i:s" of a UTC time in the zone, as the shop stores its dates.
std::string FormatShopTime(const TimeZone& zone, std::int64_t utcSeconds);

// A country as the visitor's country detection reads it (ps_country).
struct Country {
  std::int64_t ID = 0;
  std::string ISO;  // upper case
  bool Active = false;
  std::int64_t CurrencyID = 0;  // the country's own currency; 0: none
};

// What the shop's currency choice checks of a currency (ps_currency, ps_currency_shop).
struct CurrencyState {
  bool Active = false;
  bool Deleted = false;
  bool InShop = false;  // associated with the visit's shop
};

// One of the shop's addresses (shop_url of a shop that is active, or the visit's own).
struct ShopURL {
  std::int64_t ShopID = 0;
  std::string Domain, DomainSSL;  // as stored, a port included
  std::string URI;                // physical_uri + virtual_uri
  bool Main = false;
};

struct ShopSettings {
  std::int64_t ShopID = 1;
  std::int64_t ShopGroupID = 1;
  std::int64_t LanguageID = 1;         // PS_LANG_DEFAULT
  std::int64_t CurrencyID = 1;         // PS_CURRENCY_DEFAULT
  std::string CountryISO = "US";       // iso_code of PS_COUNTRY_DEFAULT
  std::string TimeZoneName;            // PS_TIMEZONE; empty: UTC
  TimeZone Zone;                       // of TimeZoneName
  int CookieLifetimeHours = 480;       // PS_COOKIE_LIFETIME_FO; <= 0: a browser-session cookie
  std::string CookieSameSite = "Lax";  // PS_COOKIE_SAMESITE: "None", "Lax" or "Strict"
  // The columns the shop's guest and connections tables have.
  std::set<std::string> GuestColumns, ConnectionColumns;
  // The shop's host names (domain and domain_ssl of its active shop URLs), lower case,
  // without port; the main URL's domain first. Empty when the shop lists none.
  std::vector<std::string> Domains;

  // What the shop's front controller settles for every page: the visitor's country and
  // currency, and which of its addresses serves the request.
  std::int64_t CountryID = 0;      // PS_COUNTRY_DEFAULT (0: none named)
  std::int64_t DefaultShopID = 1;  // PS_SHOP_DEFAULT, else ShopID
  bool DetectCountry = false;      // PS_DETECT_COUNTRY
  bool Geolocation = false;        // PS_GEOLOCATION_ENABLED (the shop then asks GeoIP instead)
  int CanonicalRedirect = 0;       // PS_CANONICAL_REDIRECT (1: 302, else 301 for other hosts)
  bool SSLEnabled = false;         // PS_SSL_ENABLED
  bool Rewriting = false;          // PS_REWRITING_SETTINGS
  std::vector<Country> Countries;
  std::map<std::int64_t, CurrencyState> Currencies;  // every currency row, by id
  // Every URL of the active shops (and of ShopID), the longest URI first.
  std::vector<ShopURL> URLs;
  // The names the shop matches a user agent against, lower case, with their ids.
  std::map<std::string, std::int64_t> WebBrowsers, OperatingSystems;
  // ps_page_type of the product and category controllers; 0: none yet.
  std::int64_t ProductPageType = 0, CategoryPageType = 0;

  // The country of an ISO code (any case); null when there is none, or when activeOnly
  // and it is not active.
  const Country* CountryByISO(std::string_view iso, bool activeOnly) const;
  const Country* CountryByID(std::int64_t id) const;

  // `host` (any case, with or without a port) when it is one of Domains, else the main
  // domain ("" when there is none). With no domains listed, the host itself.
  std::string KnownHost(std::string_view host) const;
};

// "None", "Lax" or "Strict" for a configured value in any letter case; "Lax" otherwise.
std::string normalSameSite(std::string_view configured);

}  // namespace storefront::prestashop::session
