// The shop's front theme as our pages follow it: which theme the shop runs (ps_shop.theme_name
// and its themes/<name>/config/theme.yml, with its parents), its layouts, the compiled
// stylesheets and scripts the shop itself loads for it and for its hooked modules, and the
// modules' own settings their blocks show (link lists, contact details, reassurance, social
// links). Read at start-up; a plain value afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::theme {

// What theme.yml says that we follow: its name, its parent and its layouts by page
// ("category" -> "layout-left-column"), with the default for pages it does not name.
struct ThemeFile {
  std::string Name;
  std::string Parent;  // "" for a theme of its own
  std::string DefaultLayout = "layout-full-width";
  std::map<std::string, std::string> Layouts;
};

// Reads root/themes/<name>/config/theme.yml. Fails when it cannot be read or parsed.
Result<ThemeFile> ReadThemeFile(std::string_view root, std::string_view name);
// The theme's settings as a shop uses them: root/config/themes/<name>/shop<id>.json, the
// copy the shop keeps and its back office changes (the page layouts), else theme.yml.
Result<ThemeFile> ReadShopThemeFile(std::string_view root, std::string_view name,
                                    std::int64_t shop);

// One link-list block of the footer: its title per language and what it lists, in the
// module's order (CMS page ids, the shop's product pages, its static pages).
struct LinkBlock {
  std::int64_t ID = 0;
  std::map<std::int64_t, std::string> Title;  // by language
  std::vector<std::int64_t> CMS;
  std::vector<std::string> ProductPages;  // "prices-drop", "new-products", "best-sales"
  std::vector<std::string> StaticPages;   // "contact", "sitemap", "stores", ...
};

// One reassurance item: its icon (a path under the shop root) and texts per language.
struct ReassuranceItem {
  std::string Icon;
  std::map<std::int64_t, std::pair<std::string, std::string>> Text;  // title, description
};

// A supplier or brand as the left column's lists name it.
struct NamedLink {
  std::int64_t ID = 0;
  std::string Name;
};

struct ShopTheme {
  std::string Name;                // the theme the shop runs ("classic", "my-child")
  std::vector<std::string> Chain;  // the theme, then its parents, up to the first without one
  bool ClassicBased = false;       // the chain ends in PrestaShop's classic theme
  ThemeFile File;                  // the shop's own theme's file
  // The modules that are active for the shop, and the hooks each is on.
  std::map<std::string, std::set<std::string>> Modules;
  // The files the shop loads for the theme and its modules, as paths from the shop's
  // base URL ("/themes/classic/assets/css/theme.css"), in the shop's order; Page names
  // the only page that loads it ("product"), empty: every page.
  struct Asset {
    std::string Path;
    std::string Page{};
  };
  std::vector<Asset> Stylesheets;
  std::vector<Asset> Scripts;
  // The modules' settings their blocks show.
  std::vector<LinkBlock> FooterLinks;
  std::vector<ReassuranceItem> Reassurance;
  std::string ReassuranceIconColor;  // PSR_ICON_COLOR ("#F19D76")
  std::string ContactName, ContactEmail, ContactPhone;
  std::map<std::int64_t, std::string> ContactCountry;       // the shop's country by language
  std::vector<std::pair<std::string, std::string>> Social;  // ("facebook", its URL)
  std::vector<NamedLink> Suppliers;                         // active, by name (ps_supplierlist)
  std::vector<NamedLink> Brands;                            // active, by name (ps_brandlist)
  // The categories that have an image of their own (img/c/<id>.jpg in the installation).
  std::set<std::int64_t> CategoryImages;
  // The shop's pages' titles and descriptions (meta_lang), by page and language, as the
  // link lists name them.
  std::map<std::string, std::map<std::int64_t, std::pair<std::string, std::string>>> PageTitles;

  // The module is active and on that hook ("" : on any).
  bool Hooked(std::string_view module, std::string_view hook = "") const;
  // The layout the theme gives that page ("product", "category").
  std::string LayoutOf(std::string_view page) const;
};

// Which theme the shop runs and what our pages need of it. root is the shop's
// installation; a theme we cannot read leaves ClassicBased false (the caller says why).
sql::Task<Result<ShopTheme>> LoadShopTheme(const RequestContext& ctx, const sql::DB& db,
                                           std::string prefix, std::string root, std::int64_t shop);

}  // namespace storefront::prestashop::theme
