// The signed-in customer as pages show it: a plain record, shared by the customer
// read and the page views.
#pragma once

#include <cstdint>
#include <string>

namespace storefront::prestashop::customer {

struct Profile {
  std::int64_t ID = 0;
  std::string FirstName;
  std::string LastName;
  std::string Email;
};

}  // namespace storefront::prestashop::customer
