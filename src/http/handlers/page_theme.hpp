// The shop's theme around our pages: the frame's theme record (the shop's compiled files,
// the body's id and classes, the layout the theme gives the page, the modules' blocks from
// their settings) and the `prestashop` object the theme's and modules' scripts read, per
// visitor, as the shop's FrontController builds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "prestashop/images/images.hpp"
#include "prestashop/model/cart.hpp"
#include "prestashop/model/customer.hpp"
#include "prestashop/model/shop.hpp"
#include "prestashop/navigation/navigation.hpp"
#include "prestashop/session/visit.hpp"
#include "prestashop/theme/theme.hpp"
#include "viewmodel/layout.hpp"

namespace storefront::http::handlers {

// What one page adds to the theme's frame.
struct ThemePlace {
  std::string_view Page{};          // the controller: "product", "category"
  std::int64_t ID = 0;              // the product's or category's id
  std::string_view Name{};          // its name
  std::int64_t CategoryID = 0;      // the listing's category, or the product's default one
  std::string_view CanonicalURL{};  // absolute
  std::string_view ImageURL{};      // the product's cover (for sharing); empty: none
  std::string_view StaticToken{};   // Tools::getToken(false) for this visitor
  std::string_view PageToken{};     // Tools::getToken() for this visitor
  std::string_view Email{};         // the signed-in customer's e-mail; empty for a guest
  std::string_view LastName{};
  std::int64_t CustomerID = 0;
  // The shop's product image types, for the no-picture image the scripts show; null: none.
  const prestashop::images::Catalog* Images = nullptr;  // the signed-in customer, 0 for a guest
};

// Fills f.Theme from the shop's theme for the visit (f's links, language, currency choices,
// breadcrumb and visitor already in place). year is the footer's copyright year.
void AddThemeFrame(viewmodel::Frame& f, const prestashop::theme::ShopTheme& theme,
                   const prestashop::navigation::ShopNavigation* nav,
                   const prestashop::shop::Settings& shop, std::string_view baseURL,
                   const prestashop::session::Visit& visit, const ThemePlace& here, int year);

// A JSON text made safe inside a <script> element: "<", ">" and "&" as \u escapes, which
// JSON reads as the same characters.
std::string ScriptSafeJSON(std::string_view json);

// The shop's static token and page token (Tools::getToken) for a customer (0: a guest) with
// that password hash, keyed by the shop's cookie key.
std::string PageToken(std::string_view legacyCookieKey, std::int64_t customer,
                      std::string_view passwd);

}  // namespace storefront::http::handlers
