// Filled view records that look like a real shop's: the pages' tests and the
// browser checks render these.
#pragma once

#include <string>

#include <fmt/format.h>

#include "viewmodel/pages.hpp"

namespace storefront::testing {

// The frame as the page pipeline fills it for a shop at base, in English.
inline viewmodel::Frame SampleFrame(const std::string& base = "https://shop.example.test") {
  viewmodel::Frame f;
  f.Shop.Name = "Quorvia";
  f.Shop.HomeURL = base + "/";
  f.Links.Cart = base + "/cart";
  f.Links.Account = base + "/my-account";
  f.Links.Login = base + "/login";
  f.Links.Logout = base + "/?mylogout=";
  f.Links.Search = base + "/search";
  f.Links.Contact = base + "/contact-us";
  return f;
}

// An orderable offer as the pricing fills it, in euros with tax.
inline viewmodel::Offer SampleOffer(std::int64_t product, const std::string& price,
                                    const std::string& base = "https://shop.example.test") {
  viewmodel::Offer o;
  o.PriceVisible = true;
  o.PriceText = "€" + price;
  o.PriceAmount = price;
  o.CurrencyISO = "EUR";
  o.TaxLabel = "Tax included";
  o.AvailabilityText = "In stock";
  o.CanOrder = true;
  o.ProductID = product;
  o.CartAction = base + "/cart";
  o.Token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  return o;
}

// A picture in the shop's plain URL form, at one of the stand-in shop's sizes; the
// browser check serves these from tools/stub-shop/img.
inline viewmodel::Picture SamplePicture(int id, const std::string& type, int size, std::string alt,
                                        const std::string& sizes) {
  // Every digit of the id becomes a folder. For id 32 the result is /img/p/3/2/, and a
  // medium_default picture is then /img/p/3/2/32-medium_default.jpg.
  const std::string dir = "/img/p/" + [&] {
    std::string out;
    // The parentheses make += return the string itself, so the digit goes in first and the slash
    // right after it.
    for (char d : std::to_string(id)) (out += d) += '/';
    return out;
  }();
  const auto url = [&](const std::string& t) {
    return dir + std::to_string(id) + "-" + t + ".jpg";
  };
  // Filled by position, so the order must follow the fields of Picture. The type chooses the main
  // address only; the list of 250, 452 and 800 pixel versions is the same for each picture. Size
  // is passed twice because the pictures are square.
  return {url(type),
          url("home_default") + " 250w, " + url("medium_default") + " 452w, " +
              url("large_default") + " 800w",
          sizes,
          size,
          size,
          std::move(alt)};
}

inline viewmodel::ProductPageData SampleProductPage() {
  viewmodel::ProductPageData d;
  auto& p = d.Product;
  p.ID = 7;
  p.Name = "Merino Crew Sweater";
  p.Slug = "merino-crew-sweater";
  p.ShortDescription =
      "A fine-gauge crew neck knitted from extra-fine merino: warm in winter, breathable in "
      "spring.";
  p.Description =
      "<p>Knitted in a family-run mill from <strong>100% extra-fine merino wool</strong>, this "
      "sweater keeps its shape wash after wash. The fine gauge layers easily under a jacket, "
      "and the ribbed cuffs and hem hold their fit all day.</p>"
      "<h3>Details</h3><ul><li>Regular fit, true to size</li><li>Ribbed collar, cuffs and "
      "hem</li><li>Machine washable on a wool cycle at 30&nbsp;°C</li></ul>"
      "<p>Model is 1.85&nbsp;m and wears size M.</p>";
  // The same price stands again as "89.50" in the offer below; change both together.
  p.Price = 89.5;
  p.CoverImageID = 12;
  p.CategoryID = 3;
  p.CategorySlug = "knitwear";
  p.CategoryName = "Knitwear";
  d.CategoryURL = "/en/3-knitwear";
  // The signed-in customer is described twice, here and in Layout.Visitor below. The first name
  // Ada and the 3 cart items have to agree in both.
  d.Customer = prestashop::customer::Profile{42, "Ada", "Lovelace", "ada@example.test"};
  d.CartSummary = prestashop::cart::Summary{5, 3};
  d.ShopBaseURL = "https://shop.example.test";
  // Replaces the whole Layout, so it must come before the lines that set the visitor and the
  // breadcrumb.
  d.Layout = SampleFrame();
  d.Layout.Visitor.FirstName = "Ada";
  d.Layout.Visitor.SignedIn = true;
  d.Layout.Visitor.CartItems = 3;
  // The last crumb is the page itself and therefore has no address.
  d.Layout.Breadcrumb = {{"Knitwear", "/en/3-knitwear"}, {"Merino Crew Sweater", ""}};
  d.Cover = SamplePicture(1, "large_default", 800, "The sweater, folded",
                          "(min-width: 1024px) 50vw, 100vw");
  // The two pictures differ in their alternative text: one describes a detail, the other repeats
  // the product's name.
  d.Gallery = {SamplePicture(32, "medium_default", 452, "The collar", "33vw"),
               SamplePicture(33, "medium_default", 452, "Merino Crew Sweater", "33vw")};
  d.Buy = SampleOffer(7, "89.50");
  return d;
}

// The sample product 10 % off, in sizes and colours, one of them sold out.
inline viewmodel::ProductPageData SampleProductWithCombinationsPage() {
  auto d = SampleProductPage();
  d.Buy.PriceText = "€80.55";
  d.Buy.PriceAmount = "80.55";
  d.Buy.RegularPriceText = "€89.50";
  d.Buy.ReductionText = "-10%";
  d.Buy.CombinationID = 3;
  using Kind = viewmodel::OptionGroup::Kind;
  // Each value: its attribute, the combination it chooses and that combination's address.
  auto value = [&](const char* name, const char* color, std::int64_t attribute, std::int64_t id,
                   bool selected, bool available = true) {
    return viewmodel::OptionValue{
        name,     color,     id, "/en/knitwear/7-" + std::to_string(id) + "-merino-crew-sweater.html",
        selected, available, attribute};
  };
  d.Options = {
      {1,
       "Size",
       Kind::Select,
       {value("S", "", 11, 1, false), value("M", "", 12, 3, true), value("L", "", 13, 5, false)}},
      {2,
       "Colour",
       Kind::Color,
       {value("Charcoal", "#292524", 21, 3, true),
        value("Oatmeal", "#d6c7a1", 22, 4, false, false)}},
  };
  return d;
}

inline viewmodel::CategoryPageData SampleCategoryPage() {
  viewmodel::CategoryPageData d;
  auto& c = d.Category;
  c.ID = 3;
  c.Name = "Knitwear";
  c.Slug = "knitwear";
  c.Description =
      "<p>Sweaters, cardigans and knitted accessories in merino, cashmere and organic cotton, "
      "made to be worn for years.</p>";
  struct Card {
    const char* name;
    const char* slug;
    double price;
    const char* text;
  } cards[] = {
      {"Merino Crew Sweater", "merino-crew-sweater", 89.5,
       "A fine-gauge crew neck in extra-fine merino: warm in winter, breathable in spring."},
      {"Cashmere Cardigan", "cashmere-cardigan", 179,
       "Soft two-ply cashmere with horn buttons and a relaxed, easy fit."},
      {"Cable Knit Scarf", "cable-knit-scarf", 39.9,
       "Chunky cables in a wool and alpaca blend, long enough to wrap twice."},
      {"Organic Cotton Pullover", "organic-cotton-pullover", 64,
       "A light pullover for cool evenings, knitted from certified organic cotton."},
      {"Ribbed Beanie", "ribbed-beanie", 24.5, "A snug ribbed beanie with a deep turn-up."},
      {"Lambswool V-Neck", "lambswool-v-neck", 72.25,
       "Classic V-neck in brushed lambswool, soft from the first wear and warmer than it "
       "looks. Pairs with a shirt or on its own."},
      {"Fingerless Gloves", "fingerless-gloves", 0, "Free with every sweater this month."},
      // A word longer than a phone is wide must wrap, not widen the page.
      {"Donaudampfschifffahrtsgesellschaftskapitänsstrickmütze", "kapitaensmuetze", 29,
       "Reference STRICKMUETZE-DONAUDAMPFSCHIFFFAHRT-2026-LIMITED-EDITION-NAVY."},
  };
  std::int64_t id = 7;
  for (const auto& k : cards) {
    prestashop::catalog::CategoryProductCard card;
    card.ID = id++;
    card.Name = k.name;
    card.Slug = k.slug;
    card.URL = "/en/knitwear/" + std::to_string(card.ID) + "-" + k.slug + ".html";
    card.Price = k.price;
    card.Description = k.text;
    card.EAN13 = "4006381333931";
    d.Offers.push_back(SampleOffer(card.ID, fmt::format("{:.2f}", k.price)));
    // Pictures of the first cards; the last one shows the shop's no-picture image.
    const int image = static_cast<int>(card.ID) - 6;
    d.Covers.push_back(image < 8 ? SamplePicture(image, "home_default", 250, card.Name,
                                                 "(min-width: 768px) 50vw, 100vw")
                                 : viewmodel::Picture{"/img/p/en-default-home_default.jpg", "", "",
                                                      250, 250, card.Name});
    c.Products.push_back(std::move(card));
  }
  // The cashmere cardigan is 20 % off; the scarf comes in colours and is added from its page.
  d.Offers[1].RegularPriceText = "€179.00";
  d.Offers[1].ReductionText = "-20%";
  d.Offers[1].PriceText = "€143.20";
  d.Offers[2].CanOrder = false;
  // The lambswool V-neck is sold out, in the shop's wording.
  d.Offers[5].Availability = viewmodel::Offer::Stock::OutOfStock;
  d.Offers[5].AvailabilityText = "Out-of-Stock";
  d.Offers[5].CanOrder = false;
  d.ShopBaseURL = "https://shop.example.test";
  d.Layout = SampleFrame();
  // Served beside the sample pages by the browser check.
  d.Layout.Shop.LogoURL = "/img/logo.svg";
  d.Layout.Breadcrumb = {{"Knitwear", ""}};
  d.Layout.TopMenu = {{"Knitwear", "/en/3-knitwear", {{"Cardigans", "/en/4-cardigans", {}}}},
                      {"Accessories", "/en/5-accessories", {}}};
  d.Layout.Languages = {{"English", "/en/3-knitwear", true}, {"Français", "/fr/3-tricots", false}};
  d.Layout.Currencies = {{"EUR €", "?SubmitCurrency=1&id_currency=1", true},
                         {"USD $", "?SubmitCurrency=1&id_currency=2", false}};
  d.Layout.FooterLinks = {{"Delivery", "/en/content/1-delivery"},
                          {"Legal notice", "/en/content/2-legal-notice"}};
  // The first of five pages, with the shop's sort orders and a subcategory.
  d.Subcategories = {{"Cardigans", "/en/4-cardigans", "/img/logo.svg"}};
  d.Paging.Page = 1;
  d.Paging.PageCount = 5;
  d.Paging.Total = 60;
  d.Paging.From = 1;
  d.Paging.To = 12;
  d.Paging.NextURL = "/en/3-knitwear?page=2";
  d.Paging.Pages = {{1, "/en/3-knitwear", true},
                    {2, "/en/3-knitwear?page=2", false},
                    {3, "/en/3-knitwear?page=3", false},
                    {0, "", false},
                    {5, "/en/3-knitwear?page=5", false}};
  d.Paging.Sorts = {{"Relevance", "/en/3-knitwear?order=product.position.asc", true},
                    {"Name, A to Z", "/en/3-knitwear?order=product.name.asc", false},
                    {"Price, low to high", "/en/3-knitwear?order=product.price.asc", false}};
  return d;
}

// A product page in a right-to-left language, as an Arabic shop shows it.
inline viewmodel::ProductPageData SampleRTLProductPage() {
  // Keeps the prices, pictures and offer of the English sample and replaces the texts, so the two
  // pages differ mainly in language and direction.
  auto d = SampleProductPage();
  auto& p = d.Product;
  p.Name = "كنزة صوف ميرينو";
  p.ShortDescription =
      "كنزة برقبة دائرية من صوف الميرينو الناعم: دافئة في الشتاء ومريحة في الربيع.";
  p.Description =
      "<p>محاكة في مصنع عائلي من <strong>صوف الميرينو الفاخر بنسبة 100%</strong>، وتحافظ على "
      "شكلها بعد كل غسلة.</p><ul><li>مقاس عادي</li><li>قابلة للغسل في الغسالة</li></ul>";
  p.CategoryName = "الملابس المحبوكة";
  d.CategoryURL = "/ar/3-knitwear";
  // A fresh frame drops the signed-in visitor that came with the copied sample. Customer and
  // CartSummary are reset below for the same reason, so no part of the page still shows Ada.
  d.Layout = SampleFrame();
  d.Layout.Language = {"ar", true};
  d.Layout.Shop.HomeURL = "https://shop.example.test/ar/";
  // Reads the category's name and address and the product's name, so it has to follow the lines
  // that translate them.
  d.Layout.Breadcrumb = {{p.CategoryName, d.CategoryURL}, {p.Name, ""}};
  d.Layout.Languages = {{"English", "/en/7-merino", false}, {"العربية", "/ar/7-merino", true}};
  d.Customer.reset();
  d.CartSummary.reset();
  return d;
}

// The page a visit to a product that does not exist gets.
inline viewmodel::ErrorPageData SampleNotFoundPage() {
  // Callers may overwrite Status and the language; the engine test also renders this record as a
  // 500 page.
  viewmodel::ErrorPageData d;
  d.Status = 404;
  d.Layout = SampleFrame();
  return d;
}

}  // namespace storefront::testing
