// The page frame shared by every page we render: the document head, the site header
// (shop identity, menu, search, account, cart, switchers), the breadcrumb, the main
// content and the footer.
#pragma once

#include <string_view>

#include "html/component.hpp"
#include "templates/messages.hpp"
#include "viewmodel/layout.hpp"

namespace storefront::templates {

// The document around children, which write the inside of <main>. <html> carries the
// frame's language and, for a right-to-left one, dir="rtl"; every label goes through t.
// frame, the strings and t's catalogues must outlive the component. Stops with the
// request's error when it is already cancelled, before writing anything.
html::Component Layout(const viewmodel::Frame& frame, Translator t, std::string_view title,
                       std::string_view cssPath, std::string_view jsPath, html::Component children);

// The shop's search form (GET, query in "s"). id names its field and label names the
// form; both must be unique on the page.
void writeSearchForm(html::Writer& w, const viewmodel::Frame& frame, const Translator& t,
                     html::Literal id, std::string_view label, html::Literal classes);

}  // namespace storefront::templates
