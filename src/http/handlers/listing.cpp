#include "http/handlers/listing.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PHP's urldecode of a query part: "+" is a blank, "%XX" a byte, any other "%" itself.
std::string phpURLDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The name a decoded query key registers in $_GET (php_register_variable_ex), and whether
// it makes that name a list; an empty name registers nothing.
std::pair<std::string, bool> phpVariableName(std::string key) {
  if (const std::size_t nul = key.find('\0'); nul != std::string::npos) key.resize(nul);
  std::size_t start = 0;
  while (start < key.size() && key[start] == ' ') ++start;
  key.erase(0, start);
  const std::size_t open = key.find('[');
  std::string name = key.substr(0, open);
  for (char& c : name) {
    if (c == ' ' || c == '.') c = '_';
  }
  if (name.empty() || open == std::string::npos) return {std::move(name), false};
  if (key.find(']', open + 1) != std::string::npos) return {std::move(name), true};
  // A "[" without "]" is no list: it and the name's later blanks, dots and "[" become "_".
  std::string rest = key.substr(open + 1);
  for (char& c : rest) {
    if (c == ' ' || c == '.' || c == '[') c = '_';
  }
  return {name + "_" + rest, false};
}

// Tools::getValue() on a text: NUL bytes and backslashes, each with the "0"s right after
// it (at least one for a backslash), are removed.
std::string withoutNulRuns(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool nul = v[i] == '\0';
    if (nul || (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '0')) {
      while (i + 1 < v.size() && v[i + 1] == '0') ++i;
      continue;
    }
    out.push_back(v[i]);
  }
  return out;
}

double amount(const std::string& s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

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

std::optional<SortOrder> ParseSortOrder(std::string_view text) {
  for (std::size_t i = 0; i < kOrders.size(); ++i) {
    if (kOrders[i].first == text) return SortOrder(i);
  }
  return std::nullopt;
}

std::string_view SortOrderText(SortOrder order) {
  return kOrders[static_cast<std::size_t>(order)].first;
}

std::int64_t ShopParam::Int() const {
  switch (kind) {
    case Kind::Absent:
      return 0;
    case Kind::List:
      return 1;
    case Kind::Text:
      break;
  }
  return PhpIntCast(text);
}

ShopParam ReadShopParam(std::string_view rawQuery, std::string_view name) {
  ShopParam out;
  std::string_view raw;  // the last text value's undecoded bytes
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    const auto [registered, list] = phpVariableName(phpURLDecode(part.substr(0, eq)));
    if (registered != name) continue;
    if (list) {
      out.kind = ShopParam::Kind::List;
      continue;
    }
    out.kind = ShopParam::Kind::Text;
    raw = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
  }
  if (out.kind == ShopParam::Kind::Text) out.text = withoutNulRuns(phpURLDecode(raw));
  return out;
}

ListingQuery ParseListingQuery(std::string_view rawQuery, std::int64_t defaultPerPage) {
  ListingQuery q;
  q.Page = std::max<std::int64_t>(ReadShopParam(rawQuery, "page").Int(), 1);
  const std::int64_t size = ReadShopParam(rawQuery, "resultsPerPage").Int();
  q.PerPageGiven = size > 0 && size <= 36;
  q.PerPage = q.PerPageGiven ? size : std::max<std::int64_t>(defaultPerPage, 1);
  if (const ShopParam order = ReadShopParam(rawQuery, "order");
      order.kind == ShopParam::Kind::Text) {
    if (auto o = ParseSortOrder(order.text)) {
      q.Order = *o;
      q.OrderGiven = true;
    }
  }
  return q;
}

std::int64_t PageCount(std::int64_t total, std::int64_t perPage) {
  if (total <= 0 || perPage <= 0) return 1;
  return (total + perPage - 1) / perPage;
}

viewmodel::Listing BuildListing(std::string_view pageURL, const ListingQuery& q, std::int64_t total,
                                std::int64_t shown) {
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
  // The first and last pages and two on each side of the current one; a gap between.
  std::int64_t last = 0;
  for (std::int64_t p = 1; p <= l.PageCount; ++p) {
    const bool near = p == 1 || p == l.PageCount || (p >= q.Page - 2 && p - 2 <= q.Page);
    if (!near) continue;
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
