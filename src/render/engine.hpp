// The page renderer: starts the HTML response and streams a product, category or
// error page into it, its labels in the page's language. Built once at start-up,
// then shared read-only.
#pragma once

#include <string>

#include "assets/manifest.hpp"
#include "core/error.hpp"
#include "html/component.hpp"
#include "templates/messages.hpp"
#include "viewmodel/pages.hpp"
#include "web/context.hpp"

namespace storefront::render {

class Engine {
 public:
  // Without catalogues every label is English. A frame whose Theme is enabled gets the shop's classic theme's markup, else our own.
  explicit Engine(assets::Manifest manifest, templates::Messages messages = {});

  // Starts the response (status 200, headers flushed), then streams the page in
  // 4096-byte pieces. Returns the first failure: a cancelled request or a failed
  // write; what was sent by then stays sent.
  web::Task<Result<void>> Product(web::Context& c, const viewmodel::ProductPageData& data) const;
  web::Task<Result<void>> Category(web::Context& c, const viewmodel::CategoryPageData& data) const;
  // The whole page as HTML, made in memory: to be sent in one piece, and kept.
  web::Task<Result<std::string>> RenderProduct(const viewmodel::ProductPageData& data,
                                               const RequestContext& ctx) const;
  web::Task<Result<std::string>> RenderCategory(const viewmodel::CategoryPageData& data,
                                                const RequestContext& ctx) const;
  // The same with data.Status as the response status.
  web::Task<Result<void>> ErrorPage(web::Context& c, const viewmodel::ErrorPageData& data) const;

  const assets::Manifest& Assets() const { return assets_; }

 private:
  templates::Translator translator(const viewmodel::Frame& frame) const;
  html::Component productPage(const viewmodel::ProductPageData& data) const;
  html::Component categoryPage(const viewmodel::CategoryPageData& data) const;

  assets::Manifest assets_;
  templates::Messages messages_;
  // The manifest's paths for "app.css" and "app.js"; it never changes.
  std::string cssPath_;
  std::string jsPath_;
};

Engine New(assets::Manifest manifest, templates::Messages messages = {});

// Starts an HTML response on w: "Content-Type" "text/html; charset=utf-8" and
// "Cache-Control" "private" unless set already, the body compressed by the request's
// Accept-Encoding, the status, and a flush so the head leaves before the page is
// built. Without a writer it does nothing.
web::Task<Result<void>> startHTMLStream(web::Context* w, int status = 200);

}  // namespace storefront::render
