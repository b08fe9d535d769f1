// A category listing's parameters as the shop reads them ("page", "resultsPerPage",
// "order"), which requests the shop must answer itself, the pager and sort links, the
// head's paging links and title, and the re-sort of a page by displayed price.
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

// What the shop's listing offers: who sorts it (and so which orders there are), and
// its size and order when the request names none.
struct ListingRules {
  prestashop::catalog::ListingSearch Search = prestashop::catalog::ListingSearch::Core;
  std::int64_t DefaultPerPage = 12;
  std::string DefaultOrder = "product.position.asc";
};

// The rules of the shop whose navigation this is: the faceted search module when it is
// the listing's module, the core without one, another module otherwise.
ListingRules RulesOf(const prestashop::navigation::ShopNavigation& nav);

struct ListingQuery {
  std::int64_t Page = 1;  // at least 1; a page past the last one shows no cards
  std::int64_t PerPage = 12;
  bool PerPageGiven = false;  // resultsPerPage was positive and is carried on in links
  prestashop::catalog::SortOrder Order = prestashop::catalog::SortOrder::PositionAsc;
  bool OrderGiven = false;  // the request named the order; carried on in links
};

// "product.name.asc" and the others the listing offers, by either search; nullopt for
// anything else.
std::optional<prestashop::catalog::SortOrder> ParseSortOrder(std::string_view text);
std::string_view SortOrderText(prestashop::catalog::SortOrder order);


// The listing a category request asks for, when we serve it as the shop would: a query
// of at most one "page", "resultsPerPage" and "order" each (read as the shop reads them:
// a page below 1 is page 1, a size below 1 the shop's, an empty order its default), with
// an order the shop's listing offers. nullopt for anything else (a filter "q", any other
// parameter, a repeated one, an order we do not serve, or a listing module we do not
// know): the shop answers those, since they change what it shows.
std::optional<ListingQuery> ParseListingQuery(std::string_view rawQuery, const ListingRules& rules);

// How many pages `total` products make (at least one).
std::int64_t PageCount(std::int64_t total, std::int64_t perPage);

// The pager and sort links of one page of the listing at pageURL (the category's URL
// without query), as the shop's pagination builds them: the first and last pages and
// three around the current one, a gap between; page 1 without a "page" parameter, every
// link keeping the order and page size asked for, a new order starting again at page 1.
viewmodel::Listing BuildListing(std::string_view pageURL, const ListingQuery& q,
                                const ListingRules& rules, std::int64_t total, std::int64_t shown);

// The head's paging links of a listing whose canonical page address is pageURL, as the
// classic theme writes them: for a listing of more than one page, the previous page
// (page 1 without a parameter) and the next while products remain after this page.
void SetPagingLinks(viewmodel::PageSEO& seo, std::string_view pageURL, const ListingQuery& q,
                    std::int64_t total);

// The title of a listing's page: "Espresso (2)" from page 2 on, as the shop's
// Meta::paginateTitle.
std::string PaginatedTitle(std::string_view title, std::int64_t page);

// Re-sorts one page of cards by the price shown on them (view.Offers, one per card), as
// the core's listing does after reading a page sorted by stored price; equal prices keep
// their order. Nothing changes when the offers do not match the cards one to one.
void SortByDisplayedPrice(viewmodel::CategoryPageData& view, bool descending);

// The category's active children with their link and image (that image type), in the
// shop's order.
void AddSubcategories(viewmodel::CategoryPageData& view,
                      const prestashop::navigation::ShopNavigation& nav, std::int64_t languageID,
                      std::string_view imageType = "small_default");

// A request path as our links repeat it: one leading "/", so it never reads as another
// host ("//host/...").
std::string LocalPath(std::string_view rawPath);

}  // namespace storefront::http::handlers
