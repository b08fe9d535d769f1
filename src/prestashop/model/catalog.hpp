// The catalogue records product and category pages show: plain values, shared by the
// catalogue reads and the page views (which must not see the SQL layer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace storefront::prestashop::catalog {

// What a product URL names. ID 0: the URL gave no id, look up by Slug.
struct ProductPageRequest {
  std::int64_t ID = 0;
  std::string Slug;
  std::int64_t LanguageID = 0;
  std::int64_t ShopID = 0;
};

// The listing orders the shop offers (its "order" parameter values).
enum class SortOrder {
  PositionAsc,  // product.position.asc, the shop's default
  NameAsc,      // product.name.asc
  NameDesc,     // product.name.desc
  PriceAsc,     // product.price.asc
  PriceDesc,    // product.price.desc
};

// What a category URL names. ID 0: the URL gave no id, look up by Slug.
struct CategoryPageRequest {
  std::int64_t ID = 0;
  std::string Slug;
  std::int64_t LanguageID = 0;
  std::int64_t ShopID = 0;
  // The page of the listing (from 1), its size and order.
  std::int64_t Page = 1;
  std::int64_t PerPage = 48;
  SortOrder Order = SortOrder::PositionAsc;
};

// One product as its page shows it. The price is the stored one: no tax, no
// reduction, no currency.
struct ProductPageData {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string ShortDescription;
  std::string Description;
  double Price = 0;
  std::optional<std::int64_t> CoverImageID;
  std::int64_t CategoryID = 0;
  std::string CategorySlug;
  std::string CategoryName;
};

// One product as a category page lists it. URL is left empty here; the category
// page sets it.
struct CategoryProductCard {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string URL;
  double Price = 0;
  std::string Description;  // the short description
  std::string EAN13;
  std::string CategorySlug;  // the default category's link_rewrite in the page's language
  std::string Categories;    // its parents' link_rewrite joined by "/", when links use them
  std::optional<std::int64_t> CoverImageID;  // the shop's cover image, if any
};

struct CategoryPageData {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::vector<CategoryProductCard> Products;
  // Every listed product of the category, over all pages.
  std::int64_t TotalProducts = 0;
};

}  // namespace storefront::prestashop::catalog
