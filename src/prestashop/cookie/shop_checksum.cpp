/*
 * Computes the checksum over a session's pairs and stores it as the last pair. ApplyShopChecksum
 * settles the key order, joins the pairs in that order and hands the text to shopChecksum, which
 * picks the hash by the shop version. The result covers every other value, so a later change to
 * Values or OrderedKeys calls for applying it again.
 */
#include "prestashop/cookie/shop_checksum.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "core/hex.hpp"

namespace storefront::prestashop::cookie {

namespace {
constexpr std::string_view kSeparator = "\xC2\xA4";  // "¤"
constexpr std::string_view kChecksumKey = "checksum";

// Leading decimal number of a version component ("7" of "7-beta"); 0 when none.
int Component(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}
}  // namespace

// Compares the first three components as numbers, so "1.7.10" counts as later than "1.7.7".
// Missing ones are 0: "1.7" is below the limit and "8" above it.
bool usesSHA256Checksum(std::string_view version) {
  int parts[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !version.empty(); ++i) {
    const size_t dot = version.find('.');
    parts[i] = Component(version.substr(0, dot));
    // Without the npos case, npos + 1 would wrap to 0 and the same component would be read again.
    version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
  }
  static constexpr int kFirstSHA256[3] = {1, 7, 7};
  return !std::lexicographical_compare(parts, parts + 3, kFirstSHA256, kFirstSHA256 + 3);
}

std::string shopChecksum(std::string_view version, std::string_view iv, std::string_view content) {
  std::string text;
  text.reserve(iv.size() + content.size());
  text.append(iv);
  text.append(content);
  if (!usesSHA256Checksum(version)) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return fmt::format("{}", static_cast<std::uint32_t>(crc));
  }
  unsigned char md[32];
  size_t len = 0;
  // A failed digest gives an empty string instead of a checksum.
  if (EVP_Q_digest(nullptr, "SHA256", nullptr, text.data(), text.size(), md, &len) != 1) return {};
  return EncodeHex(md, sizeof md);
}

void ApplyShopChecksum(SessionContext& s, std::string_view version, std::string_view iv) {
  std::vector<std::string> order;
  order.reserve(s.Values.size() + 1);
  // Holds views into the strings of s.OrderedKeys, so that vector must stay untouched until the
  // last lookup here; it is replaced only at the end.
  std::unordered_set<std::string_view> listed;
  for (const auto& k : s.OrderedKeys) {
    // A key listed twice is written once: the shop keeps one value per key anyway.
    if (k == kChecksumKey || !s.Values.contains(k) || !listed.insert(k).second) continue;
    order.push_back(k);
  }
  std::vector<std::string> rest;
  for (const auto& [k, v] : s.Values) {
    if (k != kChecksumKey && !listed.contains(k)) rest.push_back(k);
  }
  // Map order is unspecified, and the checksum depends on the order of the bytes, so the unlisted
  // keys need a fixed one.
  std::sort(rest.begin(), rest.end());
  order.insert(order.end(), rest.begin(), rest.end());

  std::string content;
  for (const auto& k : order) {
    // The separator follows the last pair too. The content "a|1¤b|2¤" is then exactly what
    // serializeValues writes ahead of "checksum|".
    content.append(k).append("|").append(s.Values.at(k)).append(kSeparator);
  }
  s.Values[std::string(kChecksumKey)] = shopChecksum(version, iv, content);
  order.emplace_back(kChecksumKey);
  s.OrderedKeys = std::move(order);
  s.Plaintext.clear();
}

}  // namespace storefront::prestashop::cookie
