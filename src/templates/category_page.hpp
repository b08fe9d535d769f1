// The category page: the category's texts and a grid of its product cards.
#pragma once

#include <string_view>

#include "html/component.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// The page body inside Layout, titled with the category's name. data and the two
// paths must outlive the component.
html::Component CategoryPage(const viewmodel::CategoryPageData& data, std::string_view cssPath,
                             std::string_view jsPath);

}  // namespace storefront::templates
