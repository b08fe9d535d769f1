#include "http/handlers/listing.hpp"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace storefront::http::handlers {
namespace {

using prestashop::catalog::SortOrder;
using ::testing::ElementsAre;

// The shop's PHP casts a parameter so (values checked with PHP 8.2's (int)).
TEST(Listing, NumbersAreCastAsPHPCastsThem) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"12", 12},
      {" 2", 2},
      {"\n3", 3},
      {"+4", 4},
      {"-5", -5},
      {"2abc", 2},
      {"2.9", 2},
      {"1e3", 1000},
      {"1e3abc", 1000},
      {".5e1", 5},
      {"1.", 1},
      {"1e", 1},
      {"0x1A", 0},
      {"abc", 0},
      {"", 0},
      {"1e999", 0},
      {"9.3e18", kMax},
      {"99999999999999999999", kMax},
      {"-99999999999999999999", kMin},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(PhpIntCast(text), want) << text;
}

TEST(Listing, WhatWeServeAndWhatTheShopAnswers) {
  using prestashop::catalog::ListingSearch;
  const ListingRules core{ListingSearch::Core, 12, "product.position.asc"};
  const ListingRules faceted{ListingSearch::Faceted, 12, "product.position.asc"};
  const ListingRules byDate{ListingSearch::Faceted, 12, "product.date_add.desc"};
  const ListingRules other{ListingSearch::Other, 12, "product.position.asc"};
  struct Want {
    std::int64_t page, perPage;
    bool perPageKept;
    SortOrder order;
    bool orderKept;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    const ListingRules& rules;
    std::string_view query;
    std::optional<Want> want;  // nullopt: the shop answers
  } const cases[] = {
      {"nothing given", core, "", Want{1, 12, false, SortOrder::PositionAsc, false}},
      {"page, size and order", core, "page=3&resultsPerPage=24&order=product.name.desc",
       Want{3, 24, true, SortOrder::NameDesc, true}},
      {"numbers read as PHP casts", core, "page=2abc&resultsPerPage=7x",
       Want{2, 7, true, SortOrder::PositionAsc, false}},
      {"page below one", core, "page=-4", Want{1, 12, false, SortOrder::PositionAsc, false}},
      {"a page no listing reaches", core, "page=99999999999999999999",
       Want{kMax, 12, false, SortOrder::PositionAsc, false}},
      {"any positive size", core, "resultsPerPage=500",
       Want{1, 500, true, SortOrder::PositionAsc, false}},
      {"no size", core, "resultsPerPage=0", Want{1, 12, false, SortOrder::PositionAsc, false}},
      {"empty order is the default", core,
       "order=", Want{1, 12, false, SortOrder::PositionAsc, false}},
      {"empty parts and encoded names", core, "&&pa%67e=2&",
       Want{2, 12, false, SortOrder::PositionAsc, false}},
      {"the module's price order", faceted, "order=product.price.desc",
       Want{1, 12, false, SortOrder::PriceDesc, true}},
      {"the module's sales order", faceted, "order=product.sales.desc",
       Want{1, 12, false, SortOrder::SalesDesc, true}},
      {"a filter", faceted, "q=Color-White", std::nullopt},
      {"a filter with paging", faceted, "page=2&q=Color-White", std::nullopt},
      {"another parameter", core, "utm_source=news", std::nullopt},
      {"a repeated parameter", core, "page=2&page=3", std::nullopt},
      {"an unknown order", core, "order=product.foo.asc", std::nullopt},
      {"an order of another case", core, "order=product.name.ASC", std::nullopt},
      {"an order only the module has", core, "order=product.sales.desc", std::nullopt},
      {"a default order we do not serve", byDate, "page=2", std::nullopt},
      {"a served order over that default", byDate, "order=product.name.asc",
       Want{1, 12, false, SortOrder::NameAsc, true}},
      {"another listing module", other, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = ParseListingQuery(c.query, c.rules);
    ASSERT_EQ(q.has_value(), c.want.has_value());
    if (!q) continue;
    EXPECT_EQ(q->Page, c.want->page);
    EXPECT_EQ(q->PerPage, c.want->perPage);
    EXPECT_EQ(q->PerPageGiven, c.want->perPageKept);
    EXPECT_EQ(q->Order, c.want->order);
    EXPECT_EQ(q->OrderGiven, c.want->orderKept);
  }
}

// A gap in the pager is an entry whose page is 0, so it appears as 0 in this list.
std::vector<std::int64_t> PageNumbers(const viewmodel::Listing& l) {
  std::vector<std::int64_t> out;
  for (const auto& p : l.Pages) out.push_back(p.Page);
  return out;
}

TEST(Listing, PagerShowsTheShopsPagesWithGaps) {
  const ListingRules rules;
  ListingQuery q;
  q.PerPage = 10;
  struct Case {
    std::int64_t page, total;
    std::vector<std::int64_t> pages;  // 0: a gap
  } const cases[] = {
      {6, 200, {1, 0, 5, 6, 7, 0, 20}},
      {1, 200, {1, 2, 3, 0, 20}},
      {20, 200, {1, 0, 18, 19, 20}},
      {2, 40, {1, 2, 3, 4}},
      {1, 25, {1, 2, 3}},
      {1, 0, {1}},
  };
  for (const auto& c : cases) {
    q.Page = c.page;
    EXPECT_EQ(PageNumbers(BuildListing("/c", q, rules, c.total, 10)), c.pages) << c.page;
  }

  q.Page = 6;
  const auto middle = BuildListing("/en/3-coffee", q, rules, 200, 10);
  EXPECT_EQ(middle.PageCount, 20);
  EXPECT_EQ(middle.From, 51);
  EXPECT_EQ(middle.To, 60);
  EXPECT_EQ(middle.PrevURL, "/en/3-coffee?page=5");
  EXPECT_EQ(middle.NextURL, "/en/3-coffee?page=7");

  q.Page = 1;
  const auto first = BuildListing("/en/3-coffee", q, rules, 25, 10);
  EXPECT_EQ(first.PrevURL, "");
  EXPECT_EQ(first.Pages[0].URL, "/en/3-coffee");  // page 1 carries no page parameter
  EXPECT_TRUE(first.Pages[0].Current);

  const auto empty = BuildListing("/en/3-coffee", q, rules, 0, 0);
  EXPECT_EQ(empty.PageCount, 1);
  EXPECT_EQ(empty.From, 0);
  EXPECT_EQ(empty.NextURL, "");
}

TEST(Listing, SortLinksAreTheSearchsOwn) {
  ListingQuery q;
  q.Page = 3;
  q.PerPage = 10;
  q.PerPageGiven = true;
  const auto labels = [](const viewmodel::Listing& l) {
    std::vector<std::string> out;
    for (const auto& s : l.Sorts) out.push_back(s.Label + (s.Current ? "*" : ""));
    return out;
  };
  const auto core = BuildListing("/c", q, ListingRules{}, 100, 10);
  EXPECT_THAT(labels(core), ElementsAre("Relevance*", "Name, A to Z", "Name, Z to A",
                                        "Price, low to high", "Price, high to low"));
  // Sort links keep the page size and go back to page 1; pages keep the order asked for.
  EXPECT_EQ(core.Sorts[4].URL, "/c?order=product.price.desc&resultsPerPage=10");

  q.Order = SortOrder::ReferenceAsc;
  q.OrderGiven = true;
  const auto faceted = BuildListing(
      "/c", q, ListingRules{.Search = prestashop::catalog::ListingSearch::Faceted}, 100, 10);
  EXPECT_THAT(labels(faceted),
              ElementsAre("Sales, highest to lowest", "Relevance", "Name, A to Z", "Name, Z to A",
                          "Price, low to high", "Price, high to low", "Reference, A to Z*",
                          "Reference, Z to A"));
  EXPECT_EQ(faceted.Sorts[0].URL, "/c?order=product.sales.desc&resultsPerPage=10");
  EXPECT_EQ(faceted.NextURL, "/c?order=product.reference.asc&resultsPerPage=10&page=4");
}

// The head of a listing's page as the shop's: "Name (N)" from page 2 on, and the
// neighbours of a listing of several pages by their plain page address.
TEST(Listing, PagedTitleAndHeadLinks) {
  EXPECT_EQ(PaginatedTitle("Espresso", 1), "Espresso");
  EXPECT_EQ(PaginatedTitle("Espresso", 2), "Espresso (2)");
  struct Case {
    std::int64_t page, total;
    std::string prev, next;
  } const cases[] = {
      {1, 25, "", "/c?page=2"}, {2, 25, "/c", "/c?page=3"},
      {3, 25, "/c?page=2", ""}, {5, 25, "/c?page=4", ""},  // past the last page
      {1, 10, "", ""},                                     // one page: no links
  };
  for (const auto& c : cases) {
    ListingQuery q;
    q.Page = c.page;
    q.PerPage = 10;
    q.Order = SortOrder::NameAsc;  // neither order nor size goes into these links
    q.OrderGiven = true;
    viewmodel::PageSEO seo;
    SetPagingLinks(seo, "/c", q, c.total);
    EXPECT_EQ(seo.PrevURL, c.prev) << c.page;
    EXPECT_EQ(seo.NextURL, c.next) << c.page;
  }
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

TEST(Listing, CorePriceSortUsesDisplayedPricesAndKeepsTies) {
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
