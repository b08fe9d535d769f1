// The product and category pages: one pipeline for both. The visit (settled once by
// the visit stage) in; the page's rows read, the visitor's customer and cart read, the
// links built, and the page streamed out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/handlers/offers.hpp"
#include "http/handlers/page_memo.hpp"
#include "prestashop/cart/cart.hpp"
#include "prestashop/catalog/cached.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/images/images.hpp"
#include "prestashop/model/shop.hpp"
#include "prestashop/navigation/navigation.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/session/visit.hpp"
#include "prestashop/shop_state/shop_state.hpp"
#include "prestashop/theme/theme.hpp"
#include "render/engine.hpp"
#include "viewmodel/pages.hpp"
#include "web/context.hpp"

namespace storefront::http::handlers {

// What the pages read and build with; every member is required.
struct PageDeps {
  std::shared_ptr<const prestashop::catalog::Service> catalog;
  std::shared_ptr<const prestashop::customer::Service> customers;
  std::shared_ptr<const prestashop::cart::Service> carts;
  std::shared_ptr<const render::Engine> renderer;
  prestashop::config::Config config;
  std::shared_ptr<const prestashop::routes::ProductRoute> productRoute;
  std::shared_ptr<const prestashop::routes::CategoryRoute> categoryRoute;
  // Everything shop-wide (name, logo, languages, URL settings, menu, footer, currencies,
  // image types), per shop; a visit settled by the visit stage holds its generation,
  // which the page reads throughout.
  std::shared_ptr<const prestashop::shop_state::Store> state;
  // Prices, stock and cart forms; null shows no price and no cart form.
  std::shared_ptr<const Offers> offers = nullptr;
  // Optional: when set, the page reads go through it (rows kept for CATALOG_MAX_AGE).
  std::shared_ptr<const prestashop::catalog::CachedService> cachedCatalog = nullptr;
  // Rendered pages kept for visitors who would get the same bytes (a memo whose bound is
  // zero keeps none); also the time pages are stamped with. Null: one that keeps none.
  std::shared_ptr<const PageMemo> memo = nullptr;
  // The shop, for the listing requests it answers itself (filters, orders and parameters
  // we do not serve); without it those fail.
  web::Handler shopAnswers = nullptr;
};

struct ContentContext;

class Pages {
 public:
  explicit Pages(PageDeps deps);

  // The product the visit's page names: 404 "product not found" when there is none.
  web::Task<Result<void>> Product(web::Context& c, const prestashop::session::Visit& visit) const;
  // The category the visit's page names: 404 "category not found" when there is none.
  web::Task<Result<void>> Category(web::Context& c, const prestashop::session::Visit& visit) const;
  // Answers a failed visit to one of our pages with the HTML error page for status, in the
  // visit's language, and true. False, writing nothing, when the request was not a page
  // visit (probes, static files, the shop's paths keep their own answers).
  web::Task<bool> ErrorPage(web::Context& c, int status) const;

 private:
  // The visitor's customer, pricing profile and cart, as the session names them: one
  // statement for a session with a customer, the cart's alone for a guest with a cart,
  // none for a guest without one.
  using Shopper = prestashop::customer::Shopper;
  web::Task<Result<Shopper>> ReadShopper(const RequestContext& ctx,
                                         const prestashop::session::Visit& visit) const;
  // What the content helpers read, built from the deps and the visit's shop.
  ContentContext Content(const prestashop::shop_state::Shop& shop) const;
  // Hands the request to the shop (the proxy), noted as proxied.
  web::Task<Result<void>> HandToShop(web::Context& c) const;
  // Where the shop sends visitors of a product it no longer shows; 404 when the target
  // is gone too.
  web::Task<Result<void>> RedirectProduct(web::Context& c, const prestashop::session::Visit& visit,
                                          const prestashop::catalog::ProductRedirect& r) const;

  // The shop-wide values a page is made from (the memo's key): the visit's shop in its
  // generation of the shop state.
  std::vector<std::shared_ptr<const void>> PageInputs(
      const std::shared_ptr<const prestashop::shop_state::Shop>& shop) const;
  // The theme the visit's shop follows; null for our own look.
  static std::shared_ptr<const prestashop::theme::ShopTheme> ThemeOf(
      const prestashop::shop_state::Shop& shop);
  // The memo's page for this visit when it has one; else the key to keep it under.
  struct Remembered {
    std::shared_ptr<const RenderedPage> page;
    std::optional<std::string> key;
  };
  Remembered Recall(std::string_view kind, const web::Context& c,
                    const prestashop::session::Visit& visit, const Shopper& who,
                    const std::vector<std::shared_ptr<const void>>& inputs) const;
  // The product rule's "{price}" of a product for this visitor, "" unless the rule uses
  // it. A signed-in visitor's prices are their own: their shopper is read into `shopper`
  // first when it is not yet.
  web::Task<Result<std::string>> LinkPrice(const RequestContext& ctx,
                                           const prestashop::session::Visit& visit,
                                           std::optional<Shopper>& shopper,
                                           std::int64_t product) const;
  // Reads who the visitor is into shopper (unless it holds them already) and looks their
  // page up among the kept ones (kept then holds the page or the key to keep it under);
  // true when an answer was sent: the kept page, or the redirect of a customer the shop
  // bans. A customer the shop cannot load is signed out first and the page is a guest's
  // (a new guest session pending: nothing is looked up then).
  web::Task<Result<bool>> SendKept(std::string_view kind, web::Context& c,
                                   const prestashop::session::Visit& visit,
                                   const std::vector<std::shared_ptr<const void>>& inputs,
                                   std::optional<Shopper>& shopper, Remembered& kept) const;
  // Sends the rendered page, keeping it under key when there is one, tagged with the
  // rows it shows (a change to one of them drops it).
  web::Task<Result<void>> Answer(web::Context& c, std::string html,
                                 std::vector<std::shared_ptr<const void>> inputs,
                                 std::optional<std::string> key, PageStamp stamp,
                                 cache::Tags tags) const;
  // A page's stamp before its rows are read.
  PageStamp Stamp() const { return d_.memo->Stamp(); }

  // The visit's shop in the visit's generation of the shop state (the current one for a
  // visit that holds none; an empty shop before any has loaded). Never null.
  std::shared_ptr<const prestashop::shop_state::Shop> ShopOf(
      const prestashop::session::Visit& visit) const;

  PageDeps d_;
};

std::shared_ptr<const Pages> NewPages(PageDeps deps);

// The link to the product's default category; "" without one.
std::string productCategoryURL(std::string_view languagePrefix,
                               const prestashop::routes::CategoryRoute* route,
                               const prestashop::catalog::ProductPageData* product);
// Sets the URL of every card, built by the product rule with the card's default
// category (and, when the page has its offers, each card's link price).
void assignCategoryProductLinks(std::string_view languagePrefix,
                                const prestashop::routes::ProductRoute* route,
                                viewmodel::CategoryPageData* page);

}  // namespace storefront::http::handlers
