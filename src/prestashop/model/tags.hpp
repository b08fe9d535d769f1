// What a kept row or page was made of, as the cache's tags: the readers tag what they
// keep with these, and the change feed drops the same tags for the rows a change in the
// shop's database touches.
#pragma once

#include <cstdint>

namespace storefront::prestashop::tags {

enum class Kind : std::uint8_t {
  Product = 1,   // a product: its rows, texts, prices, stock, combinations, images
  Category = 2,  // a category: its texts and its listing (members, their order)
  Image = 3,     // an image's texts
  Slugs = 4,     // lookups by slug (one tag for all: a slug may come to name any row)
};

inline constexpr std::uint64_t Make(Kind kind, std::int64_t id) {
  return (static_cast<std::uint64_t>(kind) << 56) |
         (static_cast<std::uint64_t>(id) & ((std::uint64_t{1} << 56) - 1));
}
inline constexpr std::uint64_t Product(std::int64_t id) { return Make(Kind::Product, id); }
inline constexpr std::uint64_t Category(std::int64_t id) { return Make(Kind::Category, id); }
inline constexpr std::uint64_t Image(std::int64_t id) { return Make(Kind::Image, id); }
inline constexpr std::uint64_t Slugs() { return Make(Kind::Slugs, 0); }

}  // namespace storefront::prestashop::tags
