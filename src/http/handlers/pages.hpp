// The product and category pages: request values and session in, a streamed page out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "prestashop/cart/cart.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/routes/route.hpp"
#include "render/engine.hpp"
#include "viewmodel/pages.hpp"
#include "web/context.hpp"

namespace storefront::http::handlers {

class ProductHandler {
 public:
  ProductHandler(std::shared_ptr<const prestashop::catalog::Service> products,
                 std::shared_ptr<const prestashop::customer::Service> customers,
                 std::shared_ptr<const prestashop::cart::Service> carts,
                 std::shared_ptr<const render::Engine> renderer, prestashop::config::Config config,
                 std::shared_ptr<const prestashop::routes::CategoryRoute> categories);
  web::Task<Result<void>> Show(web::Context& c) const;

 private:
  std::shared_ptr<const prestashop::catalog::Service> products_;
  std::shared_ptr<const prestashop::customer::Service> customers_;
  std::shared_ptr<const prestashop::cart::Service> carts_;
  std::shared_ptr<const render::Engine> renderer_;
  prestashop::config::Config config_;
  std::shared_ptr<const prestashop::routes::CategoryRoute> categories_;
};

class CategoryHandler {
 public:
  CategoryHandler(std::shared_ptr<const prestashop::catalog::Service> catalog,
                  std::shared_ptr<const prestashop::customer::Service> customers,
                  std::shared_ptr<const prestashop::cart::Service> carts,
                  std::shared_ptr<const render::Engine> renderer, prestashop::config::Config config,
                  std::shared_ptr<const prestashop::routes::ProductRoute> products);
  web::Task<Result<void>> Show(web::Context& c) const;

 private:
  std::shared_ptr<const prestashop::catalog::Service> catalog_;
  std::shared_ptr<const prestashop::customer::Service> customers_;
  std::shared_ptr<const prestashop::cart::Service> carts_;
  std::shared_ptr<const render::Engine> renderer_;
  prestashop::config::Config config_;
  std::shared_ptr<const prestashop::routes::ProductRoute> products_;
};

std::shared_ptr<const ProductHandler> NewProductHandler(
    std::shared_ptr<const prestashop::catalog::Service> products,
    std::shared_ptr<const prestashop::customer::Service> customers,
    std::shared_ptr<const prestashop::cart::Service> carts,
    std::shared_ptr<const render::Engine> renderer, prestashop::config::Config cfg,
    std::shared_ptr<const prestashop::routes::CategoryRoute> categories);

std::shared_ptr<const CategoryHandler> NewCategoryHandler(
    std::shared_ptr<const prestashop::catalog::Service> catalog,
    std::shared_ptr<const prestashop::customer::Service> customers,
    std::shared_ptr<const prestashop::cart::Service> carts,
    std::shared_ptr<const render::Engine> renderer, prestashop::config::Config cfg,
    std::shared_ptr<const prestashop::routes::ProductRoute> products);

// The value, or fallback when it is absent or 0.
std::int64_t int64Default(const std::optional<std::int64_t>& value, std::int64_t fallback);
// "/" + the path's first segment when it has 2 to 5 bytes, in its own case; else "".
std::string requestLanguagePrefix(const web::Request* req);
// The link to the product's default category; "" without one.
std::string productCategoryURL(const web::Request* req,
                               const prestashop::routes::CategoryRoute* route,
                               const prestashop::catalog::ProductPageData* product);
// Sets the URL of every card, built by the product rule with the category's slug.
void assignCategoryProductLinks(const web::Request* req,
                                const prestashop::routes::ProductRoute* route,
                                viewmodel::CategoryPageData* page);

}  // namespace storefront::http::handlers
