// The product page: the product's texts, price and the hand-over to the shop's cart.
#pragma once

#include <string_view>

#include "html/component.hpp"
#include "templates/messages.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// The page body inside Layout, titled with the product's name. data, the two paths
// and t's catalogues must outlive the component.
html::Component ProductPage(const viewmodel::ProductPageData& data, Translator t,
                            std::string_view cssPath, std::string_view jsPath);

}  // namespace storefront::templates
