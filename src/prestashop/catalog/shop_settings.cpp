#include "prestashop/catalog/shop_settings.hpp"

#include "prestashop/catalog/statement.hpp"

namespace storefront::prestashop::catalog {
namespace {

constexpr std::string_view kLanguagesQuery =
    "SELECT id_lang, iso_code, is_rtl, name, language_code, locale FROM %slang ORDER BY id_lang";

}  // namespace

sql::Task<Result<shop::Settings>> LoadShopSettings(const RequestContext& ctx, const sql::DB& db,
                                                   std::string_view prefix,
                                                   const configuration::Values& config) {
  shop::Settings out;
  out.Name = config.Text("PS_SHOP_NAME");
  out.Logo = config.Text("PS_LOGO");
  out.Favicon = config.Text("PS_FAVICON");
  out.ImageUpdateTime = config.Text("PS_IMG_UPDATE_TIME");
  out.WeightUnit = config.Text("PS_WEIGHT_UNIT");
  const std::int64_t redirect = config.Int("PS_CANONICAL_REDIRECT", 0);
  out.CanonicalRedirect = redirect == 1 || redirect == 2 ? static_cast<int>(redirect) : 0;
  auto languages = co_await db.Query(ctx, PrefixedStatement(kLanguagesQuery, prefix));
  if (!languages) co_return Fail(Wrap("read shop languages", languages.error()));
  for (const auto& row : *languages) {
    out.Languages.push_back(shop::Language{row.Int64("id_lang"), row.Text("iso_code"),
                                           row.Bool("is_rtl"), row.Text("name"),
                                           row.Text("language_code"), row.Text("locale")});
  }
  co_return out;
}

}  // namespace storefront::prestashop::catalog
