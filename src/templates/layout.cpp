#include "templates/layout.hpp"

#include "templates/navigation.hpp"
#include "templates/seo.hpp"

namespace storefront::templates {
namespace {

using viewmodel::Frame;

// <html lang>: the language's locale ("en-US"), as the classic theme writes it.
std::string_view languageTag(const viewmodel::PageLanguage& l) {
  if (!l.Tag.empty()) return l.Tag;
  return l.ISOCode.empty() ? std::string_view("en") : std::string_view(l.ISOCode);
}

void writeHead(html::Writer& w, const Frame& f, const Translator& t, std::string_view title,
               std::string_view cssPath, std::string_view jsPath) {
  w.Static("<!doctype html>");
  w.OpenStart("html");
  w.AttrText("lang", languageTag(f.Language));
  if (f.Language.RTL) w.Attr("dir", "rtl");
  w.OpenEnd();
  w.Static(
      "<head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  // The shop's meta title when it has one, else the page's name.
  const std::string_view shownTitle = f.SEO.Title.empty() ? title : std::string_view(f.SEO.Title);
  w.Element("title", shownTitle);
  WriteSEOHead(w, f, shownTitle, t("Home"));
  if (!f.Shop.FaviconURL.empty()) {
    w.OpenStart("link");
    w.Attr("rel", "icon");
    w.Attr("type", "image/vnd.microsoft.icon");
    w.AttrURL("href", f.Shop.FaviconURL);
    w.OpenEnd();
    w.OpenStart("link");
    w.Attr("rel", "shortcut icon");
    w.Attr("type", "image/x-icon");
    w.AttrURL("href", f.Shop.FaviconURL);
    w.OpenEnd();
  }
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

}  // namespace

// id is written twice, as the label's target and as the input's own id, so two forms on one page
// need two different ids. label names the whole form for screen readers, while the field's hidden
// label and placeholder share one fixed message.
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
  // The form is sent with GET, so a search for mug requests the search address with s=mug as its
  // query. The browser replaces a query that the address already has.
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
    writeHead(w, frame, t, title, cssPath, jsPath);
    w.Open("body", "bg-stone-950 text-stone-100 antialiased");
    w.OpenStart("a");
    w.Attr("class",
           "sr-only focus:not-sr-only focus:absolute focus:start-4 focus:top-4 focus:z-10 "
           "focus:rounded-full focus:bg-amber-400 focus:px-4 focus:py-2 focus:text-stone-950");
    w.Attr("href", "#content");
    w.OpenEnd();
    w.Text(t("Skip to content"));
    w.Close("a");
    WriteSiteHeader(w, frame, t);
    WriteBreadcrumb(w, frame, t);
    if (auto r = co_await w.Drain(); !r) co_return r;
    w.Static("<main id=\"content\" class=\"min-w-0\">");
    if (auto r = co_await children(w); !r) co_return r;
    w.Static("</main>");
    WriteSiteFooter(w, frame, t);
    w.Static("</body></html>");
    co_return Result<void>{};
  };
}

}  // namespace storefront::templates
