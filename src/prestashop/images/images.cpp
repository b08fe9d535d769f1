/*
 * Loads the shop's product image types and builds picture addresses from them. The list read by
 * LoadImageTypes is what a Catalog is constructed with, and the Catalog keeps it sorted by width,
 * which Pick depends on. Picture combines one chosen type with the whole list, taking each address
 * from ImageURL or NoPictureURL.
 */
#include "prestashop/images/images.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace storefront::prestashop::images {
namespace {

constexpr std::string_view kTypesQuery =
    "SELECT name, width, height FROM {}image_type WHERE products = 1 ORDER BY width, name";

// The shop's folder of an image: one level per digit of its id ("12" -> "1/2/").
std::string folderOf(std::int64_t imageID) {
  const std::string digits = fmt::format("{}", imageID);
  std::string out;
  out.reserve(digits.size() * 2);
  for (char d : digits) {
    out.push_back(d);
    out.push_back('/');
  }
  return out;
}

// A rewrite segment as the shop's links carry it: never empty, never a path.
std::string_view safeRewrite(std::string_view rewrite) {
  // Any of these characters would end the path or add a level to it, so "a/b" becomes "image".
  if (rewrite.empty() || rewrite.find_first_of("/?#\\") != std::string_view::npos) return "image";
  return rewrite;
}

}  // namespace

Catalog::Catalog(std::vector<ImageType> types, bool rewriting, std::string baseURL)
    : types_(std::move(types)), rewriting_(rewriting), base_(std::move(baseURL)) {
  // Stable, so types of equal width keep their incoming order, which is by name when they come
  // from LoadImageTypes.
  std::stable_sort(types_.begin(), types_.end(),
                   [](const ImageType& a, const ImageType& b) { return a.Width < b.Width; });
}

// A name match wins even when that type is narrower than minWidth. Otherwise, with widths 98, 250
// and 800, a minWidth of 200 picks 250 and 1000 falls back to 800. The pointer refers into types_,
// so it must not outlive the Catalog.
const ImageType* Catalog::Pick(std::string_view preferred, int minWidth) const {
  if (types_.empty()) return nullptr;
  for (const ImageType& t : types_) {
    if (t.Name == preferred) return &t;
  }
  for (const ImageType& t : types_) {
    if (t.Width >= minWidth) return &t;
  }
  return &types_.back();
}

// The rewrite appears only in the friendly form. Without rewriting, image 123 lies under
// "/img/p/1/2/3/".
std::string Catalog::ImageURL(std::int64_t imageID, std::string_view rewrite,
                              std::string_view type) const {
  if (rewriting_) {
    return fmt::format("{}/{}-{}/{}.jpg", base_, imageID, type, safeRewrite(rewrite));
  }
  return fmt::format("{}/img/p/{}{}-{}.jpg", base_, folderOf(imageID), imageID, type);
}

std::string Catalog::NoPictureURL(std::string_view isoCode, std::string_view type) const {
  return fmt::format("{}/img/p/{}-default-{}.jpg", base_, isoCode.empty() ? "en" : isoCode, type);
}

PictureURLs Catalog::Picture(std::int64_t imageID, std::string_view rewrite,
                             std::string_view isoCode, const ImageType& shown) const {
  // Id 0 switches every size to the no-picture image, so the default address and the srcset always
  // show the same picture.
  const auto url = [&](std::string_view type) {
    return imageID != 0 ? ImageURL(imageID, rewrite, type) : NoPictureURL(isoCode, type);
  };
  PictureURLs out{url(shown.Name), "", shown.Width, shown.Height};
  for (const ImageType& t : types_) {
    // A srcset width descriptor must be greater than zero, so a type without a width is left out
    // of the list.
    if (t.Width <= 0) continue;
    if (!out.SrcSet.empty()) out.SrcSet.append(", ");
    out.SrcSet.append(fmt::format("{} {}w", url(t.Name), t.Width));
  }
  return out;
}

sql::Task<Result<std::vector<ImageType>>> LoadImageTypes(const RequestContext& ctx,
                                                         const sql::DB& db,
                                                         std::string_view prefix) {
  // No matching rows is a success with an empty list, for which Pick then returns nullptr.
  auto rows = co_await db.Query(ctx, fmt::format(kTypesQuery, prefix));
  if (!rows) co_return Fail(Wrap("read image types", rows.error()));
  std::vector<ImageType> out;
  out.reserve(rows->size());
  for (const sql::Row& r : *rows) {
    out.push_back(ImageType{r.Text("name"), static_cast<int>(r.Int64("width")),
                            static_cast<int>(r.Int64("height"))});
  }
  co_return out;
}

}  // namespace storefront::prestashop::images
