/*
 * Builds the error page from a status code, which picks a title and a message; the title serves
 * both as the heading and as the name given to Layout. The texts are chosen when the component
 * runs, not when it is made. The body awaits nothing, so it is written in one go.
 */
#include "templates/error_page.hpp"

#include "templates/layout.hpp"

namespace storefront::templates {
namespace {

// Views only: the strings that the translator hands back have to outlive the render.
struct Texts {
  std::string_view title, body;
};

Texts textsFor(int status, const Translator& t) {
  if (status == 404) {
    return {t("Page not found"),
            t("The page you are looking for is not here. It may have moved, or the address may "
              "be mistyped.")};
  }
  return {t("Something went wrong"),
          t("We could not show this page. Please try again in a moment.")};
}

}  // namespace

// data is captured by reference and the two paths as views, so the caller keeps them alive until
// the page is written; t is copied.
html::Component ErrorPage(const viewmodel::ErrorPageData& data, Translator t,
                          std::string_view cssPath, std::string_view jsPath) {
  return [&data, t, cssPath, jsPath](html::Writer& w) -> web::Task<Result<void>> {
    const Texts texts = textsFor(data.Status, t);
    const html::Component body = [&data, t, texts](html::Writer& bw) -> web::Task<Result<void>> {
      bw.Open("div", "bg-stone-glow");
      bw.Open("section", "mx-auto max-w-3xl px-5 py-16 text-center sm:px-8 lg:py-24");
      bw.Open("p", "eyebrow text-amber-400 tabular-nums");
      bw.Int(data.Status);
      bw.Close("p");
      bw.Element("h1", "mt-4 font-serif text-4xl leading-tight text-stone-50 sm:text-5xl",
                 texts.title);
      bw.Element("p", "mx-auto mt-5 max-w-xl text-lg leading-relaxed text-stone-300", texts.body);
      // The id ties the form's label to its input, so it has to differ from every other id on the
      // page.
      writeSearchForm(bw, data.Layout, t, "error-search", t("Search the shop"),
                      "mx-auto mt-10 flex max-w-md gap-2");
      bw.OpenStart("a");
      bw.Attr("class",
              "mt-8 inline-block rounded-full border border-stone-700 px-6 py-2.5 text-sm "
              "font-medium text-stone-100 hover:border-amber-400/70 hover:text-amber-200");
      bw.AttrURL("href", data.Layout.Shop.HomeURL);
      bw.OpenEnd();
      bw.Text(t("Back to home"));
      bw.Close("a");
      bw.Close("section");
      bw.Close("div");
      co_return Result<void>{};
    };
    const html::Component page = Layout(data.Layout, t, texts.title, cssPath, jsPath, body);
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
