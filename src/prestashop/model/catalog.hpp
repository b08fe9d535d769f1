// The catalogue records product and category pages show: plain values, shared by the
// catalogue reads and the page views (which must not see the SQL layer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace storefront::prestashop::catalog {

// What a product URL names. ID 0: the URL gave no id, look up by Slug.
struct ProductPageRequest {
  std::int64_t ID = 0;
  std::string Slug;
  std::int64_t LanguageID = 0;
  std::int64_t ShopID = 0;
};

// The listing orders the shop offers (its "order" parameter values): the first five
// are the core's, the faceted search module adds the last three.
enum class SortOrder {
  PositionAsc,    // product.position.asc, the shop's default
  NameAsc,        // product.name.asc
  NameDesc,       // product.name.desc
  PriceAsc,       // product.price.asc
  PriceDesc,      // product.price.desc
  SalesDesc,      // product.sales.desc
  ReferenceAsc,   // product.reference.asc
  ReferenceDesc,  // product.reference.desc
};
inline constexpr std::size_t kSortOrders = 8;

// Who lists the shop's categories: the core's own search, the faceted search module
// (ps_facetedsearch, the default since 1.7), or another module we do not know.
enum class ListingSearch { Core, Faceted, Other };

// The price index row a faceted price order reads (layered_price_index): the visitor's
// currency and country, and the shop's defaults for a product the index has no row of
// the visitor's for.
struct PriceIndexKey {
  std::int64_t Currency = 0;
  std::int64_t Country = 0;
  std::int64_t FallbackCurrency = 0;
  std::int64_t FallbackCountry = 0;
};

// What a category URL names. ID 0: the URL gave no id, look up by Slug.
struct CategoryPageRequest {
  std::int64_t ID = 0;
  std::string Slug;
  std::int64_t LanguageID = 0;
  std::int64_t ShopID = 0;
  // The page of the listing (from 1), its size and order.
  std::int64_t Page = 1;
  std::int64_t PerPage = 48;
  SortOrder Order = SortOrder::PositionAsc;
  // Whose order rules apply, and for a faceted price order the index row it reads.
  ListingSearch Search = ListingSearch::Core;
  PriceIndexKey PriceIndex{};
};

// Where the shop sends a visitor of a product it does not show (product_shop's
// redirect_type and id_type_redirected, as the shop's product page applies them).
struct ProductRedirect {
  int Status = 301;         // 301 or 302
  bool ToCategory = false;  // the target is a category, else a product
  std::int64_t TargetID = 0;
};

// The product rule's text keywords as the shop's links fill them: Tools::str2url of the
// product's field (routes::Str2URL). Read with the product's rows, only for the keywords
// the rule uses; empty otherwise.
struct LinkKeywords {
  std::string Reference;     // "{reference}": product.reference
  std::string Manufacturer;  // "{manufacturer}": the brand's name, while the brand is active
  std::string Supplier;      // "{supplier}": the default supplier's name
  std::string MetaKeywords;  // "{meta_keywords}", in the row's language
  std::string MetaTitle;     // "{meta_title}", in the row's language
  std::string Tags;          // "{tags}": the tags in the row's language, ", "-joined
};

// What links to one product need: the product rule's fields.
struct ProductLinkData {
  std::int64_t ID = 0;
  std::string Slug;
  std::string CategorySlug;  // the default category's link_rewrite: "{category}"
  std::string Categories;    // its parents' link_rewrite joined by "/": "{categories}"
  std::string EAN13;
  LinkKeywords Keywords{};
  // "{price}": the visitor's price as the shop writes it in links. Never read with the
  // rows: the page sets it for the visitor when the rule uses it.
  std::string Price{};
};

// A page's link_rewrite in one of the shop's languages, for its alternate-language links.
struct Translation {
  std::int64_t LanguageID = 0;
  std::string Slug;
  std::string CategorySlug;  // products: the default category's, in that language
  std::string Categories;    // products, when links use "{categories}"
  LinkKeywords Keywords{};   // products: the product's, in that language
};

// One image of a product in the shop, in the shop's order.
struct ProductImage {
  std::int64_t ID = 0;
  bool Cover = false;
  std::string Legend;  // image_lang.legend in the page's language; may be empty
};

// One row of a product's data sheet: a feature and its value in the page's language; a
// feature the product has several values of holds them in one row, joined by "\n".
struct ProductFeature {
  std::string Name;
  std::string Value;
};

// A file the shop lets shoppers download from the product's page (attachment).
struct ProductAttachment {
  std::int64_t ID = 0;
  std::string Name;         // attachment_lang.name, in the page's language
  std::string Description;  // attachment_lang.description
  std::int64_t FileSize = 0;
};

// A product another product's page shows: one of a pack's items, or an accessory.
struct LinkedProduct {
  std::int64_t ID = 0;
  // The combination it is shown in: a pack item's own (0: the product's default), an
  // accessory's default one.
  std::int64_t Combination = 0;
  std::int64_t Quantity = 1;  // how many the pack holds
  std::string Name;           // a pack item's with its combination's attributes, as the shop's
  std::string Slug;
  std::string CategorySlug;
  std::string Categories;
  std::string EAN13;
  LinkKeywords Keywords{};
  std::optional<std::int64_t> CoverImageID;
};

// One product as its page shows it. The price is the stored one: no tax, no
// reduction, no currency.
struct ProductPageData {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string ShortDescription;
  std::string Description;
  double Price = 0;
  std::optional<std::int64_t> CoverImageID;
  std::int64_t CategoryID = 0;
  std::string CategorySlug;
  std::string CategoryName;
  std::string Categories;  // the default category's parents, when links use "{categories}"
  std::string MetaTitle;
  std::string MetaDescription;
  std::string Reference;
  std::string EAN13;
  std::string UPC;
  std::string Condition = "new";  // "new", "used" or "refurbished"
  bool ShowCondition = false;     // the shop shows the condition on the page
  std::string Weight;             // as stored ("0.300000"); PS_WEIGHT_UNIT is its unit
  std::string ManufacturerName;   // empty: no brand, or an inactive one
  // The brand the page names (the shop shows it, active or not) and its link's rewrite
  // (Tools::str2url of its name); 0: none.
  std::int64_t BrandID = 0;
  std::string BrandName;
  std::string BrandSlug;
  std::string Unity;                     // "per kg": what the unit price is per; "" for none
  bool Customizable = false;             // the shopper fills the product's customization fields
  bool Virtual = false;                  // nothing is shipped
  std::vector<ProductFeature> Features;  // the data sheet, in the shop's order
  std::vector<ProductAttachment> Attachments;  // in the shop's order
  std::vector<LinkedProduct> PackItems;        // a pack's contents, by item
  std::vector<LinkedProduct> Accessories;      // shown ones, by id
  LinkKeywords Keywords;          // the rule's text keywords, in the page's language
  // Set when the shop does not show this product: the page answers with this redirect
  // instead (the other fields then say nothing).
  std::optional<ProductRedirect> Redirect;
  std::vector<ProductImage> Images;       // every image of the product in the shop
  std::vector<Translation> Translations;  // the product's slug in each language of the shop
};

// One product as a category page lists it. URL is left empty here; the category
// page sets it.
struct CategoryProductCard {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string URL;
  double Price = 0;
  std::string Description;  // the short description
  std::string EAN13;
  std::string CategorySlug;  // the default category's link_rewrite in the page's language
  std::string Categories;    // its parents' link_rewrite joined by "/", when links use them
  std::optional<std::int64_t> CoverImageID;  // the shop's cover image, if any
  // Its default combination (product_shop.cache_default_attribute), 0 without: the shop's
  // listings link a product sold in combinations to that combination's address.
  std::int64_t DefaultCombination = 0;
  LinkKeywords Keywords{};                   // the rule's text keywords, in the page's language
};

struct CategoryPageData {
  std::int64_t ID = 0;
  std::string Name;
  std::string Slug;
  std::string Description;
  std::string MetaTitle;
  std::string MetaDescription;
  std::vector<CategoryProductCard> Products;
  // Every listed product of the category, over all pages.
  std::int64_t TotalProducts = 0;
  std::vector<Translation> Translations;  // the category's slug in each language of the shop
};

}  // namespace storefront::prestashop::catalog
