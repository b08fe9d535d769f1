// The parts of every page that let a shopper move around: the site header (brand,
// search, switchers, account, cart, top menu), the breadcrumb and the footer; and the
// category listing's subcategories, sort orders and pager.
#pragma once

#include "html/writer.hpp"
#include "templates/messages.hpp"
#include "viewmodel/layout.hpp"
#include "viewmodel/navigation.hpp"

namespace storefront::templates {

void WriteSiteHeader(html::Writer& w, const viewmodel::Frame& f, const Translator& t);
// Home first, then the trail; the last entry is the page itself.
void WriteBreadcrumb(html::Writer& w, const viewmodel::Frame& f, const Translator& t);
void WriteSiteFooter(html::Writer& w, const viewmodel::Frame& f, const Translator& t);

// The category's children as linked tiles with their images; nothing when it has none.
void WriteSubcategories(html::Writer& w, const std::vector<viewmodel::Subcategory>& subs,
                        const Translator& t);
// "Showing 1-12 of 60 items" and the sort order links, above the cards.
void WriteListingTop(html::Writer& w, const viewmodel::Listing& l, const Translator& t);
// Previous, numbered and next page links, below the cards; nothing for a single page.
void WritePagination(html::Writer& w, const viewmodel::Listing& l, const Translator& t);

}  // namespace storefront::templates
