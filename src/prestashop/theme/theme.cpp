#include "prestashop/theme/theme.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>
#include <boost/json.hpp>

namespace storefront::prestashop::theme {
namespace {

namespace json = boost::json;

// The social follow module's networks, in its order.
constexpr std::string_view kSocialNetworks[] = {"facebook",  "twitter", "rss",       "youtube",
                                                "pinterest", "vimeo",   "instagram", "linkedin",
                                                "tiktok",    "discord"};

// Themes nest a few levels at most; a longer chain is a loop.
constexpr int kMaxParents = 8;

bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The files each of the classic theme's default modules registers for the front office,
// in the order the shop's pages load them (module stylesheets, then scripts). A module
// that is not active for the shop, or whose file is absent, adds nothing. The product
// comments' list and form scripts are left out: they need the module's comment blocks,
// which our product page does not carry.
struct ModuleAssets {
  std::string_view Module;
  std::string_view Path;
  std::string_view Page;  // "" every page
};

constexpr ModuleAssets kModuleStyles[] = {
    {"blockreassurance", "/modules/blockreassurance/views/dist/front.css", ""},
    {"ps_socialfollow", "/modules/ps_socialfollow/views/css/ps_socialfollow.css", ""},
    {"ps_searchbar", "/modules/ps_searchbar/ps_searchbar.css", ""},
    {"productcomments", "/modules/productcomments/views/css/productcomments.css", ""},
    {"ps_searchbar", "/js/jquery/ui/themes/base/minified/jquery-ui.min.css", ""},
    {"ps_searchbar", "/js/jquery/ui/themes/base/minified/jquery.ui.theme.min.css", ""},
    {"blockwishlist", "/modules/blockwishlist/public/wishlist.css", ""},
    {"ps_imageslider", "/modules/ps_imageslider/css/homeslider.css", ""},
};

constexpr ModuleAssets kModuleScripts[] = {
    {"blockreassurance", "/modules/blockreassurance/views/dist/front.js", ""},
    {"ps_emailsubscription", "/modules/ps_emailsubscription/views/js/ps_emailsubscription.js", ""},
    {"ps_emailalerts", "/modules/ps_emailalerts/js/mailalerts.js", ""},
    {"productcomments", "/modules/productcomments/views/js/jquery.rating.plugin.js", ""},
    {"productcomments", "/modules/productcomments/views/js/productListingComments.js", ""},
    {"blockwishlist", "/modules/blockwishlist/public/product.bundle.js", ""},
    {"ps_shoppingcart", "/modules/ps_shoppingcart/ps_shoppingcart.js", ""},
    {"ps_searchbar", "/modules/ps_searchbar/ps_searchbar.js", ""},
    {"ps_imageslider", "/modules/ps_imageslider/js/responsiveslides.min.js", ""},
    {"ps_imageslider", "/modules/ps_imageslider/js/homeslider.js", ""},
    {"blockwishlist", "/modules/blockwishlist/public/graphql.js", ""},
    {"blockwishlist", "/modules/blockwishlist/public/vendors.js", ""},
};

// The first theme of the chain that has the file (the shop looks in the theme, then in
// its parents): its path from the base URL, or "".
std::string themeFile(const std::string& root, const std::vector<std::string>& chain,
                      std::string_view file) {
  for (const std::string& name : chain) {
    const std::string path = fmt::format("/themes/{}/{}", name, file);
    if (isFile(root + path)) return path;
  }
  return {};
}

void addModuleAssets(std::vector<ShopTheme::Asset>& out, const ShopTheme& t,
                     const std::string& root, std::span<const ModuleAssets> table) {
  for (const ModuleAssets& a : table) {
    if (!t.Hooked(a.Module) || !isFile(root + std::string(a.Path))) continue;
    out.push_back({std::string(a.Path), std::string(a.Page)});
  }
}

// The theme's and the modules' files, as FrontController::setMedia registers them:
// the theme's main files first, the modules' after, the theme's custom files last.
void addAssets(ShopTheme& t, const std::string& root) {
  if (auto css = themeFile(root, t.Chain, "assets/css/theme.css"); !css.empty())
    t.Stylesheets.push_back({css});
  addModuleAssets(t.Stylesheets, t, root, kModuleStyles);
  if (auto css = themeFile(root, t.Chain, "assets/css/custom.css"); !css.empty())
    t.Stylesheets.push_back({css});

  if (isFile(root + "/themes/core.js")) t.Scripts.push_back({"/themes/core.js"});
  if (t.Hooked("ps_searchbar") && isFile(root + "/js/jquery/ui/jquery-ui.min.js"))
    t.Scripts.push_back({"/js/jquery/ui/jquery-ui.min.js"});
  if (auto js = themeFile(root, t.Chain, "assets/js/theme.js"); !js.empty())
    t.Scripts.push_back({js});
  addModuleAssets(t.Scripts, t, root, kModuleScripts);
  if (auto js = themeFile(root, t.Chain, "assets/js/custom.js"); !js.empty())
    t.Scripts.push_back({js});
}

// A link block's content: {"cms":["1","2"],"product":["prices-drop"],"static":["contact"]},
// with false where a list is empty.
void parseLinkBlock(std::string_view content, LinkBlock& b) {
  boost::system::error_code ec;
  const json::value v = json::parse(content, ec);
  if (ec || !v.is_object()) return;
  const auto each = [&](std::string_view key, auto&& take) {
    const json::value* list = v.as_object().if_contains(key);
    if (!list || !list->is_array()) return;
    for (const json::value& e : list->as_array()) {
      if (e.is_string()) take(std::string_view(e.as_string()));
      if (e.is_int64()) take(std::to_string(e.as_int64()));
    }
  };
  each("cms", [&](std::string_view id) {
    std::int64_t n = 0;
    for (char c : id) {
      if (c < '0' || c > '9') return;
      n = n * 10 + (c - '0');
    }
    if (n > 0) b.CMS.push_back(n);
  });
  each("product", [&](std::string_view p) { b.ProductPages.emplace_back(p); });
  each("static", [&](std::string_view p) { b.StaticPages.emplace_back(p); });
}

sql::Params shopParams(std::int64_t shop, int times) {
  sql::Params p;
  for (int i = 0; i < times; ++i) p.emplace_back(shop);
  return p;
}

}  // namespace

namespace {

// theme.yml, or the shop's own copy of it (JSON, which YAML reads too).
Result<ThemeFile> readThemeConfig(const std::string& path, std::string_view name) {
  ThemeFile f;
  try {
    const YAML::Node doc = YAML::LoadFile(path);
    f.Name = doc["name"] ? doc["name"].as<std::string>() : std::string(name);
    if (doc["parent"] && doc["parent"].IsScalar()) f.Parent = doc["parent"].as<std::string>();
    if (const YAML::Node s = doc["theme_settings"]; s && s.IsMap()) {
      if (s["default_layout"] && s["default_layout"].IsScalar())
        f.DefaultLayout = s["default_layout"].as<std::string>();
      if (const YAML::Node l = s["layouts"]; l && l.IsMap()) {
        for (const auto& kv : l) {
          if (kv.second.IsScalar())
            f.Layouts[kv.first.as<std::string>()] = kv.second.as<std::string>();
        }
      }
    }
  } catch (const YAML::Exception& e) {
    return Fail(Error(fmt::format("read {}: {}", path, e.what())));
  }
  return f;
}

bool folderName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." &&
         name != "..";
}

}  // namespace

Result<ThemeFile> ReadThemeFile(std::string_view root, std::string_view name) {
  if (!folderName(name))
    return Fail(Error(fmt::format("theme name {:?} is not a folder name", name)));
  return readThemeConfig(fmt::format("{}/themes/{}/config/theme.yml", root, name), name);
}

Result<ThemeFile> ReadShopThemeFile(std::string_view root, std::string_view name,
                                    std::int64_t shop) {
  if (!folderName(name))
    return Fail(Error(fmt::format("theme name {:?} is not a folder name", name)));
  const std::string own = fmt::format("{}/config/themes/{}/shop{}.json", root, name, shop);
  if (isFile(own)) return readThemeConfig(own, name);
  return ReadThemeFile(root, name);
}

bool ShopTheme::Hooked(std::string_view module, std::string_view hook) const {
  const auto it = Modules.find(std::string(module));
  if (it == Modules.end()) return false;
  return hook.empty() || it->second.contains(std::string(hook));
}

std::string ShopTheme::LayoutOf(std::string_view page) const {
  const auto it = File.Layouts.find(std::string(page));
  return it != File.Layouts.end() ? it->second : File.DefaultLayout;
}

sql::Task<Result<ShopTheme>> LoadShopTheme(const RequestContext& ctx, const sql::DB& db,
                                           std::string prefix, std::string root,
                                           std::int64_t shop) {
  ShopTheme t;
  auto name = co_await db.QueryRow(
      ctx, fmt::format("SELECT theme_name FROM {}shop WHERE id_shop = ?", prefix),
      shopParams(shop, 1));
  if (!name) co_return Fail(Wrap("read the shop's theme", name.error()));
  if (!*name) co_return Fail(Error(fmt::format("no shop {}", shop)));
  t.Name = (*name)->Text("theme_name");

  // The theme and its parents; the classic theme at the end of the chain is what our
  // pages know how to follow.
  for (std::string next = t.Name; !next.empty() && int(t.Chain.size()) < kMaxParents;) {
    // The shop's own copy of its theme's settings (the back office writes its layouts
    // there); the parents' own files.
    auto file = t.Chain.empty() ? ReadShopThemeFile(root, next, shop) : ReadThemeFile(root, next);
    if (!file) co_return Fail(file.error());
    if (t.Chain.empty()) t.File = *file;
    t.Chain.push_back(next);
    if (std::find(t.Chain.begin(), t.Chain.end(), file->Parent) != t.Chain.end()) break;
    next = file->Parent;
  }
  t.ClassicBased = !t.Chain.empty() && t.Chain.back() == "classic";

  auto modules = co_await db.Query(
      ctx,
      fmt::format("SELECT m.name, h.name AS hook FROM {0}module m "
                  "JOIN {0}module_shop ms ON ms.id_module = m.id_module AND ms.id_shop = ? "
                  "LEFT JOIN {0}hook_module hm ON hm.id_module = m.id_module AND hm.id_shop = ? "
                  "LEFT JOIN {0}hook h ON h.id_hook = hm.id_hook "
                  "WHERE m.active = 1",
                  prefix),
      shopParams(shop, 2));
  if (!modules) co_return Fail(Wrap("read the shop's modules", modules.error()));
  for (const sql::Row& r : *modules) {
    auto& hooks = t.Modules[r.Text("name")];
    if (!r.IsNull("hook")) hooks.insert(r.Text("hook"));
  }
  addAssets(t, root);

  // The modules' own settings: shop-specific values win over global ones.
  auto config = co_await db.Query(
      ctx,
      fmt::format("SELECT name, value, COALESCE(id_shop, 0) AS id_shop FROM {}configuration "
                  "WHERE (name LIKE 'BLOCKSOCIAL\\_%' OR name IN ('PS_SHOP_NAME', "
                  "'PS_SHOP_EMAIL', 'PS_SHOP_PHONE', 'PS_SHOP_COUNTRY_ID', "
                  "'PS_COUNTRY_DEFAULT', 'PSR_ICON_COLOR')) "
                  "AND (id_shop = ? OR id_shop IS NULL OR id_shop = 0) ORDER BY id_shop, name",
                  prefix),
      shopParams(shop, 1));
  if (!config) co_return Fail(Wrap("read the modules' settings", config.error()));
  std::map<std::string, std::string> values;  // the shop's rows come last and win
  for (const sql::Row& r : *config) values[r.Text("name")] = r.Text("value");
  t.ContactName = values["PS_SHOP_NAME"];
  t.ContactEmail = values["PS_SHOP_EMAIL"];
  t.ContactPhone = values["PS_SHOP_PHONE"];
  t.ReassuranceIconColor = values["PSR_ICON_COLOR"];
  // The social follow module's order.
  for (const std::string_view network : kSocialNetworks) {
    std::string key = "BLOCKSOCIAL_" + std::string(network);
    std::transform(key.begin(), key.end(), key.begin(), ::toupper);
    if (const auto it = values.find(key); it != values.end() && !it->second.empty())
      t.Social.emplace_back(std::string(network), it->second);
  }
  const std::string country =
      !values["PS_SHOP_COUNTRY_ID"].empty() && values["PS_SHOP_COUNTRY_ID"] != "0"
          ? values["PS_SHOP_COUNTRY_ID"]
          : values["PS_COUNTRY_DEFAULT"];
  if (!country.empty()) {
    sql::Params countryParams;
    countryParams.emplace_back(country);
    auto names = co_await db.Query(
        ctx, fmt::format("SELECT id_lang, name FROM {}country_lang WHERE id_country = ?", prefix),
        std::move(countryParams));
    if (!names) co_return Fail(Wrap("read the shop's country", names.error()));
    for (const sql::Row& r : *names) t.ContactCountry[r.Int64("id_lang")] = r.Text("name");
  }

  if (t.Hooked("ps_linklist", "displayFooter")) {
    auto blocks = co_await db.Query(
        ctx,
        fmt::format("SELECT lb.id_link_block, lb.content, l.id_lang, l.name FROM {0}link_block lb "
                    "JOIN {0}link_block_shop s ON s.id_link_block = lb.id_link_block "
                    "AND s.id_shop = ? "
                    "JOIN {0}hook h ON h.id_hook = lb.id_hook AND h.name = 'displayFooter' "
                    "LEFT JOIN {0}link_block_lang l ON l.id_link_block = lb.id_link_block "
                    "ORDER BY lb.position, lb.id_link_block",
                    prefix),
        shopParams(shop, 1));
    if (!blocks && !sql::IsNoSuchTable(blocks.error()))
      co_return Fail(Wrap("read the link blocks", blocks.error()));
    if (blocks) {
      for (const sql::Row& r : *blocks) {
        const std::int64_t id = r.Int64("id_link_block");
        if (t.FooterLinks.empty() || t.FooterLinks.back().ID != id) {
          t.FooterLinks.push_back(
              LinkBlock{.ID = id, .Title = {}, .CMS = {}, .ProductPages = {}, .StaticPages = {}});
          parseLinkBlock(r.Text("content"), t.FooterLinks.back());
        }
        if (!r.IsNull("id_lang")) t.FooterLinks.back().Title[r.Int64("id_lang")] = r.Text("name");
      }
    }
  }

  auto titles = co_await db.Query(
      ctx,
      fmt::format("SELECT m.page, ml.id_lang, ml.title, ml.description FROM {0}meta m "
                  "JOIN {0}meta_lang ml ON ml.id_meta = m.id_meta AND ml.id_shop = ?",
                  prefix),
      shopParams(shop, 1));
  if (!titles) co_return Fail(Wrap("read the shop's page titles", titles.error()));
  for (const sql::Row& r : *titles)
    t.PageTitles[r.Text("page")][r.Int64("id_lang")] = {r.Text("title"), r.Text("description")};

  const auto names = [&](std::string_view table) -> sql::Task<Result<std::vector<NamedLink>>> {
    // Both tables have the same shape: id_<table>, name, active, and a <table>_shop link.
    auto rows =
        co_await db.Query(ctx,
                          fmt::format("SELECT t.id_{1} AS id, t.name FROM {0}{1} t "
                                      "JOIN {0}{1}_shop s ON s.id_{1} = t.id_{1} AND s.id_shop = ? "
                                      "WHERE t.active = 1 ORDER BY t.name, t.id_{1}",
                                      prefix, table),
                          shopParams(shop, 1));
    if (!rows) co_return Fail(rows.error());
    std::vector<NamedLink> out;
    for (const sql::Row& r : *rows) out.push_back({r.Int64("id"), r.Text("name")});
    co_return out;
  };
  if (t.Hooked("ps_supplierlist", "displayLeftColumn")) {
    auto list = co_await names("supplier");
    if (!list) co_return Fail(Wrap("read the suppliers", list.error()));
    t.Suppliers = std::move(*list);
  }
  if (t.Hooked("ps_brandlist", "displayLeftColumn")) {
    auto list = co_await names("manufacturer");
    if (!list) co_return Fail(Wrap("read the brands", list.error()));
    t.Brands = std::move(*list);
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(root + "/img/c", ec)) {
    const std::string file = e.path().filename().string();
    if (!file.ends_with(".jpg")) continue;
    const std::string stem = file.substr(0, file.size() - 4);
    if (stem.empty() || stem.size() > 18 || !std::all_of(stem.begin(), stem.end(), ::isdigit))
      continue;
    t.CategoryImages.insert(std::stoll(stem));
  }

  if (t.Hooked("blockreassurance")) {
    auto items = co_await db.Query(
        ctx,
        fmt::format("SELECT r.id_psreassurance, r.icon, r.custom_icon, l.id_lang, l.title, "
                    "l.description FROM {0}psreassurance r "
                    "LEFT JOIN {0}psreassurance_lang l ON l.id_psreassurance = r.id_psreassurance "
                    "WHERE r.status = 1 ORDER BY r.position, r.id_psreassurance",
                    prefix));
    if (!items && !sql::IsNoSuchTable(items.error()))
      co_return Fail(Wrap("read the reassurance blocks", items.error()));
    if (items) {
      std::int64_t last = 0;
      for (const sql::Row& r : *items) {
        if (r.Int64("id_psreassurance") != last) {
          last = r.Int64("id_psreassurance");
          const std::string custom = r.Text("custom_icon");
          t.Reassurance.push_back({custom.empty() ? r.Text("icon") : custom, {}});
        }
        if (!r.IsNull("id_lang"))
          t.Reassurance.back().Text[r.Int64("id_lang")] = {r.Text("title"), r.Text("description")};
      }
    }
  }
  co_return t;
}

}  // namespace storefront::prestashop::theme
