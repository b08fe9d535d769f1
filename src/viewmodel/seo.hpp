// What a page tells search engines and link previews: title, description, canonical and
// alternate-language addresses, paging links, robots, the favicon, and the picture and
// price a preview shows.
#pragma once

#include <string>
#include <vector>

namespace storefront::viewmodel {

// One alternate-language address of the page (the language's code, "en-us"; "x-default").
struct Alternate {
  std::string HrefLang;
  std::string URL;
};

struct PageSEO {
  std::string Title;         // empty: the page's name
  std::string Description;   // empty: no meta description
  std::string CanonicalURL;  // absolute; empty: none
  // The address asked for, absolute, as the theme's og:url ($urls.current_url); empty: the
  // canonical.
  std::string CurrentURL;
  std::vector<Alternate> Alternates;
  bool NoIndex = false;          // robots "noindex, follow"
  std::string Type = "website";  // og:type
  std::string ImageURL;          // og:image / twitter:image; empty: none
  std::string SiteName;          // og:site_name
  std::string Locale;            // og:locale, "en_US"
  // A paged listing's neighbours for <link rel="prev"/"next">; empty: none.
  std::string PrevURL;
  std::string NextURL;
  // A product's price for product:price:amount / :currency ("22.94", "EUR"); empty when
  // the page shows no price.
  std::string PriceAmount;
  std::string PriceCurrency;
};

}  // namespace storefront::viewmodel
