/*
 * Writes the head tags and the JSON-LD blocks that search engines and link previews read. Small
 * helpers write one tag each, while the structured data is put together as a string by hand and
 * sent out raw. Every text value in that JSON must therefore pass through JSONString, which
 * supplies the quotes as well as the escapes. Descriptions come as plain text from the per-thread
 * memo.
 */
#include "templates/seo.hpp"

#include <fmt/format.h>

#include "templates/text_memo.hpp"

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

void breadcrumbList(html::Writer& w, const Frame& f) {
  // Only entries with an address, home first: what a search result can show as a trail.
  std::string items;
  // Counts only the entries written, so a skipped one leaves no gap: home, a crumb without URL and
  // a linked crumb get positions 1, none and 2.
  int position = 0;
  const auto add = [&](std::string_view name, std::string_view url) {
    if (url.empty()) return;
    if (!items.empty()) items.push_back(',');
    items += fmt::format(R"({{"@type":"ListItem","position":{},"name":{},"item":{}}})", ++position,
                         JSONString(name), JSONString(url));
  };
  add(f.Shop.Name.empty() ? std::string_view("Home") : std::string_view(f.Shop.Name),
      f.Shop.HomeURL);
  for (std::size_t i = 0; i < f.Breadcrumb.size(); ++i) {
    const auto& crumb = f.Breadcrumb[i];
    // The page itself is the canonical address.
    const bool last = i + 1 == f.Breadcrumb.size();
    // Only the last crumb falls back to the canonical address; an earlier one without a URL is
    // skipped by add.
    add(crumb.Label, last && crumb.URL.empty() ? std::string_view(f.SEO.CanonicalURL)
                                               : std::string_view(crumb.URL));
  }
  // A trail needs at least two entries; home alone writes no block.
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

void WriteSEOHead(html::Writer& w, const Frame& f, std::string_view title) {
  const auto& seo = f.SEO;
  meta(w, "name", "description", seo.Description);
  // Written before the canonical check, so a page without an address can still ask not to be
  // indexed.
  if (seo.NoIndex) meta(w, "name", "robots", "noindex, follow");
  // A page without an address of its own (an error page) is nothing to list or share.
  if (seo.CanonicalURL.empty()) return;
  linkTag(w, "canonical", seo.CanonicalURL);
  for (const auto& alt : seo.Alternates) linkTag(w, "alternate", alt.URL, alt.HrefLang);

  meta(w, "property", "og:type", seo.Type);
  meta(w, "property", "og:title", title);
  meta(w, "property", "og:description", seo.Description);
  meta(w, "property", "og:url", seo.CanonicalURL);
  meta(w, "property", "og:site_name", seo.SiteName);
  meta(w, "property", "og:locale", seo.Locale);
  meta(w, "property", "og:image", seo.ImageURL);
  // The large card is only announced when there is a picture to fill it.
  meta(w, "name", "twitter:card", seo.ImageURL.empty() ? "summary" : "summary_large_image");
  meta(w, "name", "twitter:title", title);
  meta(w, "name", "twitter:description", seo.Description);
  meta(w, "name", "twitter:image", seo.ImageURL);
  breadcrumbList(w, f);
}

void WriteProductStructuredData(html::Writer& w, const viewmodel::ProductPageData& data) {
  const auto& p = data.Product;
  std::string json = R"({"@context":"https://schema.org","@type":"Product","name":)";
  json += JSONString(p.Name);
  std::string images;
  const auto addImage = [&](std::string_view url) {
    if (url.empty()) return;
    if (!images.empty()) images.push_back(',');
    images += JSONString(url);
  };
  // Tests the product's own images, not the cover: for a product without any, Cover may hold the
  // shop's "no picture" image, which must not be listed as a product photo.
  if (!p.Images.empty()) {
    addImage(data.Cover.URL);
    for (const auto& picture : data.Gallery) addImage(picture.URL);
  }
  if (!images.empty()) json += R"(,"image":[)" + images + "]";
  // Copied into a string because the memo's view ends with the next PlainTextOf call, which may be
  // the one below. The long description steps in when the short one yields no text, not just when
  // it is stored empty.
  std::string description(PlainTextOf(p.ShortDescription, 5000));
  if (description.empty()) description = PlainTextOf(p.Description, 5000);
  if (!description.empty()) json += R"(,"description":)" + JSONString(description);
  if (!p.Reference.empty()) json += R"(,"sku":)" + JSONString(p.Reference);
  if (!p.EAN13.empty()) json += R"(,"gtin13":)" + JSONString(p.EAN13);
  if (!p.ManufacturerName.empty()) {
    json += R"(,"brand":{"@type":"Brand","name":)" + JSONString(p.ManufacturerName) + "}";
  }
  if (!data.Layout.SEO.CanonicalURL.empty()) {
    json += R"(,"url":)" + JSONString(data.Layout.SEO.CanonicalURL);
  }
  const auto& offer = data.Buy;
  // An offer needs a visible price, an amount and a currency; if one is missing the product is
  // described without any offer.
  if (offer.PriceVisible && !offer.PriceAmount.empty() && !offer.CurrencyISO.empty()) {
    json += R"(,"offers":{"@type":"Offer","price":)" + JSONString(offer.PriceAmount) +
            R"(,"priceCurrency":)" + JSONString(offer.CurrencyISO) + R"(,"availability":)" +
            JSONString(availability(offer.Availability));
    if (!data.Layout.SEO.CanonicalURL.empty()) {
      json += R"(,"url":)" + JSONString(data.Layout.SEO.CanonicalURL);
    }
    json += "}";
  }
  json += "}";
  jsonLD(w, json);
}

}  // namespace storefront::templates
