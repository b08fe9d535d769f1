#include "render/engine.hpp"

#include "html/component.hpp"
#include "html/sink.hpp"
#include "templates/category_page.hpp"
#include "templates/classic.hpp"
#include "templates/error_page.hpp"
#include "templates/product_page.hpp"

namespace storefront::render {

// The paths are read from assets_, not from the manifest parameter, which has been moved from by
// then. This relies on assets_ being declared before cssPath_ and jsPath_ in the class, since
// members are initialised in declaration order.
Engine::Engine(assets::Manifest manifest, templates::Messages messages)
    : assets_(std::move(manifest)),
      messages_(std::move(messages)),
      cssPath_(assets_.CSSPath("app.css")),
      jsPath_(assets_.JSPath("app.js")) {}

Engine New(assets::Manifest manifest, templates::Messages messages) {
  return Engine(std::move(manifest), std::move(messages));
}

namespace {

// A page rendered into a string, for pages that are kept after they are sent.
web::Task<Result<std::string>> renderText(const html::Component& page, const RequestContext& ctx) {
  html::StringSink sink;
  // A failed render gives the error and no partial page.
  if (auto r = co_await html::Render(page, sink, ctx); !r) co_return Fail(r.error());
  co_return std::move(sink.Text());
}

}  // namespace

// The page in the look the frame asks for: the theme's when the frame carries it.
html::Component Engine::productPage(const viewmodel::ProductPageData& data) const {
  if (data.Layout.Theme.Enabled)
    return templates::ClassicProductPage(data, translator(data.Layout));
  return templates::ProductPage(data, translator(data.Layout), cssPath_, jsPath_);
}

html::Component Engine::categoryPage(const viewmodel::CategoryPageData& data) const {
  if (data.Layout.Theme.Enabled)
    return templates::ClassicCategoryPage(data, translator(data.Layout));
  return templates::CategoryPage(data, translator(data.Layout), cssPath_, jsPath_);
}

templates::Translator Engine::translator(const viewmodel::Frame& frame) const {
  return messages_.For(frame.Language.ISOCode);
}

web::Task<Result<void>> startHTMLStream(web::Context* w, int status) {
  if (w == nullptr) co_return Result<void>{};
  if (!w->ResponseHeaders().Has("Content-Type")) {
    w->ResponseHeaders().Set("Content-Type", "text/html; charset=utf-8");
  }
  // Pages show the visitor's cart and name: never kept by a shared cache.
  if (!w->ResponseHeaders().Has("Cache-Control"))
    w->ResponseHeaders().Set("Cache-Control", "private");
  // Chosen before the head goes out, as the head has to name the body's encoding.
  w->CompressBody();
  if (auto r = co_await w->WriteHeader(status); !r) co_return r;
  co_return co_await w->Flush();
}

web::Task<Result<void>> Engine::Product(web::Context& c,
                                        const viewmodel::ProductPageData& data) const {
  if (auto r = co_await startHTMLStream(&c); !r) co_return r;
  const html::Component page = productPage(data);
  html::ContextSink sink(c);
  co_return co_await html::Render(page, sink, c.Ctx());
}

web::Task<Result<void>> Engine::Category(web::Context& c,
                                         const viewmodel::CategoryPageData& data) const {
  if (auto r = co_await startHTMLStream(&c); !r) co_return r;
  const html::Component page = categoryPage(data);
  html::ContextSink sink(c);
  co_return co_await html::Render(page, sink, c.Ctx());
}

web::Task<Result<std::string>> Engine::RenderProduct(const viewmodel::ProductPageData& data,
                                                     const RequestContext& ctx) const {
  const html::Component page = productPage(data);
  co_return co_await renderText(page, ctx);
}

web::Task<Result<std::string>> Engine::RenderCategory(const viewmodel::CategoryPageData& data,
                                                      const RequestContext& ctx) const {
  const html::Component page = categoryPage(data);
  co_return co_await renderText(page, ctx);
}

web::Task<Result<void>> Engine::ErrorPage(web::Context& c,
                                          const viewmodel::ErrorPageData& data) const {
  // data.Status travels in the head, so this has to come before anything else is sent: a response
  // already begun has its status fixed.
  if (auto r = co_await startHTMLStream(&c, data.Status); !r) co_return r;
  const html::Component page =
      templates::ErrorPage(data, translator(data.Layout), cssPath_, jsPath_);
  html::ContextSink sink(c);
  co_return co_await html::Render(page, sink, c.Ctx());
}

}  // namespace storefront::render
