// What a category listing shows around its cards: its subcategories, the pages of the
// listing and the orders it can be sorted by. Plain values filled by the page pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storefront::viewmodel {

// A child category as the listing shows it, with its image.
struct Subcategory {
  std::string Name;
  std::string URL;
  std::string ImageURL;
};

// One link of the pager: a page number, or a gap ("…") where pages are left out.
struct PageLink {
  std::int64_t Page = 0;  // 0: a gap
  std::string URL;
  bool Current = false;
};

// One of the shop's sort orders, linked with the listing's other parameters.
struct SortOption {
  std::string Label;
  std::string URL;
  bool Current = false;
};

struct Listing {
  std::int64_t Page = 1;
  std::int64_t PageCount = 1;
  std::int64_t Total = 0;  // products over all pages
  std::int64_t From = 0;   // the first and last shown, counted from 1; 0 when none
  std::int64_t To = 0;
  std::string PrevURL;  // empty on the first page
  std::string NextURL;  // empty on the last page
  std::vector<PageLink> Pages;
  std::vector<SortOption> Sorts;
};

}  // namespace storefront::viewmodel
