#include "prestashop/catalog/shop_settings.hpp"

#include "prestashop/catalog/statement.hpp"

namespace storefront::prestashop::catalog {
namespace {

constexpr std::string_view kSettingsQuery =
    "SELECT name, value FROM %sconfiguration WHERE name IN ('PS_SHOP_NAME', 'PS_LOGO', "
    "'PS_FAVICON', 'PS_IMG_UPDATE_TIME', 'PS_CANONICAL_REDIRECT') "
    "ORDER BY id_configuration";
constexpr std::string_view kLanguagesQuery =
    "SELECT id_lang, iso_code, is_rtl, name FROM %slang ORDER BY id_lang";

}  // namespace

sql::Task<Result<shop::Settings>> LoadShopSettings(const RequestContext& ctx, const sql::DB& db,
                                                   std::string_view prefix) {
  shop::Settings out;
  auto settings = co_await db.Query(ctx, PrefixedStatement(kSettingsQuery, prefix));
  if (!settings) co_return Fail(Wrap("read shop settings", settings.error()));
  bool haveName = false, haveLogo = false, haveIcon = false, haveIconTime = false,
       haveRedirect = false;
  for (const auto& row : *settings) {
    const std::string name = row.Text("name");
    if (name == "PS_SHOP_NAME" && !haveName) {
      out.Name = row.Text("value");
      haveName = true;
    } else if (name == "PS_LOGO" && !haveLogo) {
      out.Logo = row.Text("value");
      haveLogo = true;
    } else if (name == "PS_FAVICON" && !haveIcon) {
      out.Favicon = row.Text("value");
      haveIcon = true;
    } else if (name == "PS_IMG_UPDATE_TIME" && !haveIconTime) {
      out.ImageUpdateTime = row.Text("value");
      haveIconTime = true;
    } else if (name == "PS_CANONICAL_REDIRECT" && !haveRedirect) {
      const std::string value = row.Text("value");
      out.CanonicalRedirect = value == "1" ? 1 : value == "2" ? 2 : 0;
      haveRedirect = true;
    }
  }
  auto languages = co_await db.Query(ctx, PrefixedStatement(kLanguagesQuery, prefix));
  if (!languages) co_return Fail(Wrap("read shop languages", languages.error()));
  for (const auto& row : *languages) {
    out.Languages.push_back(shop::Language{row.Int64("id_lang"), row.Text("iso_code"),
                                           row.Bool("is_rtl"), row.Text("name")});
  }
  co_return out;
}

}  // namespace storefront::prestashop::catalog
