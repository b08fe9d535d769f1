// What the product and category pages show beyond their rows: the shop's pictures, the
// canonical address (and the redirect to it), the page in every language of the shop,
// and the head tags search engines read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "prestashop/images/images.hpp"
#include "prestashop/model/catalog.hpp"
#include "prestashop/model/shop.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/session/visit.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::http::handlers {

// Start-up values the content needs; any pointer may be null (no pictures, links from the
// site root without language segment, default rules).
struct ContentContext {
  const prestashop::images::Catalog* images = nullptr;
  const prestashop::routes::URLSettings* urls = nullptr;
  const prestashop::shop::Settings* shop = nullptr;
  const prestashop::routes::ProductRoute* productRoute = nullptr;
  const prestashop::routes::CategoryRoute* categoryRoute = nullptr;
  std::string_view baseURL = {};  // PRESTASHOP_BASE_URL, possibly empty
  // The shop's installation (PRESTASHOP_PROJECT_ROOT), where brand logos are looked for;
  // empty: none are shown.
  std::string_view projectRoot = {};
};

// The product's path in a language, as the shop links it; with a combination, the
// address of that combination ("/men/1-2-t-shirt.html").
std::string ProductPath(const ContentContext& cc, const prestashop::catalog::ProductLinkData& link,
                        std::int64_t languageID, std::int64_t combination = 0);
std::string CategoryPath(const ContentContext& cc, std::int64_t categoryID, std::string_view slug,
                         std::int64_t languageID);

// Where a visit to `path` (with `rawQuery`) must go instead, when it names the page by
// another address than its canonical one (a wrong slug, a wrong category segment): the
// canonical path (in `canonicalPath`, built for language `languageID`) with the query
// string kept. The language segment alone does not count: a path without one, or in
// another case, is the page as well. nullopt when the visit is already there.
std::optional<std::string> CanonicalRedirect(const ContentContext& cc, std::string_view path,
                                             std::string_view rawQuery,
                                             std::string_view canonicalPath,
                                             std::int64_t languageID);

// Pictures (cover or the shop's no-picture image, gallery), canonical and alternate
// addresses, language switcher entries, title, description, robots and preview tags.
// The product's main picture and gallery for the combination the page shows (fill the
// offers first: they name it).
void FillProductPictures(viewmodel::ProductPageData& view, const ContentContext& cc,
                         const prestashop::session::Visit& visit);
// view.Product and view.Layout must be set; rawQuery is the visit's query string;
// linkPrice the product rule's "{price}" for the visitor (Offers::LinkPrice), if it has one.
void FillProductContent(viewmodel::ProductPageData& view, const ContentContext& cc,
                        const prestashop::session::Visit& visit, std::string_view rawQuery,
                        std::string_view linkPrice = {});
// The brand's link and logo, the product's reference and the attachments' download
// links, as the shop's product details show them.
void FillProductDetails(viewmodel::ProductPageData& view, const ContentContext& cc,
                        const prestashop::session::Visit& visit);
// The product:price:* tags from the offer the page shows (fill the offers first); none
// when the page shows no price.
void FillProductPriceTags(viewmodel::ProductPageData& view);
// The same for page `page` of a category's listing, with one cover per card in
// view.Covers: its canonical and title carry the page number from page 2 on.
void FillCategoryContent(viewmodel::CategoryPageData& view, const ContentContext& cc,
                         const prestashop::session::Visit& visit, std::int64_t page);

// Whether a query string makes a product page a duplicate: anything but the product's
// combination.
bool DuplicateQuery(std::string_view rawQuery);

}  // namespace storefront::http::handlers
