/*
 * Covers the listing logic behind category pages: reading page, size and order from raw
 * parameters, building the pager and sort links, and reordering cards by the price shown. Parsing
 * yields a query that the builder turns into page numbers and URLs, while the price sort works on
 * the finished page data, whose cards, offers and covers are parallel lists. Small helpers reduce
 * the results to lists of numbers for comparison.
 */
#include "http/handlers/listing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace storefront::http::handlers {
namespace {

using prestashop::catalog::SortOrder;
using ::testing::ElementsAre;

// Bad input never fails; it falls back to page 1, the default size or position order. Numbers are
// read from their leading digits, so "2abc" is page 2 while "two" is not a number.
TEST(Listing, ParametersAreReadAsTheShopReadsThem) {
  using O = std::optional<std::string>;
  struct Case {
    const char* name;
    O page, perPage, order;
    std::int64_t wantPage, wantPerPage;
    bool perPageKept;
    SortOrder wantOrder;
    bool orderKept;
  } const cases[] = {
      {"nothing given", {}, {}, {}, 1, 12, false, SortOrder::PositionAsc, false},
      {"page and size", "3", "24", "product.name.desc", 3, 24, true, SortOrder::NameDesc, true},
      {"leading digits count", "2abc", "7x", {}, 2, 7, true, SortOrder::PositionAsc, false},
      {"page below one", "-4", {}, {}, 1, 12, false, SortOrder::PositionAsc, false},
      {"not a number", "two", "all", {}, 1, 12, false, SortOrder::PositionAsc, false},
      {"size at the bound", {}, "36", {}, 1, 36, true, SortOrder::PositionAsc, false},
      {"size past the bound", {}, "37", {}, 1, 12, false, SortOrder::PositionAsc, false},
      {"unknown order", {}, {}, "product.sales.desc", 1, 12, false, SortOrder::PositionAsc, false},
      {"price order", {}, {}, "product.price.asc", 1, 12, false, SortOrder::PriceAsc, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default size is 12, and sizes up to 36 are accepted. A size of 37 is not cut down to 36
    // but dropped for the default.
    const ListingQuery q = ParseListingQuery(c.page, c.perPage, c.order, 12);
    EXPECT_EQ(q.Page, c.wantPage);
    EXPECT_EQ(q.PerPage, c.wantPerPage);
    // The given flags are set only for values that were accepted, so a rejected size or order
    // counts as not given.
    EXPECT_EQ(q.PerPageGiven, c.perPageKept);
    EXPECT_EQ(q.Order, c.wantOrder);
    EXPECT_EQ(q.OrderGiven, c.orderKept);
  }
}

// A gap in the pager is an entry whose page is 0, so it appears as 0 in this list.
std::vector<std::int64_t> PageNumbers(const viewmodel::Listing& l) {
  std::vector<std::int64_t> out;
  for (const auto& p : l.Pages) out.push_back(p.Page);
  return out;
}

TEST(Listing, PagerShowsEndsAndNeighboursWithGaps) {
  ListingQuery q;
  q.PerPage = 10;
  q.Page = 6;
  // 200 products at 10 a page make 20 pages. Page 6 starts after 5 * 10 products, hence 51 to 60,
  // and the pager shows two neighbours on each side plus both ends.
  const auto middle = BuildListing("/en/3-coffee", q, 200, 10);
  EXPECT_EQ(middle.PageCount, 20);
  EXPECT_EQ(middle.From, 51);
  EXPECT_EQ(middle.To, 60);
  EXPECT_THAT(PageNumbers(middle), ElementsAre(1, 0, 4, 5, 6, 7, 8, 0, 20));
  EXPECT_EQ(middle.PrevURL, "/en/3-coffee?page=5");
  EXPECT_EQ(middle.NextURL, "/en/3-coffee?page=7");

  q.Page = 1;
  // 25 products at 10 a page round up to 3 pages, few enough to need no gaps.
  const auto first = BuildListing("/en/3-coffee", q, 25, 10);
  EXPECT_THAT(PageNumbers(first), ElementsAre(1, 2, 3));
  EXPECT_EQ(first.PrevURL, "");
  EXPECT_EQ(first.Pages[0].URL, "/en/3-coffee");  // page 1 carries no page parameter
  EXPECT_TRUE(first.Pages[0].Current);

  // An empty listing still has one page, so the page count is never 0 here, but its range starts
  // at 0.
  const auto empty = BuildListing("/en/3-coffee", q, 0, 0);
  EXPECT_EQ(empty.PageCount, 1);
  EXPECT_EQ(empty.From, 0);
  EXPECT_EQ(empty.NextURL, "");

  // Sort links keep the page size and go back to page 1.
  q.Page = 3;
  q.PerPageGiven = true;
  const auto sorted = BuildListing("/c", q, 100, 10);
  ASSERT_EQ(sorted.Sorts.size(), 5u);
  // The current page 3 is left out of the link. The size appears only because PerPageGiven was set
  // just above.
  EXPECT_EQ(sorted.Sorts[4].URL, "/c?order=product.price.desc&resultsPerPage=10");
  EXPECT_TRUE(sorted.Sorts[0].Current);
}

// Builds the three parallel lists with one entry per card. The cover's URL is the card's ID, which
// lets a test see whether a cover stayed with its card.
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
  // Amounts must compare as numbers: as text "12.00" would come before "8.99". Cards 1 and 3 tie
  // at 9.50 and stay in that order.
  SortByDisplayedPrice(v, false);
  EXPECT_THAT(IDs(v), ElementsAre(4, 1, 3, 2));
  EXPECT_EQ(v.Offers[0].PriceAmount, "8.99");  // offers and covers move with their cards
  EXPECT_EQ(v.Covers[0].URL, "4");

  auto d = Cards({{1, "9.50"}, {2, "12.00"}, {3, "9.50"}, {4, "8.99"}});
  SortByDisplayedPrice(d, true);
  // Descending is not the ascending result reversed, which would give 2, 3, 1, 4; the tied cards 1
  // and 3 keep their order here too.
  EXPECT_THAT(IDs(d), ElementsAre(2, 1, 3, 4));

  // Without one offer per card there is nothing to sort by.
  auto partial = Cards({{1, "9"}, {2, "1"}});
  // One offer for two cards breaks the pairing, so the order is left alone; sorting would have put
  // card 2 first.
  partial.Offers.pop_back();
  SortByDisplayedPrice(partial, false);
  EXPECT_THAT(IDs(partial), ElementsAre(1, 2));
}

}  // namespace
}  // namespace storefront::http::handlers
