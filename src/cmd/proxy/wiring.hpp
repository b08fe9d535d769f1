// Adapters between the shop services and the visit stage's one-operation interfaces,
// and the page pipeline as dispatcher handlers; shared by the process entry and the
// page-server benchmark.
#pragma once

#include <memory>
#include <string_view>

#include "http/dispatch/dispatcher.hpp"
#include "http/handlers/pages.hpp"
#include "http/middleware/session.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/session/session.hpp"
#include "store/store.hpp"
#include "web/context.hpp"

namespace storefront::wiring {

namespace ps = prestashop;
namespace mw = http::middleware;

// The start-up checks of settings that only fail later otherwise (every first visit, or
// every cookie the shop reads back), before any database is opened or changed.
inline Result<void> CheckSettings(const ps::config::Config& cfg) {
  if (auto key = ps::cookie::ValidateKey(cfg.PrestaShopCookieKey); !key) {
    return Fail(
        Wrap("PRESTASHOP_COOKIE_KEY is not a valid cookie key (new_cookie_key)", key.error()));
  }
  // The shop's cookie checksum hashes the IV from 1.7.7 on: a cookie written without it
  // fails the shop's check, which signs the shopper out.
  if (cfg.PrestaShopCookieIV.empty() && ps::cookie::usesSHA256Checksum(cfg.PrestaShopVersion)) {
    return Fail(
        "PRESTASHOP_COOKIE_IV is required for PrestaShop 1.7.7 and later (cookie_iv in "
        "app/config/parameters.php): the shop checks every cookie with it");
  }
  return store::RefuseSharedDatabase(cfg.AppDBDSN, cfg.PrestaShopDBDSN);
}

struct SessionInitializer final : mw::AnonymousSessionInitializer {
  std::shared_ptr<const ps::session::Service> svc;
  explicit SessionInitializer(std::shared_ptr<const ps::session::Service> s) : svc(std::move(s)) {}
  web::Task<Result<ps::cookie::SessionContext>> NewAnonymous(
      const RequestContext& ctx, const ps::session::Client& visitor,
      std::string_view cookieName) const override {
    return svc->NewAnonymous(ctx, visitor, cookieName);
  }
};

struct CatalogLanguage final : mw::LanguageResolver {
  std::shared_ptr<const ps::catalog::Service> svc;
  explicit CatalogLanguage(std::shared_ptr<const ps::catalog::Service> s) : svc(std::move(s)) {}
  web::Task<std::int64_t> ResolveLanguageID(const RequestContext& ctx, std::string_view path,
                                            std::int64_t fallback) const override {
    return svc->ResolveLanguageID(ctx, path, fallback);
  }
};

// The shop's product and category rules, each asked once per path.
struct PageRules final : mw::PageMatcher {
  std::shared_ptr<const ps::routes::ProductRoute> product;
  std::shared_ptr<const ps::routes::CategoryRoute> category;
  PageRules(std::shared_ptr<const ps::routes::ProductRoute> p,
            std::shared_ptr<const ps::routes::CategoryRoute> c)
      : product(std::move(p)), category(std::move(c)) {}
  ps::session::RuleMatches Match(std::string_view path) const override {
    ps::session::RuleMatches m;
    if (auto p = product->MatchInfo(path))
      m.Product = ps::session::PageMatch{ps::session::PageKind::Product, p->ID, std::move(p->Slug)};
    if (auto c = category->MatchInfo(path))
      m.Category =
          ps::session::PageMatch{ps::session::PageKind::Category, c->ID, std::move(c->Slug)};
    return m;
  }
};

inline http::dispatch::PageHandler ProductPage(std::shared_ptr<const http::handlers::Pages> p) {
  return [p](web::Context& c, const ps::session::Visit& v) { return p->Product(c, v); };
}

inline http::dispatch::PageHandler CategoryPage(std::shared_ptr<const http::handlers::Pages> p) {
  return [p](web::Context& c, const ps::session::Visit& v) { return p->Category(c, v); };
}

}  // namespace storefront::wiring
