// The shop's product image addresses: its image types (names and sizes, read once at
// start-up) and the URL forms of the shop's own links, friendly or not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::images {

// One of the shop's image types for products ("home_default", 250 x 250).
struct ImageType {
  std::string Name;
  int Width = 0;
  int Height = 0;
};

// One picture at every size the shop makes: the URL of the size shown by default and
// the srcset listing them all.
struct PictureURLs {
  std::string URL;
  std::string SrcSet;  // "url 98w, url 250w, ..."; empty without types
  int Width = 0;
  int Height = 0;
};

// The shop's product image types and URL form. Immutable; shared by all requests.
class Catalog {
 public:
  Catalog() = default;
  // types in any order (kept by width); rewriting: PS_REWRITING_SETTINGS; baseURL is put
  // before every path (empty: paths from the site root).
  Catalog(std::vector<ImageType> types, bool rewriting, std::string baseURL);

  const std::vector<ImageType>& Types() const { return types_; }
  // The type named `preferred`, else the smallest at least `minWidth` wide, else the
  // largest; nullptr without types.
  const ImageType* Pick(std::string_view preferred, int minWidth) const;

  // The shop's link to one image at one size: "/12-home_default/rewrite.jpg" with
  // friendly URLs, else "/img/p/1/2/12-home_default.jpg".
  std::string ImageURL(std::int64_t imageID, std::string_view rewrite, std::string_view type) const;
  // The shop's "no picture" image in the language: "/img/p/en-default-home_default.jpg".
  std::string NoPictureURL(std::string_view isoCode, std::string_view type) const;

  // An image (or, with imageID 0, the no-picture image) at the type `shown`, with every
  // size in the srcset.
  PictureURLs Picture(std::int64_t imageID, std::string_view rewrite, std::string_view isoCode,
                      const ImageType& shown) const;

 private:
  std::vector<ImageType> types_;  // by width, smallest first
  bool rewriting_ = false;
  std::string base_;
};

// The shop's image types for products (image_type.products = 1), smallest first.
sql::Task<Result<std::vector<ImageType>>> LoadImageTypes(const RequestContext& ctx,
                                                         const sql::DB& db,
                                                         std::string_view prefix);

}  // namespace storefront::prestashop::images
