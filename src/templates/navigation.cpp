#include "templates/navigation.hpp"

#include <string>

#include "templates/layout.hpp"

namespace storefront::templates {
namespace {

using viewmodel::Frame;

// Writes a link that holds text and nothing else. Links that need a further attribute, such as
// aria-current, or nested markup are written out in full by their callers.
void writeLink(html::Writer& w, html::Literal classes, std::string_view url,
               std::string_view text) {
  w.OpenStart("a");
  w.Attr("class", classes);
  w.AttrURL("href", url);
  w.OpenEnd();
  w.Text(text);
  w.Close("a");
}

// The shop's logo, or its name; a shop without either still gets a named home link.
void writeBrand(html::Writer& w, const Frame& f, const Translator& t) {
  // Borrows the text from the frame or from the translator without copying it. The fallback
  // matters in both branches below: it becomes the image's alt text or the visible name, so the
  // link is never left without a label.
  const std::string_view name = f.Shop.Name.empty() ? t("Home") : std::string_view(f.Shop.Name);
  w.OpenStart("a");
  w.Attr("class",
         "inline-flex min-w-0 items-center gap-3 font-serif text-2xl tracking-wide text-stone-50 "
         "transition hover:text-amber-200");
  w.AttrURL("href", f.Shop.HomeURL);
  w.OpenEnd();
  if (!f.Shop.LogoURL.empty()) {
    // The logo stands for the name, so it carries it as its text.
    w.OpenStart("img");
    w.Attr("class", "h-10 w-auto max-w-48 object-contain");
    w.AttrURL("src", f.Shop.LogoURL);
    w.AttrText("alt", name);
    w.OpenEnd();
  } else {
    w.Element("span", "break-words", name);
  }
  w.Close("a");
}

// Sign-in link for a guest, the first name (or "My account") and "Sign out" for a customer,
// then the cart.
void writeAccountAndCart(html::Writer& w, const Frame& f, const Translator& t) {
  const auto& v = f.Visitor;
  w.Open("ul", "flex flex-wrap items-center gap-x-5 gap-y-2 text-sm");
  w.Open("li");
  if (v.FirstName && !v.FirstName->empty()) {
    writeLink(w, "font-medium text-stone-200 hover:text-amber-200", f.Links.Account, *v.FirstName);
  } else if (v.SignedIn) {
    writeLink(w, "font-medium text-stone-200 hover:text-amber-200", f.Links.Account,
              t("My account"));
  } else {
    writeLink(w, "font-medium text-stone-200 hover:text-amber-200", f.Links.Login, t("Sign in"));
  }
  w.Close("li");
  if (v.SignedIn && !f.Links.Logout.empty()) {
    w.Open("li");
    w.OpenStart("a");
    w.Attr("class", "text-stone-300 hover:text-amber-200");
    w.AttrURL("href", f.Links.Logout);
    w.Attr("rel", "nofollow");
    w.OpenEnd();
    w.Text(t("Sign out"));
    w.Close("a");
    w.Close("li");
  }
  w.Open("li");
  w.OpenStart("a");
  w.Attr("class",
         "inline-flex items-center gap-2 rounded-full border border-stone-700 px-4 py-1.5 "
         "font-medium text-stone-100 hover:border-amber-400/70 hover:text-amber-200");
  w.AttrURL("href", f.Links.Cart);
  w.OpenEnd();
  w.Text(t("Cart"));
  if (v.CartItems) {
    w.Open("span",
           "min-w-6 rounded-full bg-amber-400 px-2 text-center text-xs font-semibold "
           "tabular-nums leading-5 text-stone-950");
    w.Int(*v.CartItems);
    w.Close("span");
  }
  w.Close("a");
  w.Close("li");
  w.Close("ul");
}

// A switcher with fewer than two choices has nothing to switch.
void writeSwitcher(html::Writer& w, const std::vector<viewmodel::SwitcherOption>& options,
                   std::string_view label) {
  if (options.size() < 2) return;
  w.OpenStart("nav");
  w.Attr("class", "text-sm");
  w.AttrText("aria-label", label);
  w.OpenEnd();
  w.Open("ul", "flex flex-wrap gap-x-3 gap-y-1");
  for (const auto& o : options) {
    w.Open("li");
    w.OpenStart("a");
    w.Attr("class", "text-stone-400 hover:text-amber-200 aria-[current=true]:text-amber-300");
    w.AttrURL("href", o.URL);
    // This attribute does two jobs: it announces the active choice to assistive technology, and
    // the aria-[current=true] class above colours the link by it. Dropping it loses both.
    if (o.Current) w.Attr("aria-current", "true");
    w.OpenEnd();
    w.Text(o.Label);
    w.Close("a");
    w.Close("li");
  }
  w.Close("ul");
  w.Close("nav");
}

// Each entry's subcategories open below it on hover and whenever focus is inside the
// entry, so a keyboard reaches them by tabbing on, without any script.
void writeTopMenu(html::Writer& w, const Frame& f, const Translator& t) {
  if (f.TopMenu.empty()) return;
  w.OpenStart("nav");
  w.Attr("class", "border-t border-stone-800/80");
  // A fixed id, so the menu may be written just once per page.
  w.Attr("id", "top-menu");
  w.AttrText("aria-label", t("Main menu"));
  w.OpenEnd();
  w.Open("ul", "mx-auto flex max-w-7xl flex-wrap gap-x-6 gap-y-2 px-5 py-3 text-sm sm:px-8");
  for (const auto& item : f.TopMenu) {
    // The submenu depends on both classes. "group" is what its group-hover and group-focus-within
    // rules watch, and "relative" is what its absolute position is measured from.
    w.Open("li", "group relative");
    w.OpenStart("a");
    w.Attr("class",
           "inline-flex items-center gap-1 font-medium text-stone-200 hover:text-amber-200");
    w.AttrURL("href", item.URL);
    if (!item.Children.empty()) w.Attr("aria-haspopup", "true");
    w.OpenEnd();
    w.Text(item.Label);
    // The arrow is decoration and hidden from screen readers, which learn of the submenu from
    // aria-haspopup instead.
    if (!item.Children.empty())
      w.Static("<span aria-hidden=\"true\" class=\"text-stone-500\">&#9662;</span>");
    w.Close("a");
    if (!item.Children.empty()) {
      // While invisible, the links inside cannot take focus. Focusing the parent link makes the
      // list visible through group-focus-within, so the next Tab lands on the first child. The
      // list must therefore stay inside the same li as that link.
      w.Open("ul",
             "submenu invisible absolute start-0 top-full z-20 min-w-48 space-y-1 rounded-xl "
             "border border-stone-800 bg-stone-950 p-3 text-stone-300 opacity-0 shadow-xl "
             "group-hover:visible group-hover:opacity-100 group-focus-within:visible "
             "group-focus-within:opacity-100");
      for (const auto& child : item.Children) {
        w.Open("li");
        writeLink(w, "block rounded px-2 py-1 hover:text-amber-200 focus:text-amber-200", child.URL,
                  child.Label);
        w.Close("li");
      }
      w.Close("ul");
    }
    w.Close("li");
  }
  w.Close("ul");
  w.Close("nav");
}

}  // namespace

void WriteSiteHeader(html::Writer& w, const Frame& f, const Translator& t) {
  w.Open("header", "border-b border-stone-800/80 bg-stone-950/80");
  w.Open("div",
         "mx-auto flex max-w-7xl flex-wrap items-center justify-between gap-x-6 gap-y-4 px-5 "
         "py-4 sm:px-8");
  writeBrand(w, f, t);
  // The form sits second in the markup, and so in the tab order, at every width. On narrow screens
  // "order-last" moves it visually below the other blocks at full width; from the md breakpoint it
  // returns to its place between brand and switchers.
  writeSearchForm(w, f, t, "site-search", t("Search our catalog"),
                  "order-last flex w-full min-w-0 gap-2 md:order-none md:w-auto md:flex-1 "
                  "md:max-w-md");
  w.Open("div", "flex flex-wrap items-center gap-x-6 gap-y-2");
  // Either switcher writes nothing when it has fewer than two options, so a shop with one language
  // and one currency shows just the account and cart here.
  writeSwitcher(w, f.Languages, t("Language"));
  writeSwitcher(w, f.Currencies, t("Currency"));
  writeAccountAndCart(w, f, t);
  w.Close("div");
  w.Close("div");
  writeTopMenu(w, f, t);
  w.Close("header");
}

void WriteBreadcrumb(html::Writer& w, const Frame& f, const Translator& t) {
  if (f.Breadcrumb.empty() && !f.AtHome) return;
  w.OpenStart("nav");
  w.Attr("class", "mx-auto max-w-7xl px-5 pt-6 text-sm sm:px-8");
  w.AttrText("aria-label", t("Breadcrumb"));
  w.OpenEnd();
  w.Open("ol", "flex flex-wrap items-center gap-x-2 gap-y-1 text-stone-400");
  w.Open("li");
  if (f.AtHome) {
    // The home category's page is the trail's one entry.
    w.Static("<span class=\"text-stone-200\" aria-current=\"page\">");
    w.Text(t("Home"));
    w.Static("</span>");
  } else {
    writeLink(w, "hover:text-amber-200", f.Shop.HomeURL, t("Home"));
  }
  w.Close("li");
  for (std::size_t i = 0; i < f.Breadcrumb.size(); ++i) {
    const auto& crumb = f.Breadcrumb[i];
    const bool last = i + 1 == f.Breadcrumb.size();
    w.Open("li", "flex items-center gap-2");
    w.Static("<span aria-hidden=\"true\" class=\"text-stone-600\">/</span>");
    if (last || crumb.URL.empty()) {
      w.OpenStart("span");
      w.Attr("class", "text-stone-200");
      if (last) w.Attr("aria-current", "page");
      w.OpenEnd();
      w.Text(crumb.Label);
      w.Close("span");
    } else {
      writeLink(w, "hover:text-amber-200", crumb.URL, crumb.Label);
    }
    w.Close("li");
  }
  w.Close("ol");
  w.Close("nav");
}

void WriteSiteFooter(html::Writer& w, const Frame& f, const Translator& t) {
  w.Open("footer", "mt-16 border-t border-stone-800/80 bg-stone-950 text-sm text-stone-400");
  w.Open("div",
         "mx-auto flex max-w-7xl flex-wrap items-start justify-between gap-8 px-5 py-10 sm:px-8");
  // Only the link column depends on the shop's data. The block with the shop name and contact link
  // below is written in any case.
  if (!f.FooterLinks.empty()) {
    w.OpenStart("nav");
    w.AttrText("aria-label", t("Information"));
    w.OpenEnd();
    w.Element("h2", "eyebrow text-stone-300", t("Information"));
    w.Open("ul", "mt-3 space-y-2");
    for (const auto& l : f.FooterLinks) {
      w.Open("li");
      writeLink(w, "hover:text-amber-200", l.URL, l.Label);
      w.Close("li");
    }
    w.Close("ul");
    w.Close("nav");
  }
  w.Open("div", "space-y-2");
  w.Element("p", "font-serif text-lg text-stone-200", f.Shop.Name);
  writeLink(w, "text-stone-300 underline underline-offset-4 hover:text-amber-200", f.Links.Contact,
            t("Contact us"));
  w.Close("div");
  w.Close("div");
  w.Close("footer");
}

namespace {

// The label with each "%name%" replaced by its number.
std::string fillCounts(std::string_view label,
                       std::initializer_list<std::pair<std::string_view, std::int64_t>> values) {
  // Starting from the translated label lets a translation move its placeholders or leave one out,
  // since a missing key is skipped. Only the first occurrence of each is replaced. With 1, 12 and
  // 60, "Showing %from%-%to% of %total% item(s)" becomes "Showing 1-12 of 60 item(s)".
  std::string out(label);
  for (const auto& [name, value] : values) {
    const std::string key = "%" + std::string(name) + "%";
    if (const std::size_t at = out.find(key); at != std::string::npos)
      out.replace(at, key.size(), std::to_string(value));
  }
  return out;
}

}  // namespace

void WriteSubcategories(html::Writer& w, const std::vector<viewmodel::Subcategory>& subs,
                        const Translator& t) {
  if (subs.empty()) return;
  w.OpenStart("section");
  w.Attr("class", "mt-10");
  // A fixed id, so this section may appear once per page.
  w.Attr("id", "subcategories");
  w.OpenEnd();
  w.Element("h2", "eyebrow text-slate-300", t("Subcategories"));
  w.Open("ul", "mt-4 grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-6");
  for (const auto& s : subs) {
    w.Open("li");
    w.OpenStart("a");
    w.Attr("class",
           "flex h-full flex-col items-center gap-3 rounded-2xl border border-slate-800 "
           "bg-slate-900/60 p-4 text-center text-slate-100 hover:border-amber-400/70 "
           "hover:text-amber-200");
    w.AttrURL("href", s.URL);
    w.OpenEnd();
    if (!s.ImageURL.empty()) {
      // The name beside it says what the image shows.
      w.OpenStart("img");
      w.Attr("class", "h-24 w-24 rounded-xl bg-slate-800 object-cover");
      w.AttrURL("src", s.ImageURL);
      w.Attr("alt", "");
      // The size matches the h-24 w-24 box at the default root font size. Given as attributes, it
      // lets the browser reserve the space before the lazily loaded image arrives, so the tiles do
      // not jump.
      w.Attr("width", "96");
      w.Attr("height", "96");
      w.Attr("loading", "lazy");
      w.OpenEnd();
    }
    w.Element("span", "text-sm font-medium", s.Name);
    w.Close("a");
    w.Close("li");
  }
  w.Close("ul");
  w.Close("section");
}

void WriteListingTop(html::Writer& w, const viewmodel::Listing& l, const Translator& t) {
  w.Open("div",
         "mb-6 flex flex-wrap items-center justify-between gap-4 border-b border-slate-800 pb-4 "
         "text-sm text-slate-400");
  if (l.Total > 0) {
    w.Element("p", "listing-count",
              fillCounts(t("Showing %from%-%to% of %total% item(s)"),
                         {{"from", l.From}, {"to", l.To}, {"total", l.Total}}));
  }
  // As the shop's: the orders whenever the page has products, one of them included.
  if (!l.Sorts.empty() && l.Total > 0) {
    w.OpenStart("nav");
    w.Attr("class", "flex flex-wrap items-center gap-x-3 gap-y-1");
    w.AttrText("aria-label", t("Sort by"));
    w.OpenEnd();
    w.Element("span", "text-slate-500", t("Sort by"));
    w.Open("ul", "flex flex-wrap gap-x-3 gap-y-1");
    for (const auto& s : l.Sorts) {
      w.Open("li");
      w.OpenStart("a");
      w.Attr("class", "hover:text-amber-200 aria-[current=true]:text-amber-300");
      w.Attr("rel", "nofollow");
      w.AttrURL("href", s.URL);
      if (s.Current) w.Attr("aria-current", "true");
      w.OpenEnd();
      w.Text(t(s.Label));
      w.Close("a");
      w.Close("li");
    }
    w.Close("ul");
    w.Close("nav");
  }
  w.Close("div");
}

void WritePagination(html::Writer& w, const viewmodel::Listing& l, const Translator& t) {
  if (l.PageCount < 2) return;
  w.OpenStart("nav");
  w.Attr("class", "mt-10 flex justify-center text-sm");
  w.AttrText("aria-label", t("Pagination"));
  w.OpenEnd();
  w.Open("ul", "flex flex-wrap items-center gap-2");
  // Shared by the previous and next links and the numbered ones, so the whole row keeps one look.
  static constexpr html::Literal pill =
      "inline-flex min-w-9 items-center justify-center rounded-full border border-slate-700 "
      "px-3 py-1.5 text-slate-200 hover:border-amber-400/70 hover:text-amber-200";
  // Writes the link to a neighbouring page. An empty url means there is no such page and drops the
  // whole list item, so no dead link remains at either end of the pager.
  auto step = [&](const std::string& url, html::Literal rel, std::string_view label) {
    if (url.empty()) return;
    w.Open("li");
    w.OpenStart("a");
    w.Attr("class", pill);
    w.Attr("rel", rel);
    w.AttrURL("href", url);
    w.OpenEnd();
    w.Text(label);
    w.Close("a");
    w.Close("li");
  };
  step(l.PrevURL, "prev", t("Previous"));
  for (const auto& p : l.Pages) {
    w.Open("li");
    // Page 0 is not a real page but marks a gap in the numbers: entries 1, 0, 5, 6 are drawn as 1
    // … 5 6. The gap has no link and is hidden from screen readers.
    if (p.Page == 0) {
      w.Static("<span aria-hidden=\"true\" class=\"px-1 text-slate-500\">&hellip;</span>");
    } else {
      w.OpenStart("a");
      w.Attr("class", pill);
      w.AttrURL("href", p.URL);
      // The current page stays a link like its neighbours and is told apart by this attribute
      // alone.
      if (p.Current) w.Attr("aria-current", "page");
      w.OpenEnd();
      w.Int(p.Page);
      w.Close("a");
    }
    w.Close("li");
  }
  step(l.NextURL, "next", t("Next"));
  w.Close("ul");
  w.Close("nav");
}

}  // namespace storefront::templates
