// GET requests on the catch-all: our product page, our category page, or the shop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "log/logger.hpp"
#include "web/context.hpp"

namespace storefront::http::dispatch {

// What a compiled shop URL rule recognised in a path: a non-zero id and a slug.
struct RouteMatch {
  std::int64_t ID = 0;
  std::string Slug;
};
using MatchFunc = std::function<std::optional<RouteMatch>(std::string_view path)>;

struct PageDispatcherDeps {
  MatchFunc productRoute;
  MatchFunc categoryRoute;
  web::Handler productHandler;
  web::Handler categoryHandler;
  web::Handler proxyHandler;
};

// Asks both rules about the decoded path, logs "route dispatch probe" and "route
// dispatch", and runs the product page (which wins), the category page or the proxy.
web::Handler PageDispatcher(PageDispatcherDeps deps, const log::Logger& logger);

// The other methods on the catch-all: logged and handed to the shop.
web::Handler PassThrough(web::Handler proxyHandler, const log::Logger& logger);

}  // namespace storefront::http::dispatch
