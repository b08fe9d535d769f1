// What the page templates show: the page's catalogue record plus the visitor's
// session, customer and cart, filled by the page handlers for one request, and the
// frame every page shares.
#pragma once

#include <optional>
#include <string>

#include "prestashop/cookie/session_context.hpp"
#include "prestashop/model/cart.hpp"
#include "prestashop/model/catalog.hpp"
#include "prestashop/model/customer.hpp"
#include "viewmodel/layout.hpp"

namespace storefront::viewmodel {

struct ProductPageData {
  prestashop::catalog::ProductPageData Product;
  // The link to the product's default category; empty when there is none.
  std::string CategoryURL;
  prestashop::cookie::SessionContext Session;
  // Absent for a guest.
  std::optional<prestashop::customer::Profile> Customer;
  // Absent when the session has no cart.
  std::optional<prestashop::cart::Summary> CartSummary;
  // The shop's base URL, possibly empty (links are then relative to this host).
  std::string ShopBaseURL;
  // Header, breadcrumb and footer.
  Frame Layout;
};

struct CategoryPageData {
  // The category with its product cards, each card's URL set.
  prestashop::catalog::CategoryPageData Category;
  prestashop::cookie::SessionContext Session;
  std::optional<prestashop::customer::Profile> Customer;
  std::optional<prestashop::cart::Summary> CartSummary;
  std::string ShopBaseURL;
  Frame Layout;
};

// A page visit that ended in an error: 404 (nothing under that address) or any other
// status (something went wrong on our side). Shows nothing of the error itself.
struct ErrorPageData {
  int Status = 500;
  Frame Layout;
};

}  // namespace storefront::viewmodel
