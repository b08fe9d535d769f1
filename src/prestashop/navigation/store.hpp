// Reading the shop's navigation into an immutable snapshot, swapped atomically when it
// is reloaded so readers never lock; a failed reload keeps the previous snapshot.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/time_source.hpp"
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

// Loads the shop's navigation (eight statements, seven when link blocks are skipped): settings,
// the listing's search module, categories with their names, page URLs, footer link blocks and CMS
// pages, currencies and language names. urls and categoryRule are the shop's URL settings and
// category rule, read at start-up.
Task<Result<std::shared_ptr<const ShopNavigation>>> LoadShopNavigation(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    const routes::URLSettings& urls, const routes::CategoryRoute& categoryRule,
    LinkBlocks* linkBlocks = nullptr);

// The order a listing has without "order", from PS_PRODUCTS_ORDER_BY and _WAY as stored:
// "product.position.asc" and the like.
std::string DefaultListingOrder(std::string_view by, std::string_view way);

// Appends the CMS page ids a link block's content names ({"cms":["1","4"], ...}), in
// order; content that is not such JSON names none.
void AppendBlockCMS(std::string_view content, std::vector<std::int64_t>& ids);

class Store {
 public:
  // A refresh that finds the link list module's tables missing skips them for
  // linkBlockRecheck (by `time`; null: the real clocks), so a shop without that module
  // logs the failed statement once.
  Store(std::shared_ptr<sql::DB> db, std::string prefix, std::int64_t shop,
        routes::URLSettings urls, routes::CategoryRoute categoryRule,
        std::chrono::milliseconds linkBlockRecheck = kLinkBlockRecheck,
        const clock::Source* time = nullptr);

  // Null until the first successful Refresh.
  std::shared_ptr<const ShopNavigation> Current() const { return current_.load(); }
  Task<Result<void>> Refresh(const RequestContext& ctx);

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::int64_t shop_;
  routes::URLSettings urls_;
  routes::CategoryRoute categoryRule_;
  std::chrono::milliseconds linkBlockRecheck_;
  const clock::Source& time_;
  // When a refresh last found the link block tables missing (steady clock, ns); kPresent:
  // they were there, or nobody looked yet.
  static constexpr std::int64_t kPresent = INT64_MIN;
  std::atomic<std::int64_t> linkBlocksMissingAt_{kPresent};
  std::atomic<std::shared_ptr<const ShopNavigation>> current_;
};

}  // namespace storefront::prestashop::navigation
