#include "templates/category_page.hpp"

#include "templates/layout.hpp"
#include "templates/visitor.hpp"

namespace storefront::templates {
namespace {

void writeHeader(html::Writer& w, const viewmodel::CategoryPageData& data) {
  const auto& c = data.Category;
  w.Open("header",
         "rounded-3xl border border-slate-700/60 bg-slate-900/60 p-8 shadow-2xl shadow-black/30 "
         "ring-1 ring-white/5 backdrop-blur sm:p-10");
  w.Element("p", "eyebrow text-emerald-400", "Category");
  w.Element("h1", "mt-3 font-serif text-4xl leading-tight text-slate-50 sm:text-5xl", c.Name);
  w.Open("div",
         "mt-5 flex flex-wrap items-center gap-x-6 gap-y-2 text-sm text-slate-400 "
         "[&>p+p]:border-l [&>p+p]:border-slate-700 [&>p+p]:pl-6");
  w.Open("p", "tabular-nums");
  w.Text("Products loaded: ");
  w.Int(static_cast<std::int64_t>(c.Products.size()));
  w.Close("p");
  writeVisitorName(w, data.Customer);
  w.Close("div");
  if (!c.Description.empty()) {
    w.Open("div", "prose prose-invert mt-6 max-w-none text-slate-300");
    w.Raw(c.Description);
    w.Close("div");
  }
  w.Close("header");
}

void writeCard(html::Writer& w, const prestashop::catalog::CategoryProductCard& card) {
  w.Open("article", "group product-card");
  w.Element("p", "eyebrow text-emerald-400/90", "Product");
  w.Element("h2", "mt-3 font-serif text-xl leading-snug text-slate-50", card.Name);
  w.Element("p", "mt-3 line-clamp-3 flex-1 text-sm leading-6 text-slate-400", card.Description);
  w.Open("div", "mt-6 flex items-center justify-between gap-4 border-t border-slate-800 pt-5");
  w.Open("p", "text-lg font-semibold tabular-nums text-emerald-300");
  w.Fixed(card.Price, 2);
  w.Close("p");
  w.OpenStart("a");
  w.Attr("class", "product-card-link");
  w.AttrURL("href", card.URL);
  w.OpenEnd();
  w.Text("View Product");
  w.Close("a");
  w.Close("div");
  w.Close("article");
}

web::Task<Result<void>> writeBody(html::Writer& w, const viewmodel::CategoryPageData& data) {
  w.Open("main", "min-h-screen bg-slate-glow text-slate-100");
  w.Open("div", "mx-auto max-w-7xl px-5 py-8 sm:px-8 lg:py-12");
  writeHeader(w, data);
  if (auto r = co_await w.Drain(); !r) co_return r;
  w.Open("section", "mt-10 grid grid-cols-1 gap-6 md:grid-cols-2 xl:grid-cols-3");
  for (const auto& card : data.Category.Products) {
    writeCard(w, card);
    if (!w.HasFullPiece()) continue;
    if (auto r = co_await w.Drain(); !r) co_return r;
  }
  w.Close("section");
  w.Close("div");
  w.Close("main");
  co_return Result<void>{};
}

}  // namespace

html::Component CategoryPage(const viewmodel::CategoryPageData& data, std::string_view cssPath,
                             std::string_view jsPath) {
  return [&data, cssPath, jsPath](html::Writer& w) -> web::Task<Result<void>> {
    const html::Component body = [&data](html::Writer& bw) { return writeBody(bw, data); };
    const html::Component page = Layout(data.Category.Name, cssPath, jsPath, body);
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
