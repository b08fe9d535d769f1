#include "templates/layout.hpp"

#include "templates/seo.hpp"

namespace storefront::templates {
namespace {

using viewmodel::Frame;

void writeHead(html::Writer& w, const Frame& f, std::string_view title, std::string_view cssPath,
               std::string_view jsPath) {
  w.Static("<!doctype html>");
  w.OpenStart("html");
  w.AttrText("lang", f.Language.ISOCode.empty() ? std::string_view("en") : f.Language.ISOCode);
  if (f.Language.RTL) w.Attr("dir", "rtl");
  w.OpenEnd();
  w.Static(
      "<head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  // The shop's meta title when it has one, else the page's name.
  const std::string_view shownTitle = f.SEO.Title.empty() ? title : std::string_view(f.SEO.Title);
  w.Element("title", shownTitle);
  WriteSEOHead(w, f, shownTitle);
  w.OpenStart("link");
  w.Attr("rel", "stylesheet");
  w.AttrURL("href", cssPath);
  w.OpenEnd();
  w.OpenStart("script");
  w.Attr("type", "module");
  w.AttrText("src", jsPath);
  w.BoolAttr("defer");
  w.OpenEnd();
  w.Close("script");
  w.Static("</head>");
}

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

// Sign-in link for a guest, the first name (or "My account") for a customer, then the cart.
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
    if (o.Current) w.Attr("aria-current", "true");
    w.OpenEnd();
    w.Text(o.Label);
    w.Close("a");
    w.Close("li");
  }
  w.Close("ul");
  w.Close("nav");
}

void writeTopMenu(html::Writer& w, const Frame& f, const Translator& t) {
  if (f.TopMenu.empty()) return;
  w.OpenStart("nav");
  w.Attr("class", "border-t border-stone-800/80");
  w.AttrText("aria-label", t("Main menu"));
  w.OpenEnd();
  w.Open("ul", "mx-auto flex max-w-7xl flex-wrap gap-x-6 gap-y-2 px-5 py-3 text-sm sm:px-8");
  for (const auto& item : f.TopMenu) {
    w.Open("li", "group relative");
    writeLink(w, "font-medium text-stone-200 hover:text-amber-200", item.URL, item.Label);
    if (!item.Children.empty()) {
      w.Open("ul", "mt-1 space-y-1 ps-3 text-stone-400");
      for (const auto& child : item.Children) {
        w.Open("li");
        writeLink(w, "hover:text-amber-200", child.URL, child.Label);
        w.Close("li");
      }
      w.Close("ul");
    }
    w.Close("li");
  }
  w.Close("ul");
  w.Close("nav");
}

void writeHeader(html::Writer& w, const Frame& f, const Translator& t) {
  w.Open("header", "border-b border-stone-800/80 bg-stone-950/80");
  w.Open("div",
         "mx-auto flex max-w-7xl flex-wrap items-center justify-between gap-x-6 gap-y-4 px-5 "
         "py-4 sm:px-8");
  writeBrand(w, f, t);
  writeSearchForm(w, f, t, "site-search", t("Search our catalog"),
                  "order-last flex w-full min-w-0 gap-2 md:order-none md:w-auto md:flex-1 "
                  "md:max-w-md");
  w.Open("div", "flex flex-wrap items-center gap-x-6 gap-y-2");
  writeSwitcher(w, f.Languages, t("Language"));
  writeSwitcher(w, f.Currencies, t("Currency"));
  writeAccountAndCart(w, f, t);
  w.Close("div");
  w.Close("div");
  writeTopMenu(w, f, t);
  w.Close("header");
}

// Home first, then the trail; the last entry is the page itself.
void writeBreadcrumb(html::Writer& w, const Frame& f, const Translator& t) {
  if (f.Breadcrumb.empty()) return;
  w.OpenStart("nav");
  w.Attr("class", "mx-auto max-w-7xl px-5 pt-6 text-sm sm:px-8");
  w.AttrText("aria-label", t("Breadcrumb"));
  w.OpenEnd();
  w.Open("ol", "flex flex-wrap items-center gap-x-2 gap-y-1 text-stone-400");
  w.Open("li");
  writeLink(w, "hover:text-amber-200", f.Shop.HomeURL, t("Home"));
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

void writeFooter(html::Writer& w, const Frame& f, const Translator& t) {
  w.Open("footer", "mt-16 border-t border-stone-800/80 bg-stone-950 text-sm text-stone-400");
  w.Open("div",
         "mx-auto flex max-w-7xl flex-wrap items-start justify-between gap-8 px-5 py-10 sm:px-8");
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

}  // namespace

void writeSearchForm(html::Writer& w, const Frame& frame, const Translator& t, html::Literal id,
                     std::string_view label, html::Literal classes) {
  w.OpenStart("form");
  w.Attr("class", classes);
  w.Attr("role", "search");
  w.AttrText("aria-label", label);
  w.Attr("method", "get");
  w.AttrURL("action", frame.Links.Search);
  w.OpenEnd();
  w.OpenStart("label");
  w.Attr("class", "sr-only");
  w.Attr("for", id);
  w.OpenEnd();
  w.Text(t("Search our catalog"));
  w.Close("label");
  w.OpenStart("input");
  w.Attr("id", id);
  w.Attr("class",
         "min-w-0 flex-1 rounded-full border border-stone-700 bg-stone-900 px-4 py-2 text-sm "
         "text-stone-100 placeholder:text-stone-400 focus:border-amber-400 focus:outline-none");
  w.Attr("type", "search");
  w.Attr("name", "s");
  w.AttrText("placeholder", t("Search our catalog"));
  w.OpenEnd();
  w.OpenStart("button");
  w.Attr("type", "submit");
  w.Attr("class",
         "shrink-0 cursor-pointer rounded-full bg-amber-400 px-4 py-2 text-sm font-semibold "
         "text-stone-950 hover:bg-amber-300 focus-visible:outline-2 focus-visible:outline-offset-2 "
         "focus-visible:outline-amber-300");
  w.OpenEnd();
  w.Text(t("Search"));
  w.Close("button");
  w.Close("form");
}

html::Component Layout(const viewmodel::Frame& frame, Translator t, std::string_view title,
                       std::string_view cssPath, std::string_view jsPath,
                       html::Component children) {
  return [&frame, t, title, cssPath, jsPath,
          children = std::move(children)](html::Writer& w) -> web::Task<Result<void>> {
    if (auto r = w.CheckContext(); !r) co_return r;
    writeHead(w, frame, title, cssPath, jsPath);
    w.Open("body", "bg-stone-950 text-stone-100 antialiased");
    w.OpenStart("a");
    w.Attr("class",
           "sr-only focus:not-sr-only focus:absolute focus:start-4 focus:top-4 focus:z-10 "
           "focus:rounded-full focus:bg-amber-400 focus:px-4 focus:py-2 focus:text-stone-950");
    w.Attr("href", "#content");
    w.OpenEnd();
    w.Text(t("Skip to content"));
    w.Close("a");
    writeHeader(w, frame, t);
    writeBreadcrumb(w, frame, t);
    if (auto r = co_await w.Drain(); !r) co_return r;
    w.Static("<main id=\"content\" class=\"min-w-0\">");
    if (auto r = co_await children(w); !r) co_return r;
    w.Static("</main>");
    writeFooter(w, frame, t);
    w.Static("</body></html>");
    co_return Result<void>{};
  };
}

}  // namespace storefront::templates
