// Loads the shop's product and category URL rules from its configuration table.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::routes {

// The rule loader: the shop database handle and the table prefix. Start-up only.
class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix);

  // "PS_ROUTE_product_rule", or the shop's built-in product rule when the row is missing
  // or blank.
  // A read error is returned unchanged; a bad rule fails as CompileProductRoute does.
  sql::Task<Result<ProductRoute>> LoadProductRoute(const RequestContext& ctx) const;
  // "PS_ROUTE_category_rule", or "/{id}-{rewrite}".
  sql::Task<Result<CategoryRoute>> LoadCategoryRoute(const RequestContext& ctx) const;
  // The active languages of the default shop (PS_SHOP_DEFAULT, else 1), PS_LANG_DEFAULT,
  // PS_REWRITING_SETTINGS and PS_ALLOW_ACCENTED_CHARS_URL. Without a database handle: no
  // languages, rewriting and accents off.
  sql::Task<Result<URLSettings>> LoadURLSettings(const RequestContext& ctx) const;
  // The shop's other rules for `version` (PS_ROUTE_<id>, else the default), compiled.
  sql::Task<Result<OtherRoutes>> LoadOtherRoutes(const RequestContext& ctx,
                                                 std::string version) const;

 private:
  // The stored rule text (untrimmed), or `fallback` when there is no usable row or
  // no database handle.
  sql::Task<Result<std::string>> loadRouteRule(const RequestContext& ctx, std::string key,
                                               std::string fallback) const;

  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  // The statements with the prefix in place, built once.
  std::string ruleQuery_;
  std::string languagesQuery_;
};

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix);

}  // namespace storefront::prestashop::routes
