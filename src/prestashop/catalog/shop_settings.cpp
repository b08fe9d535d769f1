#include "prestashop/catalog/shop_settings.hpp"

#include <optional>

#include "prestashop/catalog/statement.hpp"

namespace storefront::prestashop::catalog {
namespace {

constexpr std::string_view kSettingsQuery =
    "SELECT name, value FROM %sconfiguration WHERE name IN ('PS_SHOP_NAME', 'PS_LOGO', "
    "'PS_CANONICAL_REDIRECT', 'PS_FAVICON', 'PS_IMG_UPDATE_TIME', 'PS_WEIGHT_UNIT') "
    "ORDER BY id_configuration";
constexpr std::string_view kLanguagesQuery =
    "SELECT id_lang, iso_code, is_rtl, name, language_code, locale FROM %slang ORDER BY id_lang";

}  // namespace

sql::Task<Result<shop::Settings>> LoadShopSettings(const RequestContext& ctx, const sql::DB& db,
                                                   std::string_view prefix) {
  shop::Settings out;
  auto settings = co_await db.Query(ctx, PrefixedStatement(kSettingsQuery, prefix));
  if (!settings) co_return Fail(Wrap("read shop settings", settings.error()));
  bool haveRedirect = false;
  // The first row of each name wins.
  std::optional<std::string> name, logo, favicon, imageTime, weightUnit;
  for (const auto& row : *settings) {
    const std::string key = row.Text("name");
    const auto take = [&](std::optional<std::string>& into) {
      if (!into) into = row.Text("value");
    };
    if (key == "PS_SHOP_NAME") {
      take(name);
    } else if (key == "PS_LOGO") {
      take(logo);
    } else if (key == "PS_FAVICON") {
      take(favicon);
    } else if (key == "PS_IMG_UPDATE_TIME") {
      take(imageTime);
    } else if (key == "PS_WEIGHT_UNIT") {
      take(weightUnit);
    } else if (key == "PS_CANONICAL_REDIRECT" && !haveRedirect) {
      const std::string value = row.Text("value");
      out.CanonicalRedirect = value == "1" ? 1 : value == "2" ? 2 : 0;
      haveRedirect = true;
    }
  }
  out.Name = name.value_or("");
  out.Logo = logo.value_or("");
  out.Favicon = favicon.value_or("");
  out.ImageUpdateTime = imageTime.value_or("");
  out.WeightUnit = weightUnit.value_or("");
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
