#include "templates/product_page.hpp"

#include <string>

#include "templates/category_page.hpp"
#include "templates/layout.hpp"
#include "templates/offer.hpp"
#include "templates/pictures.hpp"
#include "templates/seo.hpp"

namespace storefront::templates {
namespace {

// A "label value" line of the product's details, with the theme's class names.
void writeLabelled(html::Writer& w, html::Literal classes, std::string_view label,
                   std::string_view value) {
  w.Open("div", classes);
  w.Element("span", "label text-stone-400", label);
  w.Text(" ");
  w.Element("span", "text-stone-200", value);
  w.Close("div");
}

// The shop's product details: brand, reference, condition, the data sheet and the
// attachments to download, in the theme's order.
void writeProductFacts(html::Writer& w, const viewmodel::ProductPageData& data,
                       const Translator& t) {
  const auto& p = data.Product;
  const bool condition = p.ShowCondition && !p.Condition.empty();
  if (p.BrandID == 0 && data.Reference.empty() && !condition && p.Features.empty() &&
      p.Attachments.empty())
    return;
  w.Open("section", "product-details mt-8 space-y-2 border-t border-stone-800 pt-6 text-sm");
  w.Element("h2", "eyebrow text-amber-400", t("Product Details"));
  if (p.BrandID != 0) {
    w.Open("div", "product-manufacturer");
    w.Element("span", "label text-stone-400", t("Brand"));
    w.Text(" ");
    w.OpenStart("a");
    w.Attr("class", "text-amber-200 hover:text-amber-100");
    w.AttrURL("href", data.BrandURL);
    w.OpenEnd();
    if (!data.BrandLogoURL.empty()) {
      w.OpenStart("img");
      w.Attr("class", "manufacturer-logo inline h-10 w-auto rounded bg-white p-1");
      w.AttrURL("src", data.BrandLogoURL);
      w.AttrText("alt", p.BrandName);
      w.Attr("loading", "lazy");
      w.OpenEnd();
    } else {
      w.Text(p.BrandName);
    }
    w.Close("a");
    w.Close("div");
  }
  if (!data.Reference.empty())
    writeLabelled(w, "product-reference", t("Reference"), data.Reference);
  if (condition) {
    const std::string_view label = p.Condition == "used"          ? t("Used")
                                   : p.Condition == "refurbished" ? t("Refurbished")
                                                                  : t("New");
    writeLabelled(w, "product-condition", t("Condition"), label);
  }
  if (!p.Features.empty()) {
    w.Open("section", "product-features pt-2");
    w.Element("h3", "font-semibold text-stone-200", t("Data sheet"));
    w.Open("dl", "data-sheet mt-2 grid grid-cols-[auto_1fr] gap-x-4 gap-y-1");
    for (const auto& f : p.Features) {
      w.Element("dt", "name text-stone-400", f.Name);
      w.Open("dd", "value text-stone-200");
      // Several values of one feature, one per line, as the theme's nl2br shows them.
      std::string_view v = f.Value;
      for (bool first = true; !v.empty() || first; first = false) {
        const std::size_t nl = v.find('\n');
        if (!first) w.Static("<br>\n");
        w.Text(v.substr(0, nl));
        v = nl == std::string_view::npos ? std::string_view{} : v.substr(nl + 1);
        if (nl == std::string_view::npos) break;
      }
      w.Close("dd");
    }
    w.Close("dl");
    w.Close("section");
  }
  if (!p.Attachments.empty()) {
    w.Open("section", "product-attachments pt-2");
    w.Element("h3", "font-semibold text-stone-200", t("Download"));
    for (std::size_t i = 0; i < p.Attachments.size() && i < data.AttachmentURLs.size(); ++i) {
      const auto& a = p.Attachments[i];
      w.Open("div", "attachment mt-2");
      w.Open("h4", "font-medium");
      w.OpenStart("a");
      w.Attr("class", "text-amber-200 hover:text-amber-100");
      w.AttrURL("href", data.AttachmentURLs[i]);
      w.OpenEnd();
      w.Text(a.Name);
      w.Close("a");
      w.Close("h4");
      if (!a.Description.empty()) w.Element("p", "text-stone-400", a.Description);
      w.OpenStart("a");
      w.Attr("class", "attachment-download text-xs text-stone-300 underline");
      w.AttrURL("href", data.AttachmentURLs[i]);
      w.OpenEnd();
      w.Text(t("Download"));
      w.Text(" (");
      w.Text(FileSize(a.FileSize));
      w.Text(")");
      w.Close("a");
      w.Close("div");
    }
    w.Close("section");
  }
  w.Close("section");
}

// A pack's contents as the theme lists them: each item's picture, name, price and how
// many the pack holds.
void writePack(html::Writer& w, const viewmodel::ProductPageData& data, const Translator& t) {
  if (data.PackItems.empty()) return;
  w.Open("section", "product-pack mt-8 border-t border-stone-800 pt-6");
  w.Element("h2", "eyebrow text-amber-400", t("This pack contains"));
  w.Open("ul", "mt-3 space-y-3");
  for (const auto& item : data.PackItems) {
    w.Open("li", "pack-product flex items-center gap-4");
    w.OpenStart("a");
    w.Attr("class", "shrink-0");
    w.AttrURL("href", item.URL);
    w.OpenEnd();
    if (!item.Image.URL.empty()) {
      w.OpenStart("img");
      w.Attr("class", "size-16 rounded-xl object-cover");
      w.AttrURL("src", item.Image.URL);
      w.AttrText("alt", item.Image.Alt);
      w.Attr("loading", "lazy");
      w.OpenEnd();
    }
    w.Close("a");
    w.Open("div", "min-w-0 flex-1");
    w.OpenStart("a");
    w.Attr("class", "pack-product-name block text-stone-100 hover:text-amber-200");
    w.AttrURL("href", item.URL);
    w.OpenEnd();
    w.Text(item.Name);
    w.Close("a");
    if (item.Buy.PriceVisible) {
      w.Element("span", "pack-product-price text-sm tabular-nums text-stone-300",
                item.Buy.PriceText);
    }
    w.Close("div");
    w.Open("span", "pack-product-quantity text-sm tabular-nums text-stone-400");
    w.Text("x ");
    w.Text(std::to_string(item.Quantity));
    w.Close("span");
    w.Close("li");
  }
  w.Close("ul");
  w.Close("section");
}

// The accessories as small cards: picture, name (cut as the theme's miniature cuts it),
// price.
void writeAccessories(html::Writer& w, const viewmodel::ProductPageData& data,
                      const Translator& t) {
  if (data.Accessories.empty()) return;
  w.Open("section", "product-accessories mt-12");
  w.Element("h2", "font-serif text-2xl text-stone-50", t("You might also like"));
  w.Open("div", "mt-4 grid gap-4 sm:grid-cols-2 lg:grid-cols-4");
  for (const auto& item : data.Accessories) {
    w.Open("article", "product-miniature rounded-2xl border border-stone-800 bg-stone-900/70 p-4");
    w.OpenStart("a");
    w.Attr("class", "block");
    w.AttrURL("href", item.URL);
    w.OpenEnd();
    if (!item.Image.URL.empty()) {
      w.OpenStart("img");
      w.Attr("class", "aspect-square w-full rounded-xl object-cover");
      w.AttrURL("src", item.Image.URL);
      w.AttrText("alt", item.Image.Alt);
      w.Attr("loading", "lazy");
      w.OpenEnd();
    }
    w.Element("h3", "product-title mt-3 text-stone-100", TruncatedName(item.Name));
    w.Close("a");
    WriteCardPrice(w, item.Buy, t);
    w.Close("article");
  }
  w.Close("div");
  w.Close("section");
}

void writeDetails(html::Writer& w, const viewmodel::ProductPageData& data, const Translator& t) {
  const auto& p = data.Product;
  w.Open("div",
         "min-w-0 rounded-3xl border border-stone-800 bg-stone-900/70 p-6 shadow-2xl "
         "shadow-black/40 ring-1 ring-white/5 sm:p-10");
  WriteFlags(w, data.Buy, t);
  WriteProductGallery(w, data);
  if (!data.CategoryURL.empty() && !p.CategoryName.empty()) {
    w.OpenStart("a");
    w.Attr("class",
           "inline-flex items-center rounded-full border border-stone-700 px-3 py-1 text-xs "
           "font-medium text-stone-300 transition hover:border-amber-400/60 hover:text-amber-200");
    w.AttrURL("href", data.CategoryURL);
    w.OpenEnd();
    w.Text(p.CategoryName);
    w.Close("a");
  }
  w.Element("h1", "mt-5 font-serif text-4xl leading-tight text-stone-50 sm:text-5xl", p.Name);
  WriteRichText(w, p.ShortDescription,
                "prose prose-invert mt-5 max-w-none text-lg leading-relaxed text-stone-300");
  // The shop's description brings its own headings; this one keeps their outline whole.
  w.Element("h2", "sr-only", t("Description"));
  WriteRichText(w, p.Description, "prose prose-invert mt-8 max-w-none text-stone-300");
  writePack(w, data, t);
  writeProductFacts(w, data, t);
  w.Close("div");
}

void writePurchase(html::Writer& w, const viewmodel::ProductPageData& data, const Translator& t) {
  w.Open("aside",
         "h-fit min-w-0 rounded-3xl border border-amber-400/20 bg-stone-900/90 p-6 shadow-2xl "
         "shadow-black/40 ring-1 ring-white/5 sm:p-8 lg:sticky lg:top-10");
  w.Element("h2", "eyebrow text-amber-400", t("Price"));
  WriteOfferPrice(w, data.Buy, t);
  WriteOfferOptions(w, data.Options, t);
  WriteVolumeDiscounts(w, data.Buy, t);
  WriteCartForm(w, data.Buy, t);
  w.Close("aside");
}

web::Task<Result<void>> writeBody(html::Writer& w, const viewmodel::ProductPageData& data,
                                  const Translator& t) {
  w.Open("div", "bg-stone-glow");
  w.Open("div", "mx-auto max-w-7xl px-5 py-8 sm:px-8 lg:py-12");
  w.Open("section", "grid items-start gap-8 lg:grid-cols-[minmax(0,1fr)_22rem]");
  writeDetails(w, data, t);
  if (auto r = co_await w.Drain(); !r) co_return r;
  writePurchase(w, data, t);
  w.Close("section");
  writeAccessories(w, data, t);
  WriteProductStructuredData(w, data);
  w.Close("div");
  w.Close("div");
  co_return Result<void>{};
}

}  // namespace

html::Component ProductPage(const viewmodel::ProductPageData& data, Translator t,
                            std::string_view cssPath, std::string_view jsPath) {
  // A coroutine lambda reads its captures from the closure object, so the component must stay
  // alive until its task has finished.
  return [&data, t, cssPath, jsPath](html::Writer& w) -> web::Task<Result<void>> {
    const html::Component body = [&data, t](html::Writer& bw) { return writeBody(bw, data, t); };
    const html::Component page = Layout(data.Layout, t, data.Product.Name, cssPath, jsPath, body);
    // Awaiting here, instead of returning the inner task, keeps body and page alive in this frame
    // until the page is written.
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
