// Who is visiting, for a session that names a customer: the customer as the header shows
// them, what the shop prices and tokens them by, and the session's cart item count, read
// together so a signed-in view costs one statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "prestashop/model/cart.hpp"
#include "prestashop/model/customer.hpp"

namespace storefront::prestashop::customer {

// What the shop prices a customer by and the cart form's token is made of.
struct PricingProfile {
  std::string PasswordHash;  // the stored hash; never shown, only hashed into the token
  std::int64_t DefaultGroup = 0;
  // The address the shop taxes by; Country 0 when the customer has none.
  std::int64_t Country = 0;
  std::int64_t State = 0;
  std::string Postcode;
};

struct Shopper {
  // Any customer row with the session's id (as GetByID reads it); absent when there is none.
  std::optional<Profile> Customer;
  // The customer is inactive or deleted: the shop's Customer::isBanned(), for which the
  // shop signs them out.
  bool Banned = false;
  // Only for a customer who is not banned.
  std::optional<PricingProfile> Pricing;
  // The session's cart, when it names one: its lines' quantities, whoever owns it.
  std::optional<cart::Summary> Cart;
};

}  // namespace storefront::prestashop::customer
