#include "prestashop/shop_state/shop_state.hpp"

#include <fmt/format.h>

#include "prestashop/catalog/shop_settings.hpp"
#include "prestashop/navigation/store.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/routes/service.hpp"
#include "prestashop/session/session.hpp"

namespace storefront::prestashop::shop_state {

std::shared_ptr<const Shop> State::Get(std::int64_t shop) const {
  if (const auto it = Shops.find(shop); it != Shops.end()) return it->second;
  return Shops.at(DefaultShop);
}

Store::Store(LoadOptions opts, cache::Snapshots::Options reload)
    : opts_(std::move(opts)), reloader_(std::make_shared<cache::Snapshots>(std::move(reload))) {
  if (!opts_.sessionDB) opts_.sessionDB = opts_.db;
  reloader_->Add("shop state", [this](const RequestContext& c) { return Refresh(c); });
}

Store::~Store() { Stop(); }

namespace {

struct ShopRow {
  std::int64_t id = 0, group = 0;
};

}  // namespace

Task<Result<std::shared_ptr<const State>>> Store::load(const RequestContext& ctx) {
  const sql::DB& db = *opts_.db;
  auto table = co_await configuration::LoadTable(ctx, db, opts_.prefix);
  if (!table) co_return Fail(Wrap("load shop state", table.error()));

  // The shops served: the active ones, and the first by id, which a visit that names no
  // shop is taken to be for.
  const std::string shopsQuery = fmt::format(
      "SELECT id_shop, id_shop_group, active, deleted FROM {}shop ORDER BY id_shop", opts_.prefix);
  auto shops = co_await db.Query(ctx, shopsQuery);
  if (!shops) co_return Fail(Wrap("load shop state: shops", shops.error()));
  if (shops->empty()) co_return Fail("load shop state: the shop table has no shop");
  // Configuration::get reads a shop's and its group's rows only while the multistore
  // feature is on (Shop::isFeatureActive: the first PS_MULTISHOP_FEATURE_ACTIVE row is
  // true and there is more than one shop); otherwise every shop reads the global rows.
  const auto feature = table->FirstValue("PS_MULTISHOP_FEATURE_ACTIVE");
  const bool multistore = feature && !feature->empty() && *feature != "0" && shops->size() > 1;
  std::vector<ShopRow> served;
  for (const sql::Row& r : *shops) {
    if (served.empty() || (r.Int64("active") != 0 && r.Int64("deleted") == 0))
      served.push_back(ShopRow{r.Int64("id_shop"), r.Int64("id_shop_group")});
  }

  auto types = co_await images::LoadImageTypes(ctx, db, opts_.prefix);
  if (!types) co_return Fail(Wrap("load shop state", types.error()));

  using Clock = std::chrono::steady_clock;
  const std::int64_t now = Clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
  const std::int64_t missingAt = linkBlocksMissingAt_.load();
  navigation::LinkBlocks linkBlocks{
      .Read = missingAt == kPresent ||
              now - missingAt >= opts_.linkBlockRecheck / std::chrono::nanoseconds(1),
      .Missing = false};
  bool linkBlocksMissing = false;

  const routes::Service urlLoader(opts_.db, opts_.prefix);
  const session::Service sessionLoader(opts_.sessionDB, opts_.prefix);

  auto state = std::make_shared<State>();
  state->DefaultShop = served.front().id;
  for (const ShopRow& row : served) {
    auto shop = std::make_shared<Shop>();
    shop->ID = row.id;
    shop->GroupID = row.group;
    shop->Config = multistore ? table->ForShop(row.id, row.group) : table->ForShop(0, 0);
    const std::string where = fmt::format("load shop state: shop {}", row.id);

    auto urls = co_await urlLoader.LoadURLSettings(ctx, shop->Config, row.id);
    if (!urls) co_return Fail(WrapText(where + ": languages", urls.error()));
    shop->URLs = std::move(*urls);
    auto rule = routes::CategoryRouteOf(shop->Config);
    if (!rule) co_return Fail(WrapText(where + ": category rule", rule.error()));
    shop->CategoryRule = std::make_shared<const routes::CategoryRoute>(std::move(*rule));

    auto settings = co_await catalog::LoadShopSettings(ctx, db, opts_.prefix, shop->Config);
    if (!settings) co_return Fail(WrapText(where, settings.error()));
    shop->Settings = std::move(*settings);

    auto visitor = co_await sessionLoader.LoadSettings(ctx, shop->Config, row.id, row.group);
    if (!visitor) co_return Fail(WrapText(where + ": visitor settings", visitor.error()));
    shop->Session = std::make_shared<const session::ShopSettings>(std::move(*visitor));

    navigation::LinkBlocks blocks = linkBlocks;
    auto nav = co_await navigation::LoadShopNavigation(db, ctx, opts_.prefix, row.id, shop->Config,
                                                       shop->URLs, *shop->CategoryRule, &blocks);
    if (!nav) co_return Fail(WrapText(where, nav.error()));
    shop->Navigation = std::move(*nav);
    linkBlocksMissing = linkBlocksMissing || blocks.Missing;

    auto pricing = co_await pricing::LoadShopPricing(db, ctx, opts_.prefix, row.id, shop->Config);
    if (!pricing) co_return Fail(WrapText(where, pricing.error()));
    shop->Pricing = std::move(*pricing);

    shop->Images =
        std::make_shared<const images::Catalog>(*types, shop->URLs.Rewriting, opts_.shopBaseURL);
    if (opts_.followTheme) {
      auto read = co_await theme::LoadShopTheme(ctx, db, opts_.prefix, opts_.projectRoot, row.id);
      if (read) {
        shop->Theme = std::make_shared<const theme::ShopTheme>(std::move(*read));
      } else {
        shop->ThemeError = read.error().Message();
        if (const auto before = Current(); before && before->Shops.contains(row.id))
          shop->Theme = before->Shops.at(row.id)->Theme;
      }
    }
    state->Shops.emplace(row.id, std::move(shop));
  }
  if (linkBlocks.Read) linkBlocksMissingAt_.store(linkBlocksMissing ? now : kPresent);
  state->Generation = generation_.fetch_add(1) + 1;
  co_return std::shared_ptr<const State>(std::move(state));
}

Task<Result<void>> Store::Refresh(const RequestContext& ctx) {
  auto next = co_await load(ctx);
  if (!next) co_return Fail(next.error());
  Publish(std::move(*next));
  co_return Result<void>{};
}

void Store::Start() { reloader_->Start(); }

void Store::Stop() { reloader_->Stop(); }

void Store::Reload() { reloader_->Trigger(); }

bool ReadsTable(const std::string& table) {
  // The configuration, shops, languages, currencies, the category tree, page URLs and CMS
  // pages, link lists, image types, taxes, groups, countries, and the modules and hooks
  // (the listing's module, the theme's blocks).
  static constexpr std::string_view kFamilies[] = {
      "configuration", "shop",   "lang",       "currency", "category", "meta",
      "cms",           "link_block", "linksblock", "image_type", "tax",  "group",
      "country",       "module", "hook",       "theme",    "contact",  "reassurance",
      "social",        "manufacturer", "supplier", "store"};
  for (const std::string_view f : kFamilies) {
    if (table.starts_with(f)) return true;
  }
  return false;
}

}  // namespace storefront::prestashop::shop_state
