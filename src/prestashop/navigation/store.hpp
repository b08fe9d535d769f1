// Reading the shop's navigation (menu, page URLs, footer, currencies) for one shop, as
// one immutable value of the shop state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/configuration/configuration.hpp"
#include "prestashop/navigation/navigation.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::navigation {

// The footer's link blocks for one load: Read false skips their statement (the shop is
// known to lack the link list module's tables); the load sets Missing when it finds
// them absent.
struct LinkBlocks {
  bool Read = true;
  bool Missing = false;
};

// How long a store trusts that the link list module's tables are absent before it
// looks again: long enough to keep the log quiet, short enough to notice an install.
inline constexpr std::chrono::milliseconds kLinkBlockRecheck{std::chrono::minutes(5)};

// Loads the shop's navigation (seven statements, six when link blocks are skipped): the
// listing's search module, categories with their names, page URLs, footer link blocks and
// CMS pages, currencies and language names; the listing's settings from the shop's
// configuration values. urls and categoryRule are the shop's URL settings and category rule.
Task<Result<std::shared_ptr<const ShopNavigation>>> LoadShopNavigation(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    const configuration::Values& config, const routes::URLSettings& urls,
    const routes::CategoryRoute& categoryRule, LinkBlocks* linkBlocks = nullptr);

// The order a listing has without "order", from PS_PRODUCTS_ORDER_BY and _WAY as stored:
// "product.position.asc" and the like.
std::string DefaultListingOrder(std::string_view by, std::string_view way);

// Appends the CMS page ids a link block's content names ({"cms":["1","4"], ...}), in
// order; content that is not such JSON names none.
void AppendBlockCMS(std::string_view content, std::vector<std::int64_t>& ids);

}  // namespace storefront::prestashop::navigation
