#include "templates/product_page.hpp"

#include <string>

#include "templates/layout.hpp"
#include "templates/visitor.hpp"

namespace storefront::templates {
namespace {

std::string joinURL(std::string_view base, std::string_view path) {
  std::string out;
  out.reserve(base.size() + path.size());
  out.append(base);
  out.append(path);
  return out;
}

void writeHeader(html::Writer& w, const viewmodel::ProductPageData& data) {
  w.Open("header", "flex items-center justify-between gap-6 border-b border-stone-800/80 pb-6");
  w.OpenStart("a");
  w.Attr("class",
         "group inline-flex items-center gap-3 font-serif text-2xl tracking-wide text-stone-50 "
         "transition hover:text-amber-200");
  w.AttrURL("href", data.ShopBaseURL);
  w.OpenEnd();
  // A small amber mark before the name; decoration only, no text.
  w.Static(
      "<span aria-hidden=\"true\" class=\"size-2.5 rounded-full bg-amber-400 "
      "shadow-[0_0_14px_var(--color-amber-400)] transition group-hover:bg-amber-300\"></span>");
  w.Text("Quorvia");
  w.Close("a");

  w.Open("div", "text-right text-sm leading-6 text-stone-300");
  writeVisitorName(w, data.Customer);
  if (data.CartSummary) {
    w.Open("p", "text-xs font-semibold uppercase tracking-[0.2em] text-amber-300/90");
    w.Text("Cart items: ");
    w.Int(data.CartSummary->TotalItems);
    w.Close("p");
  }
  w.Close("div");
  w.Close("header");
}

void writeDetails(html::Writer& w, const viewmodel::ProductPageData& data) {
  const auto& p = data.Product;
  w.Open("div",
         "rounded-3xl border border-stone-800 bg-stone-900/70 p-8 shadow-2xl shadow-black/40 "
         "ring-1 ring-white/5 sm:p-10");
  w.Element("p", "eyebrow text-amber-400", "Product");
  if (!data.CategoryURL.empty() && !p.CategoryName.empty()) {
    w.OpenStart("a");
    w.Attr("class",
           "mt-4 inline-flex items-center rounded-full border border-stone-700 px-3 py-1 text-xs "
           "font-medium text-stone-300 transition hover:border-amber-400/60 hover:text-amber-200");
    w.AttrURL("href", data.CategoryURL);
    w.OpenEnd();
    w.Text(p.CategoryName);
    w.Close("a");
  }
  w.Element("h1", "mt-5 font-serif text-4xl leading-tight text-stone-50 sm:text-5xl", p.Name);
  w.Element("p", "mt-5 text-lg leading-relaxed text-stone-300", p.ShortDescription);
  w.Open("div", "prose prose-invert mt-8 max-w-none text-stone-300");
  w.Raw(p.Description);
  w.Close("div");
  w.Close("div");
}

void writePurchase(html::Writer& w, const viewmodel::ProductPageData& data) {
  w.Open("aside",
         "h-fit rounded-3xl border border-amber-400/20 bg-stone-900/90 p-8 shadow-2xl "
         "shadow-black/40 ring-1 ring-white/5 lg:sticky lg:top-10");
  w.Element("p", "eyebrow text-amber-400", "Price");
  w.Open("p", "mt-3 font-serif text-5xl tabular-nums text-amber-200");
  w.Fixed(data.Product.Price, 2);
  w.Close("p");
  w.Element("p", "mt-3 text-sm leading-6 text-stone-400",
            "Read live from the shop's PrestaShop database and rendered by this storefront.");

  w.OpenStart("form");
  w.Attr("class", "mt-8 space-y-4 border-t border-stone-800 pt-6");
  w.Attr("method", "post");
  w.AttrURL("action", joinURL(data.ShopBaseURL, "/cart"));
  w.OpenEnd();
  w.OpenStart("input");
  w.Attr("type", "hidden");
  w.Attr("name", "id_product");
  const fmt::format_int id(data.Product.ID);  // "%d"
  w.AttrText("value", std::string_view(id.data(), id.size()));
  w.OpenEnd();
  w.OpenStart("button");
  w.Attr("type", "submit");
  w.Attr("class",
         "w-full cursor-pointer rounded-full bg-amber-400 px-6 py-3.5 text-sm font-semibold "
         "text-stone-950 shadow-lg shadow-amber-500/20 transition hover:bg-amber-300 "
         "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-amber-300 "
         "disabled:cursor-wait disabled:opacity-70");
  w.OpenEnd();
  w.Text("Add to cart in PrestaShop");
  w.Close("button");
  w.OpenStart("a");
  w.Attr("class",
         "block text-center text-sm text-stone-400 underline-offset-4 transition "
         "hover:text-amber-200 hover:underline");
  w.AttrURL("href", joinURL(data.ShopBaseURL, "/login"));
  w.OpenEnd();
  w.Text("Account and login remain on PrestaShop");
  w.Close("a");
  w.Close("form");
  w.Close("aside");
}

web::Task<Result<void>> writeBody(html::Writer& w, const viewmodel::ProductPageData& data) {
  w.Open("main",
         "min-h-screen bg-stone-glow "
         "text-stone-100");
  w.Open("div", "mx-auto max-w-6xl px-5 py-8 sm:px-8 lg:py-12");
  writeHeader(w, data);
  if (auto r = co_await w.Drain(); !r) co_return r;
  w.Open("section", "mt-10 grid items-start gap-8 lg:grid-cols-[minmax(0,1fr)_22rem]");
  writeDetails(w, data);
  if (auto r = co_await w.Drain(); !r) co_return r;
  writePurchase(w, data);
  w.Close("section");
  w.Close("div");
  w.Close("main");
  co_return Result<void>{};
}

}  // namespace

html::Component ProductPage(const viewmodel::ProductPageData& data, std::string_view cssPath,
                            std::string_view jsPath) {
  return [&data, cssPath, jsPath](html::Writer& w) -> web::Task<Result<void>> {
    const html::Component body = [&data](html::Writer& bw) { return writeBody(bw, data); };
    const html::Component page = Layout(data.Product.Name, cssPath, jsPath, body);
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
