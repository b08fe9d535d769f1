// GET and HEAD requests on the catch-all: our product page, our category page (or the
// shop's redirect for a page asked at another address), or the shop, as the request's
// visit (settled by the visit stage) says.
#pragma once

#include <array>
#include <functional>
#include <string_view>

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

// The methods besides GET and HEAD (the dispatcher's) that the catch-all hands to the
// shop (through PassThrough). TRACE and CONNECT are not among them: the router answers
// them 405, as nginx does, and the shop never sees them (its TRACE would echo the
// visitor's cookies back).
inline constexpr std::array<std::string_view, 5> kPassThroughMethods{"POST", "PUT", "PATCH",
                                                                     "DELETE", "OPTIONS"};

// The other methods on the catch-all: logged and handed to the shop.
web::Handler PassThrough(web::Handler proxyHandler, const log::Logger& logger);

}  // namespace storefront::http::dispatch
