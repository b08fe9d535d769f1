#include "http/handlers/pages.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"
#include "http/handlers/request_values.hpp"
#include "http/middleware/session_storage.hpp"

namespace storefront::http::handlers {

namespace catalog = prestashop::catalog;
namespace customer = prestashop::customer;
namespace cart = prestashop::cart;
namespace routes = prestashop::routes;
using prestashop::cookie::SessionContext;

std::int64_t int64Default(const std::optional<std::int64_t>& value, std::int64_t fallback) {
  return value && *value != 0 ? *value : fallback;
}

std::string requestLanguagePrefix(const web::Request* req) {
  if (!req) return {};
  std::string_view p = req->path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return {};
  const std::string_view seg = TrimSpace(p.substr(0, p.find('/')));
  if (seg.size() < 2 || seg.size() > 5) return {};
  return "/" + std::string(seg);
}

std::string productCategoryURL(const web::Request* req, const routes::CategoryRoute* route,
                               const catalog::ProductPageData* product) {
  if (!route || !product || product->CategoryID == 0) return {};
  return route->BuildPath(routes::CategoryURLData{product->CategoryID, product->CategorySlug,
                                                  requestLanguagePrefix(req)});
}

void assignCategoryProductLinks(const web::Request* req, const routes::ProductRoute* route,
                                viewmodel::CategoryPageData* page) {
  if (!page) return;
  const std::string prefix = requestLanguagePrefix(req);
  const routes::ProductRoute fallback;
  const routes::ProductRoute& r = route ? *route : fallback;
  for (auto& card : page->Category.Products) {
    card.URL = r.BuildPath(
        routes::ProductURLData{card.ID, card.Slug, page->Category.Slug, 0, card.EAN13, prefix});
  }
}

namespace {

// The session's language (or 1) unless the path names a shop language.
web::Task<std::int64_t> PageLanguage(const catalog::Service& svc, const web::Context& c,
                                     const SessionContext& s) {
  co_return co_await svc.ResolveLanguageID(c.Ctx(), c.Req(), int64Default(s.LanguageID, 1));
}

}  // namespace

ProductHandler::ProductHandler(std::shared_ptr<const catalog::Service> products,
                               std::shared_ptr<const customer::Service> customers,
                               std::shared_ptr<const cart::Service> carts,
                               std::shared_ptr<const render::Engine> renderer,
                               prestashop::config::Config config,
                               std::shared_ptr<const routes::CategoryRoute> categories)
    : products_(std::move(products)),
      customers_(std::move(customers)),
      carts_(std::move(carts)),
      renderer_(std::move(renderer)),
      config_(std::move(config)),
      categories_(std::move(categories)) {}

web::Task<Result<void>> ProductHandler::Show(web::Context& c) const {
  const auto session = middleware::GetSession(c);
  if (!products_ || !renderer_)
    co_return Fail(HTTPError(500, "product handler is not initialized"));
  const std::int64_t lang = co_await PageLanguage(*products_, c, *session);
  const std::int64_t shop = int64Default(session->ShopID, 1);

  // A named request: g++ 12 mishandles a braced temporary passed by value to a coroutine.
  const catalog::ProductPageRequest pageReq{productID(c), productSlug(c), lang, shop};
  auto product = co_await products_->GetProductPage(c.Ctx(), pageReq);
  if (!product) {
    if (Is(product.error(), catalog::ErrNotFound())) {
      co_return Fail(HTTPError(404, "product not found"));
    }
    co_return Fail(product.error());
  }

  viewmodel::ProductPageData view;
  if (session->CustomerID && customers_) {
    auto profile = co_await customers_->GetByID(c.Ctx(), *session->CustomerID);
    if (profile) {
      view.Customer = std::move(*profile);
    } else if (!Is(profile.error(), catalog::ErrNotFound())) {
      co_return Fail(profile.error());
    }
  }
  if (session->CartID && carts_) {
    auto summary = co_await carts_->SummaryByID(c.Ctx(), *session->CartID);
    if (!summary) co_return Fail(summary.error());
    view.CartSummary = *summary;
  }
  view.CategoryURL = productCategoryURL(&c.Req(), categories_.get(), &*product);
  view.Product = std::move(*product);
  view.Session = *session;
  view.ShopBaseURL = config_.PrestaShopBaseURL;
  co_return co_await renderer_->Product(c, view);
}

CategoryHandler::CategoryHandler(std::shared_ptr<const catalog::Service> catalog,
                                 std::shared_ptr<const customer::Service> customers,
                                 std::shared_ptr<const cart::Service> carts,
                                 std::shared_ptr<const render::Engine> renderer,
                                 prestashop::config::Config config,
                                 std::shared_ptr<const routes::ProductRoute> products)
    : catalog_(std::move(catalog)),
      customers_(std::move(customers)),
      carts_(std::move(carts)),
      renderer_(std::move(renderer)),
      config_(std::move(config)),
      products_(std::move(products)) {}

web::Task<Result<void>> CategoryHandler::Show(web::Context& c) const {
  const auto session = middleware::GetSession(c);
  if (!catalog_ || !renderer_)
    co_return Fail(HTTPError(500, "category handler is not initialized"));
  const std::int64_t lang = co_await PageLanguage(*catalog_, c, *session);
  const std::int64_t shop = int64Default(session->ShopID, 1);

  const catalog::CategoryPageRequest pageReq{categoryID(c), categorySlug(c), lang, shop};
  auto category = co_await catalog_->GetCategoryPage(c.Ctx(), pageReq);
  if (!category) {
    if (Is(category.error(), catalog::ErrNotFound())) {
      co_return Fail(HTTPError(404, "category not found"));
    }
    co_return Fail(HTTPError(500, "category query failed: " + category.error().Message()));
  }

  viewmodel::CategoryPageData view;
  if (session->CustomerID && customers_) {
    auto profile = co_await customers_->GetByID(c.Ctx(), *session->CustomerID);
    if (profile) {
      view.Customer = std::move(*profile);
    } else if (!Is(profile.error(), catalog::ErrNotFound())) {
      co_return Fail(HTTPError(500, "customer query failed: " + profile.error().Message()));
    }
  }
  if (session->CartID && carts_) {
    auto summary = co_await carts_->SummaryByID(c.Ctx(), *session->CartID);
    if (!summary) co_return Fail(HTTPError(500, "cart query failed: " + summary.error().Message()));
    view.CartSummary = *summary;
  }
  view.Category = std::move(*category);
  view.Session = *session;
  view.ShopBaseURL = config_.PrestaShopBaseURL;
  assignCategoryProductLinks(&c.Req(), products_.get(), &view);
  auto rendered = co_await renderer_->Category(c, view);
  if (!rendered)
    co_return Fail(HTTPError(500, "category render failed: " + rendered.error().Message()));
  co_return Result<void>{};
}

std::shared_ptr<const ProductHandler> NewProductHandler(
    std::shared_ptr<const catalog::Service> products,
    std::shared_ptr<const customer::Service> customers, std::shared_ptr<const cart::Service> carts,
    std::shared_ptr<const render::Engine> renderer, prestashop::config::Config cfg,
    std::shared_ptr<const routes::CategoryRoute> categories) {
  return std::make_shared<const ProductHandler>(std::move(products), std::move(customers),
                                                std::move(carts), std::move(renderer),
                                                std::move(cfg), std::move(categories));
}

std::shared_ptr<const CategoryHandler> NewCategoryHandler(
    std::shared_ptr<const catalog::Service> catalog,
    std::shared_ptr<const customer::Service> customers, std::shared_ptr<const cart::Service> carts,
    std::shared_ptr<const render::Engine> renderer, prestashop::config::Config cfg,
    std::shared_ptr<const routes::ProductRoute> products) {
  return std::make_shared<const CategoryHandler>(std::move(catalog), std::move(customers),
                                                 std::move(carts), std::move(renderer),
                                                 std::move(cfg), std::move(products));
}

}  // namespace storefront::http::handlers
