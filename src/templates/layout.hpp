// The page frame shared by the product and category pages.
#pragma once

#include <string_view>

#include "html/component.hpp"

namespace storefront::templates {

// The document around children: head with the title, stylesheet and script, and
// the dark body. The strings must outlive the component. Stops with the request's
// error when it is already cancelled, before writing anything.
html::Component Layout(std::string_view title, std::string_view cssPath, std::string_view jsPath,
                       html::Component children);

}  // namespace storefront::templates
