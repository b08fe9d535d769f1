// The head tags search engines and link previews read, and the structured data of a
// product page (schema.org as JSON-LD).
#pragma once

#include <string>
#include <string_view>

#include "html/writer.hpp"
#include "viewmodel/layout.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// Meta description, robots, canonical, alternate and paging links, Open Graph (with a
// product's price) and Twitter card tags, and the breadcrumb as a BreadcrumbList (when
// it has two entries with addresses, the first named homeLabel as the shop's trail);
// without a canonical address only the description and robots tags.
// `title` is the document's title as written.
void WriteSEOHead(html::Writer& w, const viewmodel::Frame& frame, std::string_view title,
                  std::string_view homeLabel);

// The product as the classic theme describes it to search engines (a schema.org
// Product): name, description, category, picture, sku (the reference, else the id),
// gtin13, brand (the manufacturer, else the shop), weight, and when the shop shows a
// price an offer from data.Buy (the price the price block shows) with its validity,
// pictures, condition, availability and the shop as seller.
void WriteProductStructuredData(html::Writer& w, const viewmodel::ProductPageData& data);

// The text as a JSON string literal that is safe inside <script>: quotes, backslashes,
// controls, "<", ">", "&" and the line separators U+2028/2029 escaped.
std::string JSONString(std::string_view s);

}  // namespace storefront::templates
