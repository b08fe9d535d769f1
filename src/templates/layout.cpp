#include "templates/layout.hpp"

namespace storefront::templates {

html::Component Layout(std::string_view title, std::string_view cssPath, std::string_view jsPath,
                       html::Component children) {
  return [title, cssPath, jsPath,
          children = std::move(children)](html::Writer& w) -> web::Task<Result<void>> {
    if (auto r = w.CheckContext(); !r) co_return r;
    w.Static(
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    w.Element("title", title);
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
    w.Open("body", "bg-stone-950 text-stone-100 antialiased");
    if (auto r = co_await w.Drain(); !r) co_return r;
    if (auto r = co_await children(w); !r) co_return r;
    w.Static("</body></html>");
    co_return Result<void>{};
  };
}

}  // namespace storefront::templates
