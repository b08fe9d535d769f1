#include "http/dispatch/dispatcher.hpp"

#include <memory>

#include "http/middleware/session_storage.hpp"

namespace storefront::http::dispatch {

using prestashop::session::PageKind;
using prestashop::session::PageMatch;

namespace {

// The shop's answer for another address: an empty body, as the shop sends it.
web::Task<Result<void>> answerShopRedirect(web::Context& c,
                                           const prestashop::session::ShopRedirect& r) {
  auto& h = c.ResponseHeaders();
  h.Set("Location", r.Location);
  h.Set("Content-Type", "text/html; charset=utf-8");
  h.Set("Content-Length", "0");
  if (r.NoCache) h.Set("Cache-Control", "no-cache");
  co_return co_await c.WriteHeader(r.Status);
}

}  // namespace

web::Handler PageDispatcher(PageDispatcherDeps deps, const log::Logger& logger) {
  auto d = std::make_shared<const PageDispatcherDeps>(std::move(deps));
  return [d, &logger](web::Context& c) -> web::Task<Result<void>> {
    const std::string& path = c.Req().path;
    const std::string& method = c.Req().method;
    const prestashop::session::Visit* visit = middleware::GetVisit(c);
    static const PageMatch none;
    // Both arms lvalues of one type: the visit's matches are read in place, not copied.
    static const prestashop::session::RuleMatches noMatches;
    const prestashop::session::RuleMatches& rules = visit ? visit->Rules : noMatches;
    const PageMatch& p = rules.Product ? *rules.Product : none;
    const PageMatch& k = rules.Category ? *rules.Category : none;
    logger.Debug("route dispatch probe", {{"method", method},
                                          {"path", path},
                                          {"product_match", rules.Product.has_value()},
                                          {"product_id", p.ID},
                                          {"product_slug", p.Slug},
                                          {"category_match", rules.Category.has_value()},
                                          {"category_id", k.ID},
                                          {"category_slug", k.Slug}});
    const PageKind kind = visit ? visit->Page.Kind : PageKind::None;
    // A page asked for at an address that is not the shop's: sent where the shop sends it.
    if (kind != PageKind::None && visit->Redirect) {
      logger.Debug("route dispatch", {{"owner", "shop-url"},
                                      {"method", method},
                                      {"path", path},
                                      {"location", visit->Redirect->Location}});
      c.Notes().SetText("kind", kind == PageKind::Product ? "product" : "category");
      co_return co_await answerShopRedirect(c, *visit->Redirect);
    }
    if (kind == PageKind::Product) {
      logger.Debug("route dispatch", {{"owner", "native"},
                                      {"method", method},
                                      {"path", path},
                                      {"id", p.ID},
                                      {"slug", p.Slug}});
      c.Notes().SetText("kind", "product");
      co_return co_await d->productHandler(c, *visit);
    }
    if (kind == PageKind::Category) {
      logger.Debug("route dispatch", {{"owner", "native-category"},
                                      {"method", method},
                                      {"path", path},
                                      {"slug", k.Slug},
                                      {"id", k.ID}});
      c.Notes().SetText("kind", "category");
      co_return co_await d->categoryHandler(c, *visit);
    }
    logger.Debug("route dispatch", {{"owner", "prestashop"}, {"method", method}, {"path", path}});
    c.Notes().SetText("kind", "proxied");
    co_return co_await d->proxyHandler(c);
  };
}

web::Handler PassThrough(web::Handler proxyHandler, const log::Logger& logger) {
  // Consults no visit and logs the same owner and note as the dispatcher's last branch, so proxied
  // requests read alike whichever handler took them.
  return [proxy = std::move(proxyHandler), &logger](web::Context& c) -> web::Task<Result<void>> {
    logger.Debug("route dispatch",
                 {{"owner", "prestashop"}, {"method", c.Req().method}, {"path", c.Req().path}});
    c.Notes().SetText("kind", "proxied");
    co_return co_await proxy(c);
  };
}

}  // namespace storefront::http::dispatch
