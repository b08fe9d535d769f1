// Our product and category pages in the structure and class names of PrestaShop's classic
// theme (its layouts, header, footer, breadcrumb, product page, listing and miniatures), so
// the shop's own compiled stylesheets and scripts, linked from the frame's theme record,
// style and drive them. The same view records as our own look; labels go through t.
#pragma once

#include "html/component.hpp"
#include "templates/messages.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

html::Component ClassicProductPage(const viewmodel::ProductPageData& data, Translator t);
html::Component ClassicCategoryPage(const viewmodel::CategoryPageData& data, Translator t);

// The colour a swatch shows, kept only when it is a plain CSS colour ("#434A54", "red");
// anything else is dropped, so a stored value cannot add other style rules.
std::string SwatchColor(std::string_view stored);

}  // namespace storefront::templates
