/*
 * Builds the handlers that decide who answers a request: one of two native page handlers or the
 * proxy. The choice rests on the visit's page kind and the currency parameter, while the rule
 * matches are read here for the log. Each branch logs the owner and sets the "kind" note before it
 * awaits its handler, so the note is there even when that handler fails. Both factories keep a
 * reference to the logger, which has to outlive the handlers.
 */
#include "http/dispatch/dispatcher.hpp"

#include <memory>

#include "http/middleware/session_storage.hpp"

namespace storefront::http::dispatch {

using prestashop::session::PageKind;
using prestashop::session::PageMatch;

web::Handler PageDispatcher(PageDispatcherDeps deps, const log::Logger& logger) {
  // Copies of the returned handler share this one read-only set of dependencies. The coroutine
  // reads d from the closure, not from its own frame, so the closure has to stay alive until the
  // task ends.
  auto d = std::make_shared<const PageDispatcherDeps>(std::move(deps));
  return [d, &logger](web::Context& c) -> web::Task<Result<void>> {
    const std::string& path = c.Req().path;
    const std::string& method = c.Req().method;
    const prestashop::session::Visit* visit = middleware::GetVisit(c);
    static const PageMatch none;
    // Both arms lvalues of one type: the visit's matches are read in place, not copied.
    static const prestashop::session::RuleMatches noMatches;
    const prestashop::session::RuleMatches& rules = visit ? visit->Rules : noMatches;
    // An absent match logs the default one's values, and product_match tells the two apart. A
    // match here does not choose the page; kind does that below.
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
    // A currency switch is the shop's to take: it sets its cookie and shows the page.
    const bool currencySwitch = c.Req().HasQueryParam("SubmitCurrency");
    // Without a visit the kind is None, so the branches below may dereference visit once they see
    // Product or Category.
    const PageKind kind = visit && !currencySwitch ? visit->Page.Kind : PageKind::None;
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
