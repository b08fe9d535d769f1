// The payload inside the envelope: "key|value" pairs joined by "¤" (C2 A4).
#include <algorithm>
#include <limits>

#include "prestashop/cookie/codec_internal.hpp"

namespace storefront::prestashop::cookie {
namespace {

// Matched as a two-byte sequence, so an A4 byte that ends some other UTF-8 character does not
// split a pair.
constexpr std::string_view kPairSeparator = "\xC2\xA4";

}  // namespace

// Splits the text at each separator and each piece at its first bar. "a|1¤b|2¤" gives Values {a:
// 1, b: 2} and OrderedKeys [a, b]; pieces that are empty or have no bar are dropped without an
// error.
parsedPayload parsePlaintext(std::string_view input) {
  parsedPayload out;
  // At most one piece per A4 byte, plus one.
  const std::size_t pieces = 1 + std::count(input.begin(), input.end(), kPairSeparator[1]);
  out.Values.reserve(pieces);
  out.OrderedKeys.reserve(pieces);

  std::size_t start = 0;
  // The bound is inclusive because a text ending in a separator leaves start equal to the size,
  // which yields one last empty piece. Without a trailing separator, start ends up past the size
  // and the loop stops.
  while (start <= input.size()) {
    std::size_t end = input.find(kPairSeparator, start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    start = end + kPairSeparator.size();

    const std::size_t bar = piece.find('|');
    if (piece.empty() || bar == std::string_view::npos) continue;
    const std::string_view key = piece.substr(0, bar);
    // Only the first bar divides, so "a|b|c" stores "b|c" under "a". For a repeated key the last
    // value wins, while OrderedKeys lists the key once per occurrence.
    out.Values.insert_or_assign(std::string(key), std::string(piece.substr(bar + 1)));
    out.OrderedKeys.emplace_back(key);
  }
  return out;
}

// Writes the listed keys in their given order, then the unlisted ones sorted by key, so the result
// does not depend on the map's iteration order. A listed key that has no value is skipped, and no
// separator follows the last pair.
std::string serializeValues(const std::unordered_map<std::string, std::string>& values,
                            const std::vector<std::string>& orderedKeys) {
  if (values.empty()) return {};

  // A sorted copy of views for the binary search; orderedKeys itself keeps the order the pairs are
  // written in.
  std::vector<std::string_view> listed(orderedKeys.begin(), orderedKeys.end());
  std::sort(listed.begin(), listed.end());
  using Pair = std::pair<const std::string, std::string>;
  std::vector<const Pair*> others;
  for (const Pair& pair : values) {
    if (!std::binary_search(listed.begin(), listed.end(), std::string_view(pair.first))) {
      others.push_back(&pair);
    }
  }
  std::sort(others.begin(), others.end(),
            [](const Pair* a, const Pair* b) { return a->first < b->first; });

  std::string out;
  out.reserve(32 * (orderedKeys.size() + others.size()));
  // Every pair writes at least "|", so an empty output means no pair yet.
  auto append = [&out](std::string_view key, std::string_view value) {
    if (!out.empty()) out += kPairSeparator;
    out.append(key).append(1, '|').append(value);
  };
  for (const std::string& key : orderedKeys) {
    const auto it = values.find(key);
    if (it != values.end()) append(key, it->second);
  }
  for (const Pair* pair : others) append(pair->first, pair->second);
  return out;
}

// Accepts digits only, so a sign, a space or an empty text gives nullopt, while leading zeros pass
// ("007" is 7).
std::optional<std::int64_t> int64Ptr(std::string_view value) {
  if (value.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. With n at 922337203685477580
    // a next digit 7 still fits exactly, and an 8 is refused.
    if (n > (kMax - digit) / 10) return std::nullopt;  // would not fit
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace storefront::prestashop::cookie
