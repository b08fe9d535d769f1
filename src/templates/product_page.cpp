#include "templates/product_page.hpp"

#include <string>

#include "templates/layout.hpp"
#include "templates/offer.hpp"
#include "templates/pictures.hpp"
#include "templates/seo.hpp"

namespace storefront::templates {
namespace {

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
  w.Close("div");
}

void writePurchase(html::Writer& w, const viewmodel::ProductPageData& data, const Translator& t) {
  w.Open("aside",
         "h-fit min-w-0 rounded-3xl border border-amber-400/20 bg-stone-900/90 p-6 shadow-2xl "
         "shadow-black/40 ring-1 ring-white/5 sm:p-8 lg:sticky lg:top-10");
  w.Element("h2", "eyebrow text-amber-400", t("Price"));
  WriteOfferPrice(w, data.Buy, t);
  WriteOfferOptions(w, data.Options, t);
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
  WriteProductStructuredData(w, data);
  w.Close("div");
  w.Close("div");
  co_return Result<void>{};
}

}  // namespace

html::Component ProductPage(const viewmodel::ProductPageData& data, Translator t,
                            std::string_view cssPath, std::string_view jsPath) {
  return [&data, t, cssPath, jsPath](html::Writer& w) -> web::Task<Result<void>> {
    const html::Component body = [&data, t](html::Writer& bw) { return writeBody(bw, data, t); };
    const html::Component page = Layout(data.Layout, t, data.Product.Name, cssPath, jsPath, body);
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
