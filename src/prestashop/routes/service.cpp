#include "prestashop/routes/service.hpp"

#include <fmt/format.h>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes {
namespace {

// The stored rule text (untrimmed), or `fallback` when there is none or it is blank.
std::string ruleText(const configuration::Values& config, std::string_view key,
                     std::string_view fallback) {
  const auto v = config.Get(key);
  if (!v || TrimSpace(*v).empty()) return std::string(fallback);
  return std::string(*v);
}

// A configuration value as the shop reads a number: leading digits, else `fallback`.
std::int64_t configNumber(std::string_view value, std::int64_t fallback) {
  // " 12abc" gives 12 and "0" gives 0, while "abc" and "-5" give the fallback. The limit of 18
  // digits keeps n within 64 bits.
  value = TrimSpace(value);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9' && i < 18; ++i) {
    n = n * 10 + (value[i] - '0');
  }
  return i == 0 ? fallback : n;
}

}  // namespace

Result<ProductRoute> ProductRouteOf(const configuration::Values& config) {
  return CompileProductRoute(
      ruleText(config, "PS_ROUTE_product_rule", detail::kDefaultProductRule));
}

Result<CategoryRoute> CategoryRouteOf(const configuration::Values& config) {
  return CompileCategoryRoute(
      ruleText(config, "PS_ROUTE_category_rule", detail::kDefaultCategoryRule));
}

Result<OtherRoutes> OtherRoutesOf(const configuration::Values& config, std::string_view version) {
  std::map<std::string, std::string> stored;
  const std::string v(version);
  for (const std::string_view id : OtherRuleIDs(v)) {
    stored.emplace(std::string(id), ruleText(config, "PS_ROUTE_" + std::string(id), ""));
  }
  return CompileOtherRoutes(stored, v);
}

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : db_(std::move(db)),
      languagesQuery_(
          fmt::format("SELECT l.id_lang AS id_lang, l.iso_code AS iso_code FROM {0}lang l "
                      "JOIN {0}lang_shop ls ON ls.id_lang = l.id_lang "
                      "WHERE l.active = 1 AND ls.id_shop = ? ORDER BY l.id_lang",
                      prefix)) {}

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return Service(std::move(db), std::move(prefix));
}

sql::Task<Result<URLSettings>> Service::LoadURLSettings(const RequestContext& ctx,
                                                        const configuration::Values& config,
                                                        std::int64_t shop) const {
  URLSettings out;
  out.Rewriting = configNumber(ruleText(config, "PS_REWRITING_SETTINGS", "0"), 0) != 0;
  // As PHP reads the value as a flag: anything but "" and "0" is true.
  out.AllowAccentedChars = ruleText(config, "PS_ALLOW_ACCENTED_CHARS_URL", "0") != "0";
  out.DefaultLanguageID = configNumber(ruleText(config, "PS_LANG_DEFAULT", "1"), 1);
  out.RootCategoryID = configNumber(ruleText(config, "PS_ROOT_CATEGORY", "1"), 1);
  out.HomeCategoryID = configNumber(ruleText(config, "PS_HOME_CATEGORY", "2"), 2);
  if (!db_) co_return out;
  sql::Params params;
  params.emplace_back(shop);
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

}  // namespace storefront::prestashop::routes
