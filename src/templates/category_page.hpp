// The category page: the category's texts and a grid of its product cards.
#pragma once

#include <string>
#include <string_view>

#include "html/component.hpp"
#include "templates/messages.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// The page body inside Layout, titled with the category's name. data, the two paths
// and t's catalogues must outlive the component.
// A card's product name as the theme's miniature shows it (Smarty's truncate:30:'...').
std::string TruncatedName(std::string_view name, std::size_t length = 30);

html::Component CategoryPage(const viewmodel::CategoryPageData& data, Translator t,
                             std::string_view cssPath, std::string_view jsPath);

}  // namespace storefront::templates
