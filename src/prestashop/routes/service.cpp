#include "prestashop/routes/service.hpp"

#include <fmt/format.h>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes {

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      ruleQuery_(fmt::format("SELECT value FROM {}configuration WHERE name = ? LIMIT 1", prefix_)),
      languagesQuery_(
          fmt::format("SELECT l.id_lang AS id_lang, l.iso_code AS iso_code FROM {0}lang l "
                      "JOIN {0}lang_shop ls ON ls.id_lang = l.id_lang "
                      "WHERE l.active = 1 AND ls.id_shop = ? ORDER BY l.id_lang",
                      prefix_)) {}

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

namespace {

// A configuration value as the shop reads a number: leading digits, else `fallback`.
std::int64_t configNumber(std::string_view value, std::int64_t fallback) {
  value = TrimSpace(value);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 18; ++i) {
    n = n * 10 + (value[i] - '0');
  }
  return i == 0 ? fallback : n;
}

}  // namespace

sql::Task<Result<URLSettings>> Service::LoadURLSettings(const RequestContext& ctx) const {
  URLSettings out;
  if (!db_) co_return out;
  auto rewriting = co_await loadRouteRule(ctx, "PS_REWRITING_SETTINGS", "0");
  if (!rewriting) co_return Fail(rewriting.error());
  out.Rewriting = configNumber(*rewriting, 0) != 0;
  auto accented = co_await loadRouteRule(ctx, "PS_ALLOW_ACCENTED_CHARS_URL", "0");
  if (!accented) co_return Fail(accented.error());
  // As PHP reads the value as a flag: anything but "" and "0" is true.
  out.AllowAccentedChars = *accented != "0";
  auto defaultLanguage = co_await loadRouteRule(ctx, "PS_LANG_DEFAULT", "1");
  if (!defaultLanguage) co_return Fail(defaultLanguage.error());
  out.DefaultLanguageID = configNumber(*defaultLanguage, 1);
  auto root = co_await loadRouteRule(ctx, "PS_ROOT_CATEGORY", "1");
  if (!root) co_return Fail(root.error());
  out.RootCategoryID = configNumber(*root, 1);
  auto home = co_await loadRouteRule(ctx, "PS_HOME_CATEGORY", "2");
  if (!home) co_return Fail(home.error());
  out.HomeCategoryID = configNumber(*home, 2);
  auto shop = co_await loadRouteRule(ctx, "PS_SHOP_DEFAULT", "1");
  if (!shop) co_return Fail(shop.error());

  sql::Params params;
  params.emplace_back(configNumber(*shop, 1));
  auto rows = co_await db_->Query(ctx, languagesQuery_, std::move(params));
  if (!rows) co_return Fail(rows.error());
  for (const sql::Row& r : *rows) {
    std::string iso = std::string(TrimSpace(r.Text("iso_code")));
    for (char& c : iso) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.Languages.push_back(Language{r.Int64("id_lang"), std::move(iso)});
  }
  co_return out;
}

sql::Task<Result<OtherRoutes>> Service::LoadOtherRoutes(const RequestContext& ctx,
                                                        std::string version) const {
  std::map<std::string, std::string> stored;
  for (const std::string_view id : OtherRuleIDs(version)) {
    auto rule = co_await loadRouteRule(ctx, "PS_ROUTE_" + std::string(id), "");
    if (!rule) co_return Fail(rule.error());
    stored.emplace(std::string(id), std::move(*rule));
  }
  co_return CompileOtherRoutes(stored, version);
}

}  // namespace storefront::prestashop::routes
