// Rich text the shop stores (product and category descriptions, written in its editor)
// made safe to insert: parsed as an HTML5 fragment and written back through an allow-list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace storefront::html {

// The fragment with only what the shop's editor makes and a page can show safely:
// paragraphs, line breaks, emphasis, lists, headings, quotes, tables, spans and divs,
// links (http, https, mailto and relative; target only as "_blank", with
// rel="noopener noreferrer") and images (http, https and relative; alt, width, height,
// lazily loaded). Scripts, styles, frames, embedded objects and forms are dropped with
// their content; other unknown elements are replaced by their content; every other
// attribute (event handlers, style, class, id ...) is dropped. Never fails: what cannot
// be kept is left out.
std::string SanitizeHTML(std::string_view fragment);

// The fragment's text as a reader sees it (no markup, dropped elements left out, runs of
// white space as one space, trimmed), cut at a word boundary to at most maxBytes bytes
// with "…" when longer. Not escaped.
std::string PlainText(std::string_view fragment, std::size_t maxBytes = 0);

}  // namespace storefront::html
