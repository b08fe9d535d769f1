#include "templates/category_page.hpp"

#include "templates/layout.hpp"
#include "templates/navigation.hpp"
#include "templates/offer.hpp"

#include "templates/pictures.hpp"
#include "templates/text_memo.hpp"

#include <vector>

namespace storefront::templates {
// Smarty's truncate as the theme's product miniature uses it (`truncate:30:'...'`): a
// name over `length` characters is cut to length - 3 characters at a word's end (the
// last blanks and the word they start are dropped, when the cut leaves any), then "...".
std::string TruncatedName(std::string_view name, std::size_t length) {
  // Characters are UTF-8 code points; blanks are ASCII, as PCRE's \s without UCP.
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= length) return std::string(name);
  const std::size_t keep = length - 3;
  const auto prefix = [&](std::size_t chars) {
    return name.substr(0, chars < starts.size() ? starts[chars] : name.size());
  };
  std::string_view cut = prefix(keep + 1);
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // /\s+?(\S+)?$/: the last run of blanks and what follows it.
  std::size_t end = cut.size();
  while (end > 0 && !blank(cut[end - 1])) --end;
  if (end > 0) {
    while (end > 0 && blank(cut[end - 1])) --end;
    cut = cut.substr(0, end);
  }
  std::size_t chars = 0, bytes = 0;
  while (bytes < cut.size() && chars < keep) {
    ++bytes;
    while (bytes < cut.size() && (static_cast<unsigned char>(cut[bytes]) & 0xC0) == 0x80) ++bytes;
    ++chars;
  }
  return std::string(cut.substr(0, bytes)) + "...";
}

namespace {

void writeHeader(html::Writer& w, const viewmodel::CategoryPageData& data) {
  const auto& c = data.Category;
  w.Open("header",
         "min-w-0 rounded-3xl border border-slate-700/60 bg-slate-900/60 p-6 shadow-2xl "
         "shadow-black/30 ring-1 ring-white/5 backdrop-blur sm:p-10");
  w.Element("h1", "font-serif text-4xl leading-tight text-slate-50 sm:text-5xl", c.Name);
  WriteRichText(w, c.Description, "prose prose-invert mt-6 max-w-none text-slate-300");
  w.Close("header");
}

void writeCard(html::Writer& w, const prestashop::catalog::CategoryProductCard& card,
               const viewmodel::Offer& offer, const viewmodel::Picture* cover, bool eager,
               const Translator& t) {
  // The card is one link: its "View product" link's box is stretched over the whole
  // card; the cart button sits above it.
  w.Open("article", "group product-card relative");
  WriteFlags(w, offer, t);
  if (cover) {
    WritePicture(w, *cover, eager,
                 "mb-5 aspect-square h-auto w-full rounded-2xl bg-slate-800 object-cover");
  }
  w.Element("h3", "font-serif text-xl leading-snug text-slate-50", TruncatedName(card.Name));
  // The short description is stored as HTML; a card shows its text, clamped.
  w.Element("p", "mt-3 line-clamp-3 flex-1 text-sm leading-6 text-slate-400",
            PlainTextOf(card.Description, 400));
  w.Open("div",
         "mt-6 flex flex-wrap items-center justify-between gap-4 border-t border-slate-800 pt-5");
  WriteCardPrice(w, offer, t);
  WriteCardStock(w, offer, t);
  w.OpenStart("a");
  w.Attr("class", "product-card-link after:absolute after:inset-0 after:rounded-2xl");
  w.AttrURL("href", card.URL);
  w.OpenEnd();
  w.Text(t("View product"));
  // Every card has the same link text: the product's name tells them apart.
  w.Static("<span class=\"sr-only\">: </span>");
  w.Element("span", "sr-only", card.Name);
  w.Close("a");
  WriteCardCartButton(w, offer, t);
  w.Close("div");
  w.Close("article");
}

web::Task<Result<void>> writeBody(html::Writer& w, const viewmodel::CategoryPageData& data,
                                  const Translator& t) {
  w.Open("div", "bg-slate-glow text-slate-100");
  w.Open("div", "mx-auto max-w-7xl px-5 py-8 sm:px-8 lg:py-12");
  // As the theme's listing: the category's name and description on its first page only.
  if (data.Paging.Page <= 1) writeHeader(w, data);
  WriteSubcategories(w, data.Subcategories, t);
  if (auto r = co_await w.Drain(); !r) co_return r;
  w.Open("section", "mt-10");
  w.Element("h2", "sr-only", t("Products"));
  // A page without cards (an empty category, a page past the last) says so instead of
  // its count, orders and pages, as the shop's.
  const bool empty = data.Category.Products.empty();
  if (empty) {
    w.Element("p", "text-slate-400", t("There are no products in this category yet."));
  } else {
    WriteListingTop(w, data.Paging, t);
  }
  w.Open("div", "grid grid-cols-1 gap-6 md:grid-cols-2 xl:grid-cols-3");
  const viewmodel::Offer none;
  // The first row is above the fold on every width; the others load when near.
  constexpr std::size_t kEagerCards = 3;
  for (std::size_t i = 0; i < data.Category.Products.size(); ++i) {
    const auto& card = data.Category.Products[i];
    const viewmodel::Picture* cover = i < data.Covers.size() ? &data.Covers[i] : nullptr;
    writeCard(w, card, i < data.Offers.size() ? data.Offers[i] : none, cover, i < kEagerCards, t);
    if (!w.HasFullPiece()) continue;
    if (auto r = co_await w.Drain(); !r) co_return r;
  }
  w.Close("div");
  if (!empty) WritePagination(w, data.Paging, t);
  w.Close("section");
  w.Close("div");
  w.Close("div");
  co_return Result<void>{};
}

}  // namespace

html::Component CategoryPage(const viewmodel::CategoryPageData& data, Translator t,
                             std::string_view cssPath, std::string_view jsPath) {
  return [&data, t, cssPath, jsPath](html::Writer& w) -> web::Task<Result<void>> {
    // writeBody takes t by reference, and that t is the copy held in this closure. Layout keeps
    // the closure for the whole render, so the reference stays valid across the awaits.
    const html::Component body = [&data, t](html::Writer& bw) { return writeBody(bw, data, t); };
    const html::Component page = Layout(data.Layout, t, data.Category.Name, cssPath, jsPath, body);
    // page must stay alive until its coroutine ends, because a coroutine lambda reads its captures
    // through the closure object. Handing back its task without awaiting it here would leave those
    // captures dangling.
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
