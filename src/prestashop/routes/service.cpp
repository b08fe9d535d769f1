#include "prestashop/routes/service.hpp"

#include <fmt/format.h>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes {

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      ruleQuery_(fmt::format("SELECT value FROM {}configuration WHERE name = ? LIMIT 1", prefix_)) {
}

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return Service(std::move(db), std::move(prefix));
}

sql::Task<Result<std::string>> Service::loadRouteRule(const RequestContext& ctx, std::string key,
                                                      std::string fallback) const {
  if (!db_) co_return fallback;
  // Built outside the co_await: g++ 12 mishandles braced temporaries inside it.
  sql::Params params;
  params.emplace_back(std::move(key));
  auto row = co_await db_->QueryRow(ctx, ruleQuery_, std::move(params));
  if (!row) co_return Fail(row.error());
  if (!row->has_value()) co_return fallback;
  std::string value = (*row)->Text("value");
  if (TrimSpace(value).empty()) co_return fallback;
  co_return value;
}

sql::Task<Result<ProductRoute>> Service::LoadProductRoute(const RequestContext& ctx) const {
  auto rule = co_await loadRouteRule(ctx, "PS_ROUTE_product_rule",
                                     std::string(detail::kDefaultProductRule));
  if (!rule) co_return Fail(rule.error());
  co_return CompileProductRoute(*rule);
}

sql::Task<Result<CategoryRoute>> Service::LoadCategoryRoute(const RequestContext& ctx) const {
  auto rule = co_await loadRouteRule(ctx, "PS_ROUTE_category_rule",
                                     std::string(detail::kDefaultCategoryRule));
  if (!rule) co_return Fail(rule.error());
  co_return CompileCategoryRoute(*rule);
}

}  // namespace storefront::prestashop::routes
