// The head tags search engines and link previews read, and the structured data of a
// product page (schema.org as JSON-LD).
#pragma once

#include <string>
#include <string_view>

#include "html/writer.hpp"
#include "viewmodel/layout.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// Meta description, robots, canonical and alternate links, Open Graph and Twitter card
// tags, and the breadcrumb as a BreadcrumbList (when it has entries with addresses);
// without a canonical address only the description and robots tags.
// `title` is the document's title as written.
void WriteSEOHead(html::Writer& w, const viewmodel::Frame& frame, std::string_view title);

// The product as a schema.org Product: name, images, description (plain text), sku,
// gtin13, brand, and an offer from data.Buy when the shop shows a price (the same
// value the price block shows).
void WriteProductStructuredData(html::Writer& w, const viewmodel::ProductPageData& data);

// The text as a JSON string literal that is safe inside <script>: quotes, backslashes,
// controls, "<", ">", "&" and the line separators U+2028/2029 escaped.
std::string JSONString(std::string_view s);

}  // namespace storefront::templates
