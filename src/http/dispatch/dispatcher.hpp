// GET and HEAD requests on the catch-all: our product page, our category page (or the
// shop's redirect for a page asked at another address), or the shop, as the request's
// visit (settled by the visit stage) says.
#pragma once

#include <functional>

#include "log/logger.hpp"
#include "prestashop/session/visit.hpp"
#include "web/context.hpp"

namespace storefront::http::dispatch {

// A page of ours, given the request and its visit.
using PageHandler =
    std::function<web::Task<Result<void>>(web::Context&, const prestashop::session::Visit&)>;

struct PageDispatcherDeps {
  PageHandler productHandler;
  PageHandler categoryHandler;
  web::Handler proxyHandler;
};

// Logs "route dispatch probe" (what each rule recognised) and "route dispatch", and
// runs the product page (which wins), the category page or the proxy. Without a visit
// the request goes to the shop.
web::Handler PageDispatcher(PageDispatcherDeps deps, const log::Logger& logger);

// The other methods on the catch-all: logged and handed to the shop.
web::Handler PassThrough(web::Handler proxyHandler, const log::Logger& logger);

}  // namespace storefront::http::dispatch
