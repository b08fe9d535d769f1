// The one "no row" error of the shop reads, recognised with Is() through wrapping.
// Header-only so that the customer reads share it without linking the catalogue.
#pragma once

#include "core/error.hpp"

namespace storefront::prestashop::catalog {

// No product, category or customer matched. Its text never reaches a visitor.
inline const Error& ErrNotFound() {
  static const Error err("not found");
  return err;
}

}  // namespace storefront::prestashop::catalog
