// The page a visit to one of our pages gets when it ends in an error: the shop's frame
// around a short message and the ways back (home, search). Nothing of the error shows.
#pragma once

#include <string_view>

#include "html/component.hpp"
#include "templates/messages.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// 404 says the page was not found; every other status says something went wrong.
html::Component ErrorPage(const viewmodel::ErrorPageData& data, Translator t,
                          std::string_view cssPath, std::string_view jsPath);

}  // namespace storefront::templates
