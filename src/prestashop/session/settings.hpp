// The shop-wide values the visitor session is built from: read from the shop's database
// at start-up and shared by every request; a refresh swaps in a new copy.
#pragma once

#include <atomic>
#include <cstdint>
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

  // `host` (any case, with or without a port) when it is one of Domains, else the main
  // domain ("" when there is none). With no domains listed, the host itself.
  std::string KnownHost(std::string_view host) const;
};

// The current settings; any thread. Null until the first Set.
class SettingsSource {
 public:
  std::shared_ptr<const ShopSettings> Get() const {
    return current_.load(std::memory_order_acquire);
  }
  void Set(ShopSettings s) {
    current_.store(std::make_shared<const ShopSettings>(std::move(s)), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const ShopSettings>> current_;
};

// "None", "Lax" or "Strict" for a configured value in any letter case; "Lax" otherwise.
std::string normalSameSite(std::string_view configured);

}  // namespace storefront::prestashop::session
