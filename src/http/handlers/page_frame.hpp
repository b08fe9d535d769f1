// The frame around our pages as far as it is known today: the shop's identity, the page's
// language, the visitor and the shop's own pages. Menus, switchers and footer links stay
// empty until they are read.
#pragma once

#include <optional>
#include <string_view>

#include "prestashop/model/cart.hpp"
#include "prestashop/model/customer.hpp"
#include "prestashop/model/shop.hpp"
#include "prestashop/session/visit.hpp"
#include "viewmodel/layout.hpp"

namespace storefront::http::handlers {

// customer and cart are what was read for the visit; nullptr when nothing was (a guest, a
// session without a cart, or an error page, which reads nothing).
viewmodel::Frame BuildPageFrame(const prestashop::shop::Settings& shop, std::string_view baseURL,
                                const prestashop::session::Visit& visit,
                                const prestashop::customer::Profile* customer,
                                const prestashop::cart::Summary* cart);

}  // namespace storefront::http::handlers
