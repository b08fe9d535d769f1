#include "templates/seo.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace storefront::templates {
namespace {

using viewmodel::Frame;

// Empty content writes no tag, so callers can pass optional values such as the image address
// without checking them first.
void meta(html::Writer& w, html::Literal attr, std::string_view key, std::string_view content) {
  if (content.empty()) return;
  w.OpenStart("meta");
  w.AttrText(attr, key);
  w.AttrText("content", content);
  w.OpenEnd();
}

void linkTag(html::Writer& w, html::Literal rel, std::string_view url,
             std::string_view hreflang = {}) {
  w.OpenStart("link");
  w.Attr("rel", rel);
  if (!hreflang.empty()) w.AttrText("hreflang", hreflang);
  w.AttrURL("href", url);
  w.OpenEnd();
}

// A JSON-LD block; the JSON is built from JSONString pieces and is safe inside <script>.
void jsonLD(html::Writer& w, const std::string& json) {
  w.Static("<script type=\"application/ld+json\">");
  w.Raw(json);
  w.Static("</script>");
}

void breadcrumbList(html::Writer& w, const Frame& f, std::string_view homeLabel) {
  // Only entries with an address, home first: what a search result can show as a trail.
  std::string items;
  int position = 0;
  const auto add = [&](std::string_view name, std::string_view url) {
    if (url.empty()) return;
    if (!items.empty()) items.push_back(',');
    items += fmt::format(R"({{"@type":"ListItem","position":{},"name":{},"item":{}}})", ++position,
                         JSONString(name), JSONString(url));
  };
  // The home category's page is the trail's first entry itself: no list, as the shop.
  if (f.AtHome) return;
  add(homeLabel, f.Shop.HomeURL);
  for (std::size_t i = 0; i < f.Breadcrumb.size(); ++i) {
    const auto& crumb = f.Breadcrumb[i];
    // The page itself is the canonical address.
    const bool last = i + 1 == f.Breadcrumb.size();
    add(crumb.Label, last && crumb.URL.empty() ? std::string_view(f.SEO.CanonicalURL)
                                               : std::string_view(crumb.URL));
  }
  if (position < 2) return;
  jsonLD(w, fmt::format(R"({{"@context":"https://schema.org","@type":"BreadcrumbList",)"
                        R"("itemListElement":[{}]}})",
                        items));
}

std::string_view availability(viewmodel::Offer::Stock s) {
  switch (s) {
    case viewmodel::Offer::Stock::InStock:
      return "https://schema.org/InStock";
    case viewmodel::Offer::Stock::OutOfStock:
      return "https://schema.org/OutOfStock";
    case viewmodel::Offer::Stock::BackOrder:
      return "https://schema.org/BackOrder";
  }
  // Reached only by a value outside the enumerators, since each named case returns.
  return "https://schema.org/InStock";
}

}  // namespace

// Works byte by byte and copies whatever needs no escape, so UTF-8 text keeps its encoding. The
// surrounding quotes are part of the result, and callers append it as a complete JSON value.
std::string JSONString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '<':
      case '>':
      case '&':
        out += fmt::format("\\u{:04x}", c);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // U+2028 is the bytes E2 80 A8 and U+2029 ends in A9. Other characters that start with E2,
      // such as the euro sign (E2 82 AC), fail the test and are copied byte by byte.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two trailing bytes; the loop's own step passes the first.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

void WriteSEOHead(html::Writer& w, const Frame& f, std::string_view title,
                  std::string_view homeLabel) {
  const auto& seo = f.SEO;
  meta(w, "name", "description", seo.Description);
  if (seo.NoIndex) meta(w, "name", "robots", "noindex, follow");
  // A page without an address of its own (an error page) is nothing to list or share.
  if (seo.CanonicalURL.empty()) return;
  linkTag(w, "canonical", seo.CanonicalURL);
  for (const auto& alt : seo.Alternates) linkTag(w, "alternate", alt.URL, alt.HrefLang);
  if (!seo.PrevURL.empty()) linkTag(w, "prev", seo.PrevURL);
  if (!seo.NextURL.empty()) linkTag(w, "next", seo.NextURL);

  meta(w, "property", "og:type", seo.Type);
  meta(w, "property", "og:title", title);
  meta(w, "property", "og:description", seo.Description);
  meta(w, "property", "og:url", seo.CurrentURL.empty() ? seo.CanonicalURL : seo.CurrentURL);
  meta(w, "property", "og:site_name", seo.SiteName);
  meta(w, "property", "og:locale", seo.Locale);
  meta(w, "property", "og:image", seo.ImageURL);
  if (!seo.PriceAmount.empty()) {
    meta(w, "property", "product:price:amount", seo.PriceAmount);
    meta(w, "property", "product:price:currency", seo.PriceCurrency);
  }
  meta(w, "name", "twitter:card", seo.ImageURL.empty() ? "summary" : "summary_large_image");
  meta(w, "name", "twitter:title", title);
  meta(w, "name", "twitter:description", seo.Description);
  meta(w, "name", "twitter:image", seo.ImageURL);
  breadcrumbList(w, f, homeLabel);
}

void WriteProductStructuredData(html::Writer& w, const viewmodel::ProductPageData& data) {
  const auto& p = data.Product;
  const auto& f = data.Layout;
  const std::string id = std::to_string(p.ID);
  const std::string sku = JSONString(p.Reference.empty() ? id : p.Reference);
  // The theme reads the EAN-13, else the UPC (which its offer pads to 13 digits).
  const std::string gtin = !p.EAN13.empty() ? JSONString(p.EAN13)
                           : !p.UPC.empty() ? JSONString(p.UPC)
                                            : std::string();
  std::string json = R"({"@context":"https://schema.org/","@type":"Product","name":)";
  json += JSONString(p.Name);
  // The page's description on one line, as the theme writes it.
  std::string description = f.SEO.Description;
  std::replace(description.begin(), description.end(), '\r', ' ');
  std::replace(description.begin(), description.end(), '\n', ' ');
  json += R"(,"description":)" + JSONString(description);
  json += R"(,"category":)" + JSONString(p.CategoryName);
  if (!data.CardImageURL.empty()) json += R"(,"image":)" + JSONString(data.CardImageURL);
  json += R"(,"sku":)" + sku;
  if (!gtin.empty()) json += R"(,"gtin13":)" + gtin;
  const std::string_view brand =
      !p.ManufacturerName.empty() ? std::string_view(p.ManufacturerName) : f.Shop.Name;
  if (!brand.empty()) json += R"(,"brand":{"@type":"Brand","name":)" + JSONString(brand) + "}";
  if (!p.Weight.empty() && std::strtod(p.Weight.c_str(), nullptr) != 0) {
    json += R"(,"weight":{"@context":"https://schema.org","@type":"QuantitativeValue","value":)" +
            JSONString(p.Weight) + R"(,"unitCode":)" + JSONString(f.Shop.WeightUnit) + "}";
  }
  if (!f.SEO.CanonicalURL.empty()) json += R"(,"url":)" + JSONString(f.SEO.CanonicalURL);
  const auto& offer = data.Buy;
  if (offer.PriceVisible && !offer.PriceAmount.empty() && !offer.CurrencyISO.empty()) {
    json += R"(,"offers":{"@type":"Offer","priceCurrency":)" + JSONString(offer.CurrencyISO) +
            R"(,"name":)" + JSONString(p.Name) + R"(,"price":)" + JSONString(offer.PriceAmount);
    if (!f.SEO.CanonicalURL.empty()) json += R"(,"url":)" + JSONString(f.SEO.CanonicalURL);
    if (!offer.PriceValidUntil.empty())
      json += R"(,"priceValidUntil":)" + JSONString(offer.PriceValidUntil);
    if (!data.LargeImageURLs.empty()) {
      json += R"(,"image":[)";
      for (std::size_t i = 0; i < data.LargeImageURLs.size(); ++i) {
        if (i) json.push_back(',');
        json += JSONString(data.LargeImageURLs[i]);
      }
      json += "]";
    }
    json += R"(,"sku":)" + sku;
    if (!p.EAN13.empty()) {
      json += R"(,"gtin13":)" + JSONString(p.EAN13);
    } else if (!p.UPC.empty()) {
      json += R"(,"gtin13":)" + JSONString("0" + p.UPC);
    }
    // New is always said; used and refurbished only where the shop shows the condition.
    if (p.Condition == "new") {
      json += R"(,"itemCondition":"https://schema.org/NewCondition")";
    } else if (p.ShowCondition && p.Condition == "used") {
      json += R"(,"itemCondition":"https://schema.org/UsedCondition")";
    } else if (p.ShowCondition && p.Condition == "refurbished") {
      json += R"(,"itemCondition":"https://schema.org/RefurbishedCondition")";
    }
    json += R"(,"availability":)" + JSONString(availability(offer.Availability));
    json += R"(,"seller":{"@type":"Organization","name":)" + JSONString(f.Shop.Name) + "}";
    json += "}";
  }
  json += "}";
  jsonLD(w, json);
}

}  // namespace storefront::templates
