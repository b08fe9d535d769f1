// The page renderer: starts the HTML response and streams a product or category
// page into it. Built once per page handler at start-up, then shared read-only.
#pragma once

#include <string>

#include "assets/manifest.hpp"
#include "core/error.hpp"
#include "viewmodel/pages.hpp"
#include "web/context.hpp"

namespace storefront::render {

class Engine {
 public:
  explicit Engine(assets::Manifest manifest);

  // Starts the response (status 200, headers flushed), then streams the page in
  // 4096-byte pieces. Returns the first failure: a cancelled request or a failed
  // write; what was sent by then stays sent.
  web::Task<Result<void>> Product(web::Context& c, const viewmodel::ProductPageData& data) const;
  web::Task<Result<void>> Category(web::Context& c, const viewmodel::CategoryPageData& data) const;

  const assets::Manifest& Assets() const { return assets_; }

 private:
  assets::Manifest assets_;
  // The manifest's paths for "app.css" and "app.js"; it never changes.
  std::string cssPath_;
  std::string jsPath_;
};

Engine New(assets::Manifest manifest);

// Starts an HTML response on w: "Content-Type" "text/html; charset=utf-8" unless one
// is set already, status 200, and a flush so the head leaves before the page is
// built. Without a writer it does nothing.
web::Task<Result<void>> startHTMLStream(web::Context* w);

}  // namespace storefront::render
