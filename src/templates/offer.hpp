// The commerce markup of the product page and the category cards: the price block (the
// price, its tax label, the struck regular price and the reduction badge), availability,
// the combination selector and the shop's add-to-cart form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "html/writer.hpp"
#include "templates/messages.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::templates {

// The product page's price, regular price and reduction, and availability.
void WriteOfferPrice(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);
// The product's flags ("New", "-20%", "Pack", ...) as a list, nothing without any.
void WriteFlags(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);
// One group per attribute group; every value is a link to its combination, a select
// group is also a GET form, so choosing works without script.
void WriteOfferOptions(html::Writer& w, const std::vector<viewmodel::OptionGroup>& groups,
                       const Translator& t);
// The form the shop's cart controller accepts, with a quantity field; nothing when the
// product cannot be ordered.
void WriteCartForm(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);

// The volume discounts table (the theme's product-discounts block); nothing without any.
void WriteVolumeDiscounts(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);
// A file's size as the shop's attachments show it: "76B", "1.5k", "2.3M" (Tools::formatBytes
// with one decimal).
std::string FileSize(std::int64_t bytes);

// A card's price and reduction badge, and its cart button (products without
// combinations that can be ordered).
void WriteCardPrice(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);
// "Out of stock" (in the shop's wording when it has one) on a card whose product has none,
// unless its flags already say so.
void WriteCardStock(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);
void WriteCardCartButton(html::Writer& w, const viewmodel::Offer& offer, const Translator& t);

}  // namespace storefront::templates
