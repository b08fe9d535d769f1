// The visitor line both pages show: the signed-in customer's name or the guest text.
#pragma once

#include <optional>

#include "html/writer.hpp"
#include "prestashop/model/customer.hpp"

namespace storefront::templates {

// A paragraph with "first last" of the customer, or "Guest session" without one.
void writeVisitorName(html::Writer& w,
                      const std::optional<prestashop::customer::Profile>& customer);

}  // namespace storefront::templates
