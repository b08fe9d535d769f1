#include "prestashop/session/settings.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/host_port.hpp"
#include "core/text.hpp"

namespace storefront::prestashop::session {

namespace {

bool SafeZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '/';
  });
}

// The caller checks that at + n stays inside data, as nothing here does. Example: the bytes 00 00
// 0E 10 give 3600; the sign is left to the caller's cast.
std::uint64_t BigEndian(std::string_view data, size_t at, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
  return v;
}

}  // namespace

std::string normalSameSite(std::string_view configured) {
  for (const char* v : {"None", "Lax", "Strict"}) {
    const std::string_view want = v;
    if (configured.size() == want.size() &&
        std::equal(configured.begin(), configured.end(), want.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return std::string(want);
    }
  }
  return "Lax";
}

std::int32_t TimeZone::OffsetAt(std::int64_t utc) const {
  // upper_bound finds the first transition after utc, so the one before it is in force. With
  // Transitions {100, 200}, a utc of 99 gives Initial, 100 gives Offsets[0] and 250 gives
  // Offsets[1].
  const auto it = std::upper_bound(Transitions.begin(), Transitions.end(), utc);
  if (it == Transitions.begin()) return Initial;
  return Offsets[static_cast<size_t>(it - Transitions.begin()) - 1];
}

Result<TimeZone> LoadTimeZone(std::string_view name, std::string_view root) {
  if (name.empty() || name == "UTC") return TimeZone{};
  if (!SafeZoneName(name)) return Fail("time zone name is not a zone database name");
  auto data = ReadWholeFile(fmt::format("{}/{}", root, name));
  if (!data) return Fail(fmt::format("time zone {} is not in the zone database", name));
  const std::string_view d = *data;
  // The version 2 block (64-bit times) follows the version 1 block; both start with a
  // 44-byte header of six counts.
  auto counts = [&](size_t at, std::uint64_t(&c)[6]) {
    if (d.size() < at + 44 || d.substr(at, 4) != "TZif") return false;
    for (int i = 0; i < 6; ++i) c[i] = BigEndian(d, at + 20 + 4 * i, 4);
    return true;
  };
  std::uint64_t c[6];
  if (!counts(0, c)) return Fail(fmt::format("time zone {}: not a zone file", name));
  size_t at = 0;
  size_t timeSize = 4;
  if (d[4] >= '2') {
    // Skips the first block: transition times, type indexes, 6-byte types, abbreviation text,
    // 8-byte leap records and two flag arrays. With 2 transitions, 1 type, 4 text bytes and
    // nothing else, the second header starts at 44 + 8 + 2 + 6 + 4 = 64.
    at = 44 + c[3] * 4 + c[3] + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    if (!counts(at, c)) return Fail(fmt::format("time zone {}: bad version 2 block", name));
    timeSize = 8;
  }
  const std::uint64_t timecnt = c[3], typecnt = c[4];
  size_t p = at + 44;
  const size_t types = p + timecnt * timeSize + timecnt;
  // Must come before the reads below, which index the data unchecked. Type 0 has to exist because
  // it supplies Initial.
  if (typecnt == 0 || d.size() < types + typecnt * 6) {
    return Fail(fmt::format("time zone {}: truncated", name));
  }
  auto offsetOf = [&](std::uint64_t type) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(BigEndian(d, types + type * 6, 4)));
  };
  TimeZone z;
  z.Initial = offsetOf(0);
  for (std::uint64_t i = 0; i < timecnt; ++i) {
    std::uint64_t raw = BigEndian(d, p + i * timeSize, timeSize);
    std::int64_t t = timeSize == 8 ? static_cast<std::int64_t>(raw)
                                   : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    const std::uint64_t type = static_cast<unsigned char>(d[p + timecnt * timeSize + i]);
    if (type >= typecnt) return Fail(fmt::format("time zone {}: bad type index", name));
    z.Transitions.push_back(t);
    z.Offsets.push_back(offsetOf(type));
  }
  return z;
}

std::string FormatShopTime(const TimeZone& zone, std::int64_t utc) {
  // With the offset added first, gmtime_r yields shop time whatever zone the process runs in: utc
  // 0 at offset 3600 prints 1970-01-01 01:00:00.
  const std::time_t local = static_cast<std::time_t>(utc + zone.OffsetAt(utc));
  std::tm tm{};
  gmtime_r(&local, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string ShopSettings::KnownHost(std::string_view host) const {
  if (Domains.empty()) return std::string(host);
  const auto hp = SplitHostOptionalPort(TrimSpace(host));
  // Text that does not parse as a host leaves name empty, which matches no entry and ends at the
  // main domain. A match returns the listed spelling, not the visitor's.
  const std::string_view name = hp ? hp->Host : std::string_view{};
  for (const std::string& d : Domains) {
    if (!name.empty() && EqualFold(name, d)) return d;
  }
  return Domains.front();
}

}  // namespace storefront::prestashop::session

namespace storefront::prestashop::session {

const Country* ShopSettings::CountryByISO(std::string_view iso, bool activeOnly) const {
  for (const Country& c : Countries) {
    if ((c.Active || !activeOnly) && EqualFold(c.ISO, iso)) return &c;
  }
  return nullptr;
}

const Country* ShopSettings::CountryByID(std::int64_t id) const {
  for (const Country& c : Countries) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

}  // namespace storefront::prestashop::session
