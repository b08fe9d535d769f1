#include "http/dispatch/dispatcher.hpp"

#include <memory>

#include "http/handlers/request_values.hpp"

namespace storefront::http::dispatch {

web::Handler PageDispatcher(PageDispatcherDeps deps, const log::Logger& logger) {
  auto d = std::make_shared<const PageDispatcherDeps>(std::move(deps));
  return [d, &logger](web::Context& c) -> web::Task<Result<void>> {
    const std::string& path = c.Req().path;
    const std::string& method = c.Req().method;
    std::optional<RouteMatch> product = d->productRoute(path);
    std::optional<RouteMatch> category = d->categoryRoute(path);
    const RouteMatch none;
    const RouteMatch& p = product ? *product : none;
    const RouteMatch& k = category ? *category : none;
    logger.Info("route dispatch probe", {{"method", method},
                                         {"path", path},
                                         {"product_match", product.has_value()},
                                         {"product_id", p.ID},
                                         {"product_slug", p.Slug},
                                         {"category_match", category.has_value()},
                                         {"category_id", k.ID},
                                         {"category_slug", k.Slug}});
    if (product) {
      logger.Info("route dispatch", {{"owner", "native"},
                                     {"method", method},
                                     {"path", path},
                                     {"id", p.ID},
                                     {"slug", p.Slug}});
      handlers::SetProductID(c, p.ID);
      handlers::SetProductSlug(c, std::move(product->Slug));
      co_return co_await d->productHandler(c);
    }
    if (category) {
      logger.Info("route dispatch", {{"owner", "native-category"},
                                     {"method", method},
                                     {"path", path},
                                     {"slug", k.Slug},
                                     {"id", k.ID}});
      handlers::SetCategoryID(c, k.ID);
      handlers::SetCategorySlug(c, std::move(category->Slug));
      co_return co_await d->categoryHandler(c);
    }
    logger.Info("route dispatch", {{"owner", "prestashop"}, {"method", method}, {"path", path}});
    co_return co_await d->proxyHandler(c);
  };
}

web::Handler PassThrough(web::Handler proxyHandler, const log::Logger& logger) {
  return [proxy = std::move(proxyHandler), &logger](web::Context& c) -> web::Task<Result<void>> {
    logger.Info("route dispatch",
                {{"owner", "prestashop"}, {"method", c.Req().method}, {"path", c.Req().path}});
    co_return co_await proxy(c);
  };
}

}  // namespace storefront::http::dispatch
