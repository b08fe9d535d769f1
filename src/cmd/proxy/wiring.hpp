// Adapters between the shop services and the framework's one-operation interfaces,
// shared by the process entry and the page-server benchmark.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "http/dispatch/dispatcher.hpp"
#include "http/middleware/session.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "prestashop/routes/matcher.hpp"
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
      const RequestContext& ctx, const web::Request& req,
      std::string_view cookieName) const override {
    return svc->NewAnonymous(ctx, req, cookieName);
  }
};

struct CatalogLanguage final : mw::LanguageResolver {
  std::shared_ptr<const ps::catalog::Service> svc;
  explicit CatalogLanguage(std::shared_ptr<const ps::catalog::Service> s) : svc(std::move(s)) {}
  web::Task<std::int64_t> ResolveLanguageID(const RequestContext& ctx, const web::Request& req,
                                            std::int64_t fallback) const override {
    return svc->ResolveLanguageID(ctx, req, fallback);
  }
};

struct RouteOwnership final : mw::ProductRouteMatcher {
  std::shared_ptr<const ps::routes::RouteMatcher> matcher;
  explicit RouteOwnership(std::shared_ptr<const ps::routes::RouteMatcher> m)
      : matcher(std::move(m)) {}
  bool Owns(std::string_view path) const override { return matcher->Owns(path); }
};

template <class Route>
http::dispatch::MatchFunc MatchOf(std::shared_ptr<const Route> route) {
  return [route](std::string_view path) -> std::optional<http::dispatch::RouteMatch> {
    auto m = route->MatchInfo(path);
    if (!m) return std::nullopt;
    return http::dispatch::RouteMatch{m->ID, std::move(m->Slug)};
  };
}

template <class PageHandler>
web::Handler ShowOf(std::shared_ptr<const PageHandler> h) {
  return [h](web::Context& c) { return h->Show(c); };
}

}  // namespace storefront::wiring
