// The shop's URL rules and URL settings, from its configuration values and languages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/configuration/configuration.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::routes {

// "PS_ROUTE_product_rule", or the shop's built-in product rule when the key is missing
// or blank; a bad rule fails as CompileProductRoute does.
Result<ProductRoute> ProductRouteOf(const configuration::Values& config);
// "PS_ROUTE_category_rule", or "/{id}-{rewrite}".
Result<CategoryRoute> CategoryRouteOf(const configuration::Values& config);
// The shop's other rules for `version` (PS_ROUTE_<id>, else the default), compiled.
Result<OtherRoutes> OtherRoutesOf(const configuration::Values& config, std::string_view version);

// The language loader: the shop database handle and the table prefix.
class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix);

  // The shop's active languages, PS_LANG_DEFAULT, PS_REWRITING_SETTINGS,
  // PS_ALLOW_ACCENTED_CHARS_URL and the root and home categories of its configuration
  // values. Without a database handle: no languages.
  sql::Task<Result<URLSettings>> LoadURLSettings(const RequestContext& ctx,
                                                 const configuration::Values& config,
                                                 std::int64_t shop) const;

 private:
  std::shared_ptr<sql::DB> db_;
  std::string languagesQuery_;  // with the prefix in place, built once
};

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix);

}  // namespace storefront::prestashop::routes
