// What the page templates show: the page's catalogue record plus the visitor's
// session, customer and cart, filled by the page handlers for one request, and the
// frame every page shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prestashop/cookie/session_context.hpp"
#include "prestashop/model/cart.hpp"
#include "prestashop/model/catalog.hpp"
#include "prestashop/model/customer.hpp"
#include "viewmodel/layout.hpp"
#include "viewmodel/navigation.hpp"

namespace storefront::viewmodel {

// What the page offers the shopper for quantity 1: the displayed price (as the shop
// computes it for this visitor) and whether and how it can be ordered. One value feeds
// the price block, the cart form and the structured data, so they never disagree.
struct Offer {
  // False: the shop shows no price here (catalogue mode, a group without prices, a
  // product whose price is hidden); the price fields are then empty.
  bool PriceVisible = false;
  std::string PriceText;    // "€17.88", formatted for the page's language
  std::string PriceAmount;  // "17.88": the same amount, machine-readable (dot, no grouping)
  std::string CurrencyISO;  // "EUR"
  std::string TaxLabel;     // "Tax included", "Tax excluded", "No tax" or ""
  // Set when a reduction applies: the regular price (struck through) and "-10%"/"-€2.00".
  std::string RegularPriceText;
  std::string ReductionText;

  enum class Stock { InStock, OutOfStock, BackOrder };
  Stock Availability = Stock::InStock;
  std::string AvailabilityText;  // available_now / available_later or the shop's wording
  bool LastItems = false;        // AvailabilityText is the label "Last items in stock"
  // The stock the page shows (PS_DISPLAY_QTIES), and whether the product has more than
  // one item in all ("Items", else "Item"); unset: none shown.
  std::optional<std::int64_t> ShownQuantity;
  bool QuantityPlural = false;
  bool CanOrder = false;         // a cart button is shown
  std::int64_t MinimalQuantity = 1;
  std::int64_t CombinationID = 0;  // the id_product_attribute the button adds

  // The shop's add-to-cart form: its action (the cart page for the language) and the
  // static token its cart controller checks; empty action: no form.
  std::int64_t ProductID = 0;
  std::string CartAction;
  std::string Token;
  bool OnlineOnly = false;
  std::string AvailableDate;  // "2026-07-01" while waiting for stock, else ""

  // The product's flags as the shop lists them, in its order: type "online-only",
  // "on-sale", "discount" (its label the reduction, "-20%"), "new", "pack",
  // "out_of_stock" (its label the shop's own wording).
  struct Flag {
    std::string Type;
    std::string Label;
  };
  std::vector<Flag> Flags;
  // Not shown: the product rule's "{price}" for this visitor, set when the rule uses it,
  // for the product's link.
  std::string LinkPrice;
  // The volume discounts table (the shop's product-discounts block), by quantity: each
  // row's unit discount, or its unit price when DiscountShowsPrice, and the saving.
  struct VolumeDiscount {
    std::int64_t Quantity = 0;
    bool Percentage = false;
    std::string RealValue;  // the percent or the amount off, as the shop's data-discount
    std::string Discount;
    std::string Save;
  };
  std::vector<VolumeDiscount> VolumeDiscounts;
  bool DiscountShowsPrice = false;
  // "€1.55 per 10 sheets": the unit price with its unity; "" when the product has none.
  std::string UnitPrice;
  // "€0.60": the eco-tax the price includes; "" for none (and for virtual products).
  std::string Ecotax;
  // A pack that costs less than its items bought one by one: what they would cost
  // ("€245.40", the theme's "Instead of"); "" otherwise.
  std::string NoPackPrice;
  // Until when search engines may show this price: the shop's day 15 days on
  // ("2027-01-18"), as its theme says; empty when not priced.
  std::string PriceValidUntil;
};

// One attribute group of a product's combinations as its selector shows it; each value
// links to the combination it chooses, so the selector works without script.
struct OptionValue {
  std::string Name;
  std::string Color;  // a swatch's colour, "" outside colour groups
  std::int64_t CombinationID = 0;
  std::string URL;  // the page for that combination
  bool Selected = false;
  bool Available = true;         // its combination can be ordered
  std::int64_t AttributeID = 0;  // the value's own id, for "group[<group id>]" fields
};
struct OptionGroup {
  std::int64_t ID = 0;
  std::string Name;
  enum class Kind { Select, Radio, Color };
  Kind Type = Kind::Select;
  std::vector<OptionValue> Values;
};

// One picture of a product or category as the page shows it, with the shop's image URLs.
struct Picture {
  std::string URL;     // the size shown by default
  std::string SrcSet;  // "url 98w, url 250w, ..." from the shop's image types; may be empty
  std::string Sizes;   // the sizes attribute matching SrcSet
  int Width = 0, Height = 0;
  std::string Alt;
};

// A product shown on another's page (a pack's item, an accessory) as its miniature shows
// it: the page for it (in the combination it is shown in), its picture and its offer.
struct LinkedProduct {
  std::int64_t ID = 0;
  std::string Name;
  std::string URL;
  Picture Image;
  std::int64_t Quantity = 1;  // how many the pack holds
  Offer Buy;                  // its price (filled by the offers; hidden until then)
};

struct ProductPageData {
  prestashop::catalog::ProductPageData Product;
  // A pack's contents and the accessories, in the shop's order (Product.PackItems and
  // Product.Accessories, same index).
  std::vector<LinkedProduct> PackItems;
  std::vector<LinkedProduct> Accessories;
  // The brand's page (the shop's manufacturer rule) and logo; empty without a brand or a
  // logo.
  std::string BrandURL;
  std::string BrandLogoURL;
  // The combination's reference where it has one, else the product's.
  std::string Reference;
  // Where each attachment downloads (the shop's attachment controller), by index.
  std::vector<std::string> AttachmentURLs;
  // The link to the product's default category; empty when there is none.
  std::string CategoryURL;
  prestashop::cookie::SessionContext Session;
  // Absent for a guest.
  std::optional<prestashop::customer::Profile> Customer;
  // Absent when the session has no cart.
  std::optional<prestashop::cart::Summary> CartSummary;
  // The shop's base URL, possibly empty (links are then relative to this host).
  std::string ShopBaseURL;
  Offer Buy;                         // price, availability and the cart button
  std::vector<OptionGroup> Options;  // the combination selector; empty without combinations
  // The shown combination's own images (product_attribute_image); empty: the product's.
  std::vector<std::int64_t> CombinationImages;
  // The pictures the structured data names: the product's cover in the listing size
  // (empty without one) and every picture shown in the large size.
  std::string CardImageURL;
  std::vector<std::string> LargeImageURLs;
  Picture Cover;                 // the main picture, or the shop's "no picture" image
  std::vector<Picture> Gallery;  // the other images, in the shop's order
  // Header, breadcrumb and footer.
  Frame Layout;
};

struct CategoryPageData {
  // The category with its product cards, each card's URL set.
  prestashop::catalog::CategoryPageData Category;
  // One per card, same index as Category.Products (reorder all three together).
  std::vector<Offer> Offers;
  std::vector<Picture> Covers;
  std::vector<Subcategory> Subcategories;  // the category's active children
  Listing Paging;                          // pages, count and sort orders
  prestashop::cookie::SessionContext Session;
  std::optional<prestashop::customer::Profile> Customer;
  std::optional<prestashop::cart::Summary> CartSummary;
  std::string ShopBaseURL;
  Frame Layout;
};

// A page visit that ended in an error: 404 (nothing under that address) or any other
// status (something went wrong on our side). Shows nothing of the error itself.
struct ErrorPageData {
  int Status = 500;
  Frame Layout;
};

}  // namespace storefront::viewmodel
