// The frame around our pages: the shop's identity, the page's language, the visitor and
// the shop's own pages; with the shop's navigation, its menu, switchers, footer links
// and breadcrumb trail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "prestashop/model/cart.hpp"
#include "prestashop/model/customer.hpp"
#include "prestashop/model/shop.hpp"
#include "prestashop/navigation/navigation.hpp"
#include "prestashop/session/visit.hpp"
#include "viewmodel/layout.hpp"

namespace storefront::http::handlers {

// customer and cart are what was read for the visit; nullptr when nothing was (a guest, a
// session without a cart, or an error page, which reads nothing).
viewmodel::Frame BuildPageFrame(const prestashop::shop::Settings& shop, std::string_view baseURL,
                                const prestashop::session::Visit& visit,
                                const prestashop::customer::Profile* customer,
                                const prestashop::cart::Summary* cart);

// The page the frame is around, as the navigation links back to it.
struct PagePlace {
  std::string_view RawPath;     // the request's path as sent ("/en/3-coffee")
  std::string_view RawQuery;    // its query, without "?"
  std::int64_t CategoryID = 0;  // the category page's category, else 0
};

// Puts the shop's own links (meta URLs in the page's language) in place of the fixed
// ones and fills the top menu, the footer's CMS links and the currency switcher.
void AddShopNavigation(viewmodel::Frame& f, const prestashop::navigation::ShopNavigation& nav,
                       std::string_view baseURL, const prestashop::session::Visit& visit,
                       const PagePlace& here);
// The same for the snapshot the pages serve: what depends only on the snapshot, the
// base URL and the language is built once per thread and snapshot, then copied.
void AddShopNavigation(viewmodel::Frame& f,
                       const std::shared_ptr<const prestashop::navigation::ShopNavigation>& nav,
                       std::string_view baseURL, const prestashop::session::Visit& visit,
                       const PagePlace& here);

// The breadcrumb trail down to the category (home itself is the layout's): every
// category of its chain linked, the category itself linked unless it is the page.
void AddCategoryTrail(viewmodel::Frame& f, const prestashop::navigation::ShopNavigation& nav,
                      std::string_view baseURL, std::int64_t languageID, std::int64_t categoryID,
                      bool categoryIsPage);

// The one place where the language switcher gets its default choices: when the page
// left Frame.Languages empty (pages that know their canonical URL in every language
// fill it themselves), each language's category page, else its home page.
void FillLanguageSwitcher(viewmodel::Frame& f, const prestashop::navigation::ShopNavigation& nav,
                          std::string_view baseURL, std::int64_t languageID,
                          std::int64_t categoryID);
// The same, the choices kept per thread and snapshot like the navigation above.
void FillLanguageSwitcher(viewmodel::Frame& f,
                          const std::shared_ptr<const prestashop::navigation::ShopNavigation>& nav,
                          std::string_view baseURL, std::int64_t languageID,
                          std::int64_t categoryID);

}  // namespace storefront::http::handlers
