// Product pictures as pages show them: the product page's cover and gallery and a card's
// cover, with the shop's sizes so the browser picks the smallest that fits.
#pragma once

#include "html/writer.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// An <img> with width, height, srcset and sizes; eager ones are above the fold, the
// others load when scrolled near. Nothing without a URL.
void WritePicture(html::Writer& w, const viewmodel::Picture& p, bool eager, html::Literal classes);

// The cover, large, then the product's other images.
void WriteProductGallery(html::Writer& w, const viewmodel::ProductPageData& data);

// The short description as the shop stores it, made safe; nothing when empty.
void WriteRichText(html::Writer& w, std::string_view stored, html::Literal classes);

}  // namespace storefront::templates
