// The visitor's cart as pages show it: a plain record, shared by the cart read and
// the page views.
#pragma once

#include <cstdint>
#include <string>

namespace storefront::prestashop::cart {

struct Summary {
  std::int64_t ID = 0;
  std::int64_t TotalItems = 0;  // the sum of the quantities of the cart's lines
};

}  // namespace storefront::prestashop::cart
