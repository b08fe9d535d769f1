/*
 * Parses a whole number with an optional unit into milliseconds.
 */
#include "core/duration.hpp"

#include <charconv>
#include <cstdint>

namespace storefront {

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view s) {
  std::int64_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc{} || r.ptr == s.data() || n < 0 || n > 365LL * 86400 * 1000) {
    return std::nullopt;
  }
  // The rest must be exactly a unit, so "1.5s" and "3 s" are refused, while a bare "60" counts as
  // seconds and gives 60000 ms.
  const std::string_view unit(r.ptr, static_cast<size_t>(s.data() + s.size() - r.ptr));
  if (unit == "ms") return std::chrono::milliseconds(n);
  if (unit.empty() || unit == "s") return std::chrono::seconds(n);
  if (unit == "m") return std::chrono::minutes(n);
  return std::nullopt;
}

}  // namespace storefront
