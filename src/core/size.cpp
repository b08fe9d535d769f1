/*
 * Reads a decimal number with an optional binary unit suffix into a byte count, rejecting whatever
 * does not fit that form.
 */
#include "core/size.hpp"

#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace storefront {

std::optional<std::size_t> ParseByteSize(std::string_view s) {
  std::size_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  // A sign or leading blank fails here, as from_chars accepts neither for an unsigned value.
  if (r.ec != std::errc{} || r.ptr == s.data()) return std::nullopt;
  std::string unit(r.ptr, s.data() + s.size());
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t mul = 1;
  if (unit == "k" || unit == "kb" || unit == "kib") {
    mul = std::size_t{1} << 10;
  } else if (unit == "m" || unit == "mb" || unit == "mib") {
    mul = std::size_t{1} << 20;
  } else if (unit == "g" || unit == "gb" || unit == "gib") {
    mul = std::size_t{1} << 30;
  } else if (!unit.empty() && unit != "b") {
    return std::nullopt;
  }
  // Dividing the limit tests for overflow without performing the multiplication that could wrap.
  if (n > std::numeric_limits<std::size_t>::max() / mul) return std::nullopt;
  return n * mul;
}

}  // namespace storefront
