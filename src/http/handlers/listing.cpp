/*
 * Turns a category page's query parameters into a ListingQuery and that query back into links.
 * ParseListingQuery settles page, size and order, falling back on bad input, and BuildListing
 * makes the pager and sort links from the result. An entry's position in kOrders doubles as its
 * SortOrder value, which ties parsing, printing and sort links together. SortByDisplayedPrice and
 * AddSubcategories work on the category's view data instead.
 */
#include "http/handlers/listing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <utility>

#include <fmt/format.h>

namespace storefront::http::handlers {
namespace {

using prestashop::catalog::SortOrder;

// The shop's orders with the labels its listing shows for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kOrders{{
    {"product.position.asc", "Relevance"},
    {"product.name.asc", "Name, A to Z"},
    {"product.name.desc", "Name, Z to A"},
    {"product.price.asc", "Price, low to high"},
    {"product.price.desc", "Price, high to low"},
}};

// The leading integer of a parameter, as PHP's (int) cast reads it; 0 for none.
std::int64_t leadingInt(std::string_view s) {
  // Text after the digits is ignored, so "12abc" gives 12; "abc" and a number too large for 64
  // bits both give 0.
  std::int64_t v = 0;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0;
}

// An empty or unreadable amount counts as 0, so its card sorts ahead of positive prices when
// ascending.
double amount(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Each parameter is added with a leading "&" and the first one is then turned into "?": an order
// and page 2 give "?order=product.price.asc&page=2". A size or order not marked as given stays out
// of the link.
std::string listingURL(std::string_view base, const ListingQuery& q, std::int64_t page) {
  std::string query;
  if (q.OrderGiven) query += fmt::format("&order={}", SortOrderText(q.Order));
  if (q.PerPageGiven) query += fmt::format("&resultsPerPage={}", q.PerPage);
  if (page > 1) query += fmt::format("&page={}", page);
  if (query.empty()) return std::string(base);
  query[0] = '?';
  return fmt::format("{}{}", base, query);
}

}  // namespace

// The index found is cast to SortOrder, so kOrders must list its entries in the enum's order.
std::optional<SortOrder> ParseSortOrder(std::string_view text) {
  for (std::size_t i = 0; i < kOrders.size(); ++i) {
    if (kOrders[i].first == text) return SortOrder(i);
  }
  return std::nullopt;
}

std::string_view SortOrderText(SortOrder order) {
  return kOrders[static_cast<std::size_t>(order)].first;
}

ListingQuery ParseListingQuery(const std::optional<std::string>& page,
                               const std::optional<std::string>& perPage,
                               const std::optional<std::string>& order,
                               std::int64_t defaultPerPage) {
  ListingQuery q;
  q.Page = std::max<std::int64_t>(page ? leadingInt(*page) : 1, 1);
  const std::int64_t size = perPage ? leadingInt(*perPage) : 0;
  // 36 is kept; 37 or "abc" falls to the default, which links then do not repeat. The default
  // itself is raised to at least 1.
  q.PerPageGiven = size > 0 && size <= 36;
  q.PerPage = q.PerPageGiven ? size : std::max<std::int64_t>(defaultPerPage, 1);
  if (order) {
    if (auto o = ParseSortOrder(*order)) {
      q.Order = *o;
      q.OrderGiven = true;
    }
  }
  return q;
}

std::int64_t PageCount(std::int64_t total, std::int64_t perPage) {
  if (total <= 0 || perPage <= 0) return 1;
  // Rounds up: 25 products at 12 a page give (25 + 11) / 12 = 3.
  return (total + perPage - 1) / perPage;
}

viewmodel::Listing BuildListing(std::string_view pageURL, const ListingQuery& q, std::int64_t total,
                                std::int64_t shown) {
  viewmodel::Listing l;
  l.Page = q.Page;
  l.Total = total;
  l.PageCount = PageCount(total, q.PerPage);
  // Page 2 at 12 a page with 5 cards shown gives 13 to 17; with no cards both ends keep their
  // defaults.
  if (shown > 0) {
    l.From = (q.Page - 1) * q.PerPage + 1;
    l.To = l.From + shown - 1;
  }
  // A page number past the end leads back to the last real page: page 50 of 3 links to 3, not 49.
  if (q.Page > 1) l.PrevURL = listingURL(pageURL, q, std::min(q.Page - 1, l.PageCount));
  if (q.Page < l.PageCount) l.NextURL = listingURL(pageURL, q, q.Page + 1);
  // The first and last pages and two on each side of the current one; a gap between.
  std::int64_t last = 0;
  for (std::int64_t p = 1; p <= l.PageCount; ++p) {
    const bool near = p == 1 || p == l.PageCount || (p >= q.Page - 2 && p <= q.Page + 2);
    if (!near) continue;
    // On page 10 of 20 the list is 1, gap, 8 to 12, gap, 20; number 0 with an empty URL stands for
    // a gap.
    if (last && p > last + 1) l.Pages.push_back({0, "", false});
    l.Pages.push_back({p, listingURL(pageURL, q, p), p == q.Page});
    last = p;
  }
  // Choosing an order starts the listing again at its first page.
  for (std::size_t i = 0; i < kOrders.size(); ++i) {
    ListingQuery sorted = q;
    sorted.Order = SortOrder(i);
    sorted.OrderGiven = true;
    l.Sorts.push_back(
        {std::string(kOrders[i].second), listingURL(pageURL, sorted, 1), SortOrder(i) == q.Order});
  }
  return l;
}

void SortByDisplayedPrice(viewmodel::CategoryPageData& view, bool descending) {
  auto& cards = view.Category.Products;
  if (view.Offers.empty() || view.Offers.size() != cards.size()) return;
  // Sorts indexes rather than cards, since cards, offers and covers are parallel vectors that must
  // be rearranged the same way.
  std::vector<std::size_t> order(cards.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<double> prices(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) prices[i] = amount(view.Offers[i].PriceAmount);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return descending ? prices[a] > prices[b] : prices[a] < prices[b];
  });
  const bool covers = view.Covers.size() == cards.size();
  auto permute = [&order](auto& items) {
    std::remove_reference_t<decltype(items)> out;
    out.reserve(items.size());
    // The order holds each index once, so nothing is moved from twice.
    for (const std::size_t i : order) out.push_back(std::move(items[i]));
    items = std::move(out);
  };
  permute(cards);
  permute(view.Offers);
  if (covers) permute(view.Covers);
}

void AddSubcategories(viewmodel::CategoryPageData& view,
                      const prestashop::navigation::ShopNavigation& nav, std::int64_t lang) {
  const prestashop::navigation::Links links(nav, view.ShopBaseURL, lang);
  for (const auto* child : nav.ChildrenOf(view.Category.ID)) {
    // A child without a text in this language still gets its link, under an empty name.
    const auto* text = nav.TextOf(*child, lang);
    view.Subcategories.push_back({text ? text->Name : std::string(), links.Category(*child),
                                  links.CategoryImage(child->ID, "small_default")});
  }
}

std::string LocalPath(std::string_view rawPath) {
  while (rawPath.starts_with("//")) rawPath.remove_prefix(1);
  if (!rawPath.starts_with('/')) return "/" + std::string(rawPath);
  return std::string(rawPath);
}

}  // namespace storefront::http::handlers
