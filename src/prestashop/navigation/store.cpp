#include "prestashop/navigation/store.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "core/task.hpp"

namespace storefront::prestashop::navigation {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The statements bind the shop id and nothing else, so times must equal the number of "?" marks in
// the statement.
sql::Params shopParams(std::int64_t shop, int times) {
  sql::Params p;
  for (int i = 0; i < times; ++i) p.emplace_back(shop);
  return p;
}

// The listing's settings from the shop's configuration values.
void applySettings(ShopNavigation& nav, const configuration::Values& config) {
  if (const std::int64_t n = config.Int("PS_PRODUCTS_PER_PAGE", 0); n > 0) nav.ProductsPerPage = n;
  if (const std::int64_t n = config.Int("PS_CURRENCY_DEFAULT", 0); n > 0) nav.DefaultCurrency = n;
  if (const auto rule = config.Get("PS_ROUTE_cms_rule"); rule && !rule->empty())
    nav.CMSRule = std::string(*rule);
  // A shop without the rows lists as the installer sets them up: by position, ascending.
  nav.DefaultOrder = DefaultListingOrder(config.Text("PS_PRODUCTS_ORDER_BY", "4"),
                                         config.Text("PS_PRODUCTS_ORDER_WAY", "0"));
}

}  // namespace

std::string DefaultListingOrder(std::string_view by, std::string_view way) {
  // Tools::getProductsOrder: the stored value, cast to an integer (a missing or wordy one
  // is 0), picks from the shop's list; a number outside it is the position, ascending.
  static constexpr std::array<std::string_view, 8> kBy{"name",     "price",    "date_add",
                                                       "date_upd", "position", "manufacturer_name",
                                                       "quantity", "reference"};
  static constexpr std::array<std::string_view, 2> kWay{"asc", "desc"};
  const auto pick = [](std::string_view v, const auto& list, std::string_view fallback) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    long long n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n >= 0 && static_cast<std::size_t>(n) < list.size() ? list[static_cast<std::size_t>(n)]
                                                               : fallback;
  };
  return fmt::format("product.{}.{}", pick(by, kBy, "position"), pick(way, kWay, "asc"));
}

void AppendBlockCMS(std::string_view content, std::vector<std::int64_t>& ids) {
  boost::system::error_code ec;
  // The overload with an error code reports malformed content through ec instead of throwing.
  const json::value v = json::parse(content, ec);
  if (ec || !v.is_object()) return;
  const json::value* cms = v.as_object().if_contains("cms");
  if (!cms || !cms->is_array()) return;
  for (const json::value& id : cms->as_array()) {
    // Ids may be stored as numbers or as strings, and other kinds of value are skipped. For ["1",
    // 4, false] this appends 1 and 4. Whether a page exists is not checked here; the loader
    // matches the ids against the active pages.
    if (id.is_int64()) {
      ids.push_back(id.as_int64());
    } else if (id.is_string()) {
      const std::string text(id.as_string());
      if (const std::int64_t n = std::strtoll(text.c_str(), nullptr, 10); n > 0) ids.push_back(n);
    }
  }
}

Task<Result<std::shared_ptr<const ShopNavigation>>> LoadShopNavigation(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    const configuration::Values& config, const routes::URLSettings& urls,
    const routes::CategoryRoute& categoryRule, LinkBlocks* linkBlocks) {
  auto nav = std::make_shared<ShopNavigation>();
  nav->URLs = urls;
  nav->CategoryRule = categoryRule;

  applySettings(*nav, config);

  // Who lists the categories: the first active module on the search provider hook, as
  // the shop's listing asks them in order (modules the shop has not enabled are skipped).
  const std::string providerQuery = fmt::format(
      "SELECT m.name FROM {0}hook h "
      "JOIN {0}hook_module hm ON hm.id_hook = h.id_hook AND hm.id_shop = ? "
      "JOIN {0}module m ON m.id_module = hm.id_module AND m.active = 1 "
      "JOIN {0}module_shop ms ON ms.id_module = m.id_module AND ms.id_shop = hm.id_shop "
      "WHERE h.name = 'productSearchProvider' ORDER BY hm.position LIMIT 1",
      prefix);
  auto provider = co_await db.Query(ctx, providerQuery, shopParams(shop, 1));
  if (!provider) co_return Fail(Wrap("load navigation: search provider", provider.error()));
  if (!provider->empty()) nav->ListingModule = provider->front().Text("name");

  // The tree of the shop with every name of the shop, one row per category and language.
  const std::string treeQuery = fmt::format(
      "SELECT c.id_category, c.id_parent, c.nleft, c.nright, c.level_depth, c.active, "
      "cs.position, cl.id_lang, cl.name, cl.link_rewrite "
      "FROM {0}category c "
      "JOIN {0}category_shop cs ON cs.id_category = c.id_category AND cs.id_shop = ? "
      "LEFT JOIN {0}category_lang cl ON cl.id_category = c.id_category AND cl.id_shop = ?",
      prefix);
  auto tree = co_await db.Query(ctx, treeQuery, shopParams(shop, 2));
  if (!tree) co_return Fail(Wrap("load navigation: categories", tree.error()));
  for (const sql::Row& r : *tree) {
    Category& c = nav->Categories[r.Int64("id_category")];
    c.ID = r.Int64("id_category");
    c.Parent = r.Int64("id_parent");
    c.NLeft = r.Int64("nleft");
    c.NRight = r.Int64("nright");
    c.Depth = r.Int64("level_depth");
    c.Position = r.Int64("position");
    c.Active = r.Int64("active") != 0;
    if (!r.IsNull("id_lang")) c.Text[r.Int64("id_lang")] = {r.Text("name"), r.Text("link_rewrite")};
  }
  for (const auto& [id, c] : nav->Categories) {
    if (c.Active && id != c.Parent) nav->Children[c.Parent].push_back(id);
  }
  for (auto& [parent, ids] : nav->Children) {
    std::sort(ids.begin(), ids.end(), [&](std::int64_t a, std::int64_t b) {
      const Category &x = nav->Categories[a], &y = nav->Categories[b];
      return x.Position != y.Position ? x.Position < y.Position : a < b;
    });
  }

  const std::string pagesQuery = fmt::format(
      "SELECT m.page, ml.id_lang, ml.url_rewrite FROM {0}meta m "
      "JOIN {0}meta_lang ml ON ml.id_meta = m.id_meta AND ml.id_shop = ?",
      prefix);
  auto pages = co_await db.Query(ctx, pagesQuery, shopParams(shop, 1));
  if (!pages) co_return Fail(Wrap("load navigation: pages", pages.error()));
  for (const sql::Row& r : *pages)
    nav->Pages[r.Text("page")][r.Int64("id_lang")] = r.Text("url_rewrite");

  // The footer lists the CMS pages the shop's link blocks name, in their order; a shop
  // without the link list module's tables lists the active pages of its top CMS category.
  const std::string blocksQuery = fmt::format(
      "SELECT lb.content FROM {0}link_block lb "
      "JOIN {0}link_block_shop s ON s.id_link_block = lb.id_link_block AND s.id_shop = ? "
      "ORDER BY lb.position, lb.id_link_block",
      prefix);
  std::optional<std::vector<std::int64_t>> listed;
  if (!linkBlocks || linkBlocks->Read) {
    auto blocks = co_await db.Query(ctx, blocksQuery, shopParams(shop, 1));
    if (!blocks && !sql::IsNoSuchTable(blocks.error()))
      co_return Fail(Wrap("load navigation: link blocks", blocks.error()));
    if (linkBlocks) linkBlocks->Missing = !blocks;
    if (blocks) {
      listed.emplace();
      for (const sql::Row& r : *blocks) AppendBlockCMS(r.Text("content"), *listed);
    }
  }

  const std::string cmsQuery = fmt::format(
      "SELECT c.id_cms, c.id_cms_category, c.position, cl.id_lang, cl.meta_title, "
      "cl.link_rewrite "
      "FROM {0}cms c JOIN {0}cms_shop s ON s.id_cms = c.id_cms AND s.id_shop = ? "
      "LEFT JOIN {0}cms_lang cl ON cl.id_cms = c.id_cms AND cl.id_shop = ? "
      "WHERE c.active = 1 ORDER BY c.position, c.id_cms",
      prefix);
  auto cms = co_await db.Query(ctx, cmsQuery, shopParams(shop, 2));
  if (!cms) co_return Fail(Wrap("load navigation: cms pages", cms.error()));
  std::map<std::int64_t, CMSPage> active;
  std::vector<std::int64_t> topCategory;
  for (const sql::Row& r : *cms) {
    const std::int64_t id = r.Int64("id_cms");
    CMSPage& p = active[id];
    if (p.ID == 0) {
      p = CMSPage{id, r.Int64("position"), {}};
      if (r.Int64("id_cms_category") == 1) topCategory.push_back(id);
    }
    if (!r.IsNull("id_lang"))
      p.Text[r.Int64("id_lang")] = {r.Text("meta_title"), r.Text("link_rewrite")};
  }
  for (const std::int64_t id : listed ? *listed : topCategory) {
    const auto it = active.find(id);
    const bool seen = std::any_of(nav->FooterCMS.begin(), nav->FooterCMS.end(),
                                  [id](const CMSPage& p) { return p.ID == id; });
    if (it != active.end() && !seen) nav->FooterCMS.push_back(it->second);
  }

  const std::string currencyQuery = fmt::format(
      "SELECT c.id_currency, c.iso_code, c.name AS default_name, cl.id_lang, cl.name, cl.symbol "
      "FROM {0}currency c "
      "JOIN {0}currency_shop cs ON cs.id_currency = c.id_currency AND cs.id_shop = ? "
      "LEFT JOIN {0}currency_lang cl ON cl.id_currency = c.id_currency "
      "WHERE c.active = 1 AND c.deleted = 0 ORDER BY c.id_currency",
      prefix);
  auto currencies = co_await db.Query(ctx, currencyQuery, shopParams(shop, 1));
  if (!currencies) co_return Fail(Wrap("load navigation: currencies", currencies.error()));
  for (const sql::Row& r : *currencies) {
    const std::int64_t id = r.Int64("id_currency");
    if (nav->Currencies.empty() || nav->Currencies.back().ID != id)
      nav->Currencies.push_back(Currency{id, r.Text("iso_code"), {}, r.Text("default_name")});
    if (!r.IsNull("id_lang"))
      nav->Currencies.back().Text[r.Int64("id_lang")] = {r.Text("name"), r.Text("symbol")};
  }
  // The switcher names each language as the shop's does: its name without the
  // parenthesised English one ("Français (French)" is "Français").
  const std::string langQuery =
      fmt::format("SELECT id_lang, name FROM {}lang WHERE active = 1", prefix);
  auto langs = co_await db.Query(ctx, langQuery);
  if (!langs) co_return Fail(Wrap("load navigation: languages", langs.error()));
  for (const sql::Row& r : *langs) {
    std::string name = r.Text("name");
    if (const std::size_t paren = name.find(" ("); paren != std::string::npos) name.resize(paren);
    nav->LanguageNames[r.Int64("id_lang")] = std::move(name);
  }
  co_return std::shared_ptr<const ShopNavigation>(std::move(nav));
}

}  // namespace storefront::prestashop::navigation
