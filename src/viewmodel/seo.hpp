// What a page tells search engines and link previews: title, description, canonical and
// alternate-language addresses, robots, and the picture a preview shows.
#pragma once

#include <string>
#include <vector>

namespace storefront::viewmodel {

// One alternate-language address of the page ("fr", ".../fr/..."; "x-default").
struct Alternate {
  std::string HrefLang;
  std::string URL;
};

struct PageSEO {
  std::string Title;         // empty: the page's name
  std::string Description;   // empty: no meta description
  std::string CanonicalURL;  // absolute; empty: none
  std::vector<Alternate> Alternates;
  bool NoIndex = false;          // robots "noindex, follow"
  std::string Type = "website";  // og:type
  std::string ImageURL;          // og:image / twitter:image; empty: none
  std::string SiteName;          // og:site_name
  std::string Locale;            // og:locale, "fr"
};

}  // namespace storefront::viewmodel
