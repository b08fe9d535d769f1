// A category listing's parameters as the shop reads them ("page", "resultsPerPage",
// "order"), its pager and sort links, and the re-sort of a page by displayed price.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "prestashop/model/catalog.hpp"
#include "prestashop/navigation/navigation.hpp"
#include "viewmodel/navigation.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::http::handlers {

struct ListingQuery {
  std::int64_t Page = 1;
  std::int64_t PerPage = 12;
  bool PerPageGiven = false;  // resultsPerPage was valid and is carried on in links
  prestashop::catalog::SortOrder Order = prestashop::catalog::SortOrder::PositionAsc;
  bool OrderGiven = false;  // a known order was asked for and is carried on in links
};

// "product.name.asc" and the others the listing offers; nullopt for anything else.
std::optional<prestashop::catalog::SortOrder> ParseSortOrder(std::string_view text);
std::string_view SortOrderText(prestashop::catalog::SortOrder order);

// A query parameter as the shop's Tools::getValue() returns it from PHP's $_GET: the
// query split at "&", each name and value form-decoded ("+" a blank, "%XX" a byte); a
// name loses its leading blanks and whatever follows a NUL, and its blanks and dots
// become "_" (so "page.x" is no "page"); "page[]" or "page[k]" makes it a list; the last
// occurrence of a name wins. A text value then loses each NUL and each backslash with
// the "0"s after them, as getValue() strips them.
struct ShopParam {
  enum class Kind : std::uint8_t { Absent, Text, List };
  Kind kind = Kind::Absent;
  std::string text;  // Kind::Text only

  // What PHP's (int) makes of it: 0 when absent, 1 for a list (never empty), else
  // PhpIntCast of the text.
  std::int64_t Int() const;
};
ShopParam ReadShopParam(std::string_view rawQuery, std::string_view name);

// The listing's parameters from the raw query, as ProductListingFrontController reads
// them: page is max((int) page, 1); resultsPerPage is (int) resultsPerPage, and the
// shop's default when it is not positive (and ours, a bound the shop does not have, past
// 36); an order that is not one of the five is the default order.
ListingQuery ParseListingQuery(std::string_view rawQuery, std::int64_t defaultPerPage);

// How many pages `total` products make (at least one).
std::int64_t PageCount(std::int64_t total, std::int64_t perPage);

// The pager and sort links of one page of the listing at pageURL (the category's URL
// without query): page 1 without a "page" parameter, every link keeping the order and
// page size asked for, a new order starting again at page 1.
viewmodel::Listing BuildListing(std::string_view pageURL, const ListingQuery& q, std::int64_t total,
                                std::int64_t shown);

// Re-sorts one page of cards by the price shown on them (view.Offers, one per card), as
// the shop does after reading a page sorted by stored price; equal prices keep their
// order. Nothing changes when the offers do not match the cards one to one.
void SortByDisplayedPrice(viewmodel::CategoryPageData& view, bool descending);

// The category's active children with their link and image, in the shop's order.
void AddSubcategories(viewmodel::CategoryPageData& view,
                      const prestashop::navigation::ShopNavigation& nav, std::int64_t languageID);

// A request path as our links repeat it: one leading "/", so it never reads as another
// host ("//host/...").
std::string LocalPath(std::string_view rawPath);

}  // namespace storefront::http::handlers
