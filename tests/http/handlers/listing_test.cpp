#include "http/handlers/listing.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace storefront::http::handlers {
namespace {

using prestashop::catalog::SortOrder;
using ::testing::ElementsAre;

TEST(Listing, ParametersAreReadAsTheShopReadsThem) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::string query;
    std::int64_t wantPage, wantPerPage;
    bool perPageKept;
    SortOrder wantOrder;
    bool orderKept;
  } const cases[] = {
      {"nothing given", "", 1, 12, false, SortOrder::PositionAsc, false},
      {"page and size", "page=3&resultsPerPage=24&order=product.name.desc", 3, 24, true,
       SortOrder::NameDesc, true},
      {"leading digits count", "page=2abc&resultsPerPage=7x", 2, 7, true, SortOrder::PositionAsc,
       false},
      {"page below one", "page=-4", 1, 12, false, SortOrder::PositionAsc, false},
      {"not a number", "page=two&resultsPerPage=all", 1, 12, false, SortOrder::PositionAsc, false},
      {"size at the bound", "resultsPerPage=36", 1, 36, true, SortOrder::PositionAsc, false},
      {"size past the bound", "resultsPerPage=37", 1, 12, false, SortOrder::PositionAsc, false},
      {"unknown order", "order=product.sales.desc", 1, 12, false, SortOrder::PositionAsc, false},
      {"price order", "order=product.price.asc", 1, 12, false, SortOrder::PriceAsc, true},
      // (int) as PHP casts: white space before the number, floats cut, overflow saturates.
      {"white space first", "page=%20%0A2&resultsPerPage=+6", 2, 6, true, SortOrder::PositionAsc,
       false},
      {"a float", "page=2.9&resultsPerPage=1e1", 2, 10, true, SortOrder::PositionAsc, false},
      {"past 2^63", "page=99999999999999999999", kMax, 12, false, SortOrder::PositionAsc, false},
      {"past 2^64", "page=18446744073709551617", kMax, 12, false, SortOrder::PositionAsc, false},
      {"size past 2^63", "resultsPerPage=99999999999999999999", 1, 12, false,
       SortOrder::PositionAsc, false},
      // $_GET keeps the last value of a name.
      {"repeated: the last wins", "page=2&page=3&resultsPerPage=6&resultsPerPage=9", 3, 9, true,
       SortOrder::PositionAsc, false},
      {"repeated order", "order=product.name.asc&order=product.price.desc", 1, 12, false,
       SortOrder::PriceDesc, true},
      {"the last is not a number", "page=4&page=x", 1, 12, false, SortOrder::PositionAsc, false},
      // A list ("page[]") casts to 1; a later plain value replaces it.
      {"a list", "page[]=5&resultsPerPage[]=24", 1, 1, true, SortOrder::PositionAsc, false},
      {"a list then a value", "page[]=5&page=3", 3, 12, false, SortOrder::PositionAsc, false},
      {"a value then a list", "page=3&page%5Bx%5D=5", 1, 12, false, SortOrder::PositionAsc, false},
      {"an order list", "order[]=product.price.asc", 1, 12, false, SortOrder::PositionAsc, false},
      // Names as PHP registers them: decoded, leading blanks dropped, cut at a NUL; "." and
      // a "[" without "]" make other names.
      {"an encoded name", "pa%67e=6&+resultsPerPage=8", 6, 8, true, SortOrder::PositionAsc, false},
      {"a name cut at NUL", "page%00x=4", 4, 12, false, SortOrder::PositionAsc, false},
      {"other names", "page.x=4&page[=5&page%20=6&Page=7", 1, 12, false, SortOrder::PositionAsc,
       false},
      // Tools::getValue() drops NUL bytes and backslashes with the zeros after them.
      {"NUL in the value", "page=1%002", 12, 12, false, SortOrder::PositionAsc, false},
      {"backslash zero", "page=%5C02", 2, 12, false, SortOrder::PositionAsc, false},
      {"backslash alone", "page=%5C2", 1, 12, false, SortOrder::PositionAsc, false},
      {"order with NUL", "order=product.price.asc%00", 1, 12, false, SortOrder::PriceAsc, true},
      {"empty parts", "&&page=8&&", 8, 12, false, SortOrder::PositionAsc, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ListingQuery q = ParseListingQuery(c.query, 12);
    EXPECT_EQ(q.Page, c.wantPage);
    EXPECT_EQ(q.PerPage, c.wantPerPage);
    EXPECT_EQ(q.PerPageGiven, c.perPageKept);
    EXPECT_EQ(q.Order, c.wantOrder);
    EXPECT_EQ(q.OrderGiven, c.orderKept);
  }
}

// What PHP's parse_str and Tools::getValue() give for the same queries (PHP 8.2).
TEST(Listing, ShopParamIsGetValueOverGET) {
  using K = ShopParam::Kind;
  const struct {
    std::string query, name;
    K kind;
    std::string text;
  } cases[] = {
      {"page=2&page=3", "page", K::Text, "3"},
      {"page=3&page[]=5", "page", K::List, ""},
      {"page[]=5&page=3", "page", K::Text, "3"},
      {"page[a]=7&page[b]=8", "page", K::List, ""},
      {"page[]x=9", "page", K::List, ""},
      {"page[=5", "page", K::Absent, ""},
      {"page[=5", "page_", K::Text, "5"},
      {"page.x=1", "page_x", K::Text, "1"},
      {"page", "page", K::Text, ""},
      {"page=4=5", "page", K::Text, "4=5"},
      {"page=+7", "page", K::Text, " 7"},
      {"page=%2B7", "page", K::Text, "+7"},
      {"page=%0005", "page", K::Text, "5"},
      {"order=a%5C0%5C00b", "order", K::Text, "ab"},
      {"q=%", "q", K::Text, "%"},
      {"q=%4", "q", K::Text, "%4"},
      {"", "page", K::Absent, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + c.name);
    const ShopParam p = ReadShopParam(c.query, c.name);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.text, c.text);
  }
}

std::vector<std::int64_t> PageNumbers(const viewmodel::Listing& l) {
  std::vector<std::int64_t> out;
  for (const auto& p : l.Pages) out.push_back(p.Page);
  return out;
}

TEST(Listing, PagerShowsEndsAndNeighboursWithGaps) {
  ListingQuery q;
  q.PerPage = 10;
  q.Page = 6;
  const auto middle = BuildListing("/en/3-coffee", q, 200, 10);
  EXPECT_EQ(middle.PageCount, 20);
  EXPECT_EQ(middle.From, 51);
  EXPECT_EQ(middle.To, 60);
  EXPECT_THAT(PageNumbers(middle), ElementsAre(1, 0, 4, 5, 6, 7, 8, 0, 20));
  EXPECT_EQ(middle.PrevURL, "/en/3-coffee?page=5");
  EXPECT_EQ(middle.NextURL, "/en/3-coffee?page=7");

  q.Page = 1;
  const auto first = BuildListing("/en/3-coffee", q, 25, 10);
  EXPECT_THAT(PageNumbers(first), ElementsAre(1, 2, 3));
  EXPECT_EQ(first.PrevURL, "");
  EXPECT_EQ(first.Pages[0].URL, "/en/3-coffee");  // page 1 carries no page parameter
  EXPECT_TRUE(first.Pages[0].Current);

  const auto empty = BuildListing("/en/3-coffee", q, 0, 0);
  EXPECT_EQ(empty.PageCount, 1);
  EXPECT_EQ(empty.From, 0);
  EXPECT_EQ(empty.NextURL, "");

  // Sort links keep the page size and go back to page 1.
  q.Page = 3;
  q.PerPageGiven = true;
  const auto sorted = BuildListing("/c", q, 100, 10);
  ASSERT_EQ(sorted.Sorts.size(), 5u);
  EXPECT_EQ(sorted.Sorts[4].URL, "/c?order=product.price.desc&resultsPerPage=10");
  EXPECT_TRUE(sorted.Sorts[0].Current);
}

viewmodel::CategoryPageData Cards(std::vector<std::pair<std::int64_t, std::string>> idPrice) {
  viewmodel::CategoryPageData v;
  for (const auto& [id, price] : idPrice) {
    prestashop::catalog::CategoryProductCard card;
    card.ID = id;
    v.Category.Products.push_back(card);
    viewmodel::Offer o;
    o.PriceAmount = price;
    v.Offers.push_back(o);
    viewmodel::Picture cover;
    cover.URL = std::to_string(id);
    v.Covers.push_back(cover);
  }
  return v;
}

std::vector<std::int64_t> IDs(const viewmodel::CategoryPageData& v) {
  std::vector<std::int64_t> out;
  for (const auto& c : v.Category.Products) out.push_back(c.ID);
  return out;
}

TEST(Listing, PriceSortUsesDisplayedPricesAndKeepsTies) {
  // Stored-price order 1..4; the displayed prices (after reductions) disagree.
  auto v = Cards({{1, "9.50"}, {2, "12.00"}, {3, "9.50"}, {4, "8.99"}});
  SortByDisplayedPrice(v, false);
  EXPECT_THAT(IDs(v), ElementsAre(4, 1, 3, 2));
  EXPECT_EQ(v.Offers[0].PriceAmount, "8.99");  // offers and covers move with their cards
  EXPECT_EQ(v.Covers[0].URL, "4");

  auto d = Cards({{1, "9.50"}, {2, "12.00"}, {3, "9.50"}, {4, "8.99"}});
  SortByDisplayedPrice(d, true);
  EXPECT_THAT(IDs(d), ElementsAre(2, 1, 3, 4));

  // Without one offer per card there is nothing to sort by.
  auto partial = Cards({{1, "9"}, {2, "1"}});
  partial.Offers.pop_back();
  SortByDisplayedPrice(partial, false);
  EXPECT_THAT(IDs(partial), ElementsAre(1, 2));
}

}  // namespace
}  // namespace storefront::http::handlers
