#include "templates/visitor.hpp"

namespace storefront::templates {

void writeVisitorName(html::Writer& w,
                      const std::optional<prestashop::customer::Profile>& customer) {
  w.Open("p", "font-medium text-inherit");
  if (customer) {
    // "%s %s": first name, one space, last name.
    w.Text(customer->FirstName);
    w.Static(" ");
    w.Text(customer->LastName);
  } else {
    w.Text("Guest session");
  }
  w.Close("p");
}

}  // namespace storefront::templates
