#include "http/handlers/listing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "web/context.hpp"

namespace storefront::http::handlers {
namespace {

using prestashop::catalog::ListingSearch;
using prestashop::catalog::SortOrder;

// Every order either search offers, by SortOrder, as the "order" parameter names it.
constexpr std::array<std::string_view, prestashop::catalog::kSortOrders> kOrderTexts{
    "product.position.asc", "product.name.asc",   "product.name.desc",     "product.price.asc",
    "product.price.desc",   "product.sales.desc", "product.reference.asc", "product.reference.desc",
};

// Each search's sort menu, in its order, with the labels the shop shows.
struct MenuEntry {
  SortOrder order;
  std::string_view label;
};

constexpr std::array<MenuEntry, 5> kCoreMenu{{
    {SortOrder::PositionAsc, "Relevance"},
    {SortOrder::NameAsc, "Name, A to Z"},
    {SortOrder::NameDesc, "Name, Z to A"},
    {SortOrder::PriceAsc, "Price, low to high"},
    {SortOrder::PriceDesc, "Price, high to low"},
}};

constexpr std::array<MenuEntry, 8> kFacetedMenu{{
    {SortOrder::SalesDesc, "Sales, highest to lowest"},
    {SortOrder::PositionAsc, "Relevance"},
    {SortOrder::NameAsc, "Name, A to Z"},
    {SortOrder::NameDesc, "Name, Z to A"},
    {SortOrder::PriceAsc, "Price, low to high"},
    {SortOrder::PriceDesc, "Price, high to low"},
    {SortOrder::ReferenceAsc, "Reference, A to Z"},
    {SortOrder::ReferenceDesc, "Reference, Z to A"},
}};

template <class Fn>
void forEachMenuEntry(ListingSearch search, Fn&& fn) {
  if (search == ListingSearch::Core) {
    for (const MenuEntry& e : kCoreMenu) fn(e);
  } else if (search == ListingSearch::Faceted) {
    for (const MenuEntry& e : kFacetedMenu) fn(e);
  }
}

// The order as the listing's search serves it; nullopt when it offers no such order.
std::optional<SortOrder> servedOrder(std::string_view text, ListingSearch search) {
  const auto order = ParseSortOrder(text);
  if (!order) return std::nullopt;
  bool offered = false;
  forEachMenuEntry(search, [&](const MenuEntry& e) { offered = offered || e.order == *order; });
  return offered ? order : std::nullopt;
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

ListingRules RulesOf(const prestashop::navigation::ShopNavigation& nav) {
  ListingRules r;
  r.Search = nav.ListingModule.empty()                 ? ListingSearch::Core
             : nav.ListingModule == "ps_facetedsearch" ? ListingSearch::Faceted
                                                       : ListingSearch::Other;
  r.DefaultPerPage = std::max<std::int64_t>(nav.ProductsPerPage, 1);
  r.DefaultOrder = nav.DefaultOrder;
  return r;
}

std::optional<SortOrder> ParseSortOrder(std::string_view text) {
  for (std::size_t i = 0; i < kOrderTexts.size(); ++i) {
    if (kOrderTexts[i] == text) return SortOrder(i);
  }
  return std::nullopt;
}

std::string_view SortOrderText(SortOrder order) {
  return kOrderTexts[static_cast<std::size_t>(order)];
}

std::optional<ListingQuery> ParseListingQuery(std::string_view rawQuery,
                                              const ListingRules& rules) {
  std::optional<std::string> page, perPage, order;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    const std::string name = web::DecodeQueryComponent(part.substr(0, eq));
    // The currency switch is the shop's front controller's, settled for every page by the
    // visit stage before the listing: it changes prices, not which products are listed.
    if (name == "SubmitCurrency" || name == "id_currency") continue;
    std::optional<std::string>* slot = name == "page"             ? &page
                                       : name == "resultsPerPage" ? &perPage
                                       : name == "order"          ? &order
                                                                  : nullptr;
    // Anything else may change the shop's answer (filters, its own switches), and a
    // repeated parameter is read by the shop's last-wins rule: the shop answers.
    if (slot == nullptr || slot->has_value()) return std::nullopt;
    *slot = web::DecodeQueryComponent(eq == std::string_view::npos ? "" : part.substr(eq + 1));
  }

  ListingQuery q;
  q.Page = std::max<std::int64_t>(page ? PhpIntCast(*page) : 1, 1);
  const std::int64_t size = perPage ? PhpIntCast(*perPage) : 0;
  q.PerPageGiven = size > 0;
  q.PerPage = q.PerPageGiven ? size : std::max<std::int64_t>(rules.DefaultPerPage, 1);
  // An empty order (or "0", as PHP tests it) is the shop's default.
  const bool named = order && !order->empty() && *order != "0";
  const auto served =
      servedOrder(named ? std::string_view(*order) : rules.DefaultOrder, rules.Search);
  if (!served) return std::nullopt;
  q.Order = *served;
  q.OrderGiven = named;
  return q;
}

std::int64_t PageCount(std::int64_t total, std::int64_t perPage) {
  if (total <= 0 || perPage <= 0) return 1;
  return total / perPage + (total % perPage != 0);
}

viewmodel::Listing BuildListing(std::string_view pageURL, const ListingQuery& q,
                                const ListingRules& rules, std::int64_t total, std::int64_t shown) {
  viewmodel::Listing l;
  l.Page = q.Page;
  l.Total = total;
  l.PageCount = PageCount(total, q.PerPage);
  if (shown > 0) {
    l.From = (q.Page - 1) * q.PerPage + 1;
    l.To = l.From + shown - 1;
  }
  if (q.Page > 1) l.PrevURL = listingURL(pageURL, q, std::min(q.Page - 1, l.PageCount));
  if (q.Page < l.PageCount) l.NextURL = listingURL(pageURL, q, q.Page + 1);
  // The shop's pagination: the first and last pages and three around the current one
  // (shifted to stay within the pages), a gap where pages are left out.
  constexpr std::int64_t kContext = 3;
  std::int64_t last = 0;
  const auto add = [&](std::int64_t p) {
    if (p < 1 || p > l.PageCount || p <= last) return;
    if (last && p > last + 1) l.Pages.push_back({0, "", false});
    l.Pages.push_back({p, listingURL(pageURL, q, p), p == q.Page});
    last = p;
  };
  add(1);
  std::int64_t start = std::max<std::int64_t>(1, q.Page - (kContext - 1) / 2);
  if (start > l.PageCount - kContext + 1) start = l.PageCount - kContext + 1;
  for (std::int64_t i = 0; i < kContext; ++i) add(start + i);
  add(l.PageCount);
  // Choosing an order starts the listing again at its first page.
  forEachMenuEntry(rules.Search, [&](const MenuEntry& e) {
    ListingQuery sorted = q;
    sorted.Order = e.order;
    sorted.OrderGiven = true;
    l.Sorts.push_back({std::string(e.label), listingURL(pageURL, sorted, 1), e.order == q.Order});
  });
  return l;
}

void SetPagingLinks(viewmodel::PageSEO& seo, std::string_view pageURL, const ListingQuery& q,
                    std::int64_t total) {
  if (PageCount(total, q.PerPage) < 2) return;
  const std::string base(pageURL);
  if (q.Page == 2) {
    seo.PrevURL = base;
  } else if (q.Page > 2) {
    seo.PrevURL = fmt::format("{}?page={}", base, q.Page - 1);
  }
  // Products remain after this page.
  if (q.Page < PageCount(total, q.PerPage))
    seo.NextURL = fmt::format("{}?page={}", base, q.Page + 1);
}

std::string PaginatedTitle(std::string_view title, std::int64_t page) {
  if (page <= 1) return std::string(title);
  return fmt::format("{} ({})", title, page);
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
                      const prestashop::navigation::ShopNavigation& nav, std::int64_t lang,
                      std::string_view imageType) {
  const prestashop::navigation::Links links(nav, view.ShopBaseURL, lang);
  for (const auto* child : nav.ChildrenOf(view.Category.ID)) {
    const auto* text = nav.TextOf(*child, lang);
    view.Subcategories.push_back({text ? text->Name : std::string(), links.Category(*child),
                                  links.CategoryImage(child->ID, imageType)});
  }
}

std::string LocalPath(std::string_view rawPath) {
  while (rawPath.starts_with("//")) rawPath.remove_prefix(1);
  if (!rawPath.starts_with('/')) return "/" + std::string(rawPath);
  return std::string(rawPath);
}

}  // namespace storefront::http::handlers
