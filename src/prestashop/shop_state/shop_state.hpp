// The shop state: everything shop-wide the service reads (the configuration with the
// shop's precedence, languages, URL settings, navigation, pricing-wide data, image types
// and the visitor session's settings) as one immutable value per shop, loaded whole by
// one reloader and published atomically. A request takes one handle to it and keeps it
// for its whole life, so one page never mixes two generations.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cache/snapshots.hpp"
#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/configuration/configuration.hpp"
#include "prestashop/images/images.hpp"
#include "prestashop/model/shop.hpp"
#include "prestashop/navigation/navigation.hpp"
#include "prestashop/pricing/pricing.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/session/settings.hpp"
#include "prestashop/theme/theme.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::shop_state {

// One shop's part: every value is that shop's (its configuration values resolved as
// Configuration::get resolves them in its context).
struct Shop {
  std::int64_t ID = 0;
  std::int64_t GroupID = 0;
  configuration::Values Config;
  routes::URLSettings URLs;
  // PS_ROUTE_category_rule, compiled: the menu's links (the service matches paths with
  // the rules of the generation it started with).
  std::shared_ptr<const routes::CategoryRoute> CategoryRule;
  shop::Settings Settings;  // name, logo, favicon, languages: what the frame shows
  std::shared_ptr<const session::ShopSettings> Session;
  std::shared_ptr<const navigation::ShopNavigation> Navigation;
  std::shared_ptr<const pricing::ShopPricing> Pricing;
  std::shared_ptr<const images::Catalog> Images;
  // The shop's front theme and its modules' settings, when the service follows it
  // (LoadOptions::followTheme); null otherwise. A reload that cannot read it keeps the
  // last generation's.
  std::shared_ptr<const theme::ShopTheme> Theme;
  std::string ThemeError;  // why the last read of the theme failed; "" when it did not
};

// One generation of the whole state.
struct State {
  std::uint64_t Generation = 0;
  // The shop the service serves when a visit names none: the first shop by id, as the
  // visit stage has always taken it.
  std::int64_t DefaultShop = 0;
  std::map<std::int64_t, std::shared_ptr<const Shop>> Shops;  // the active shops and DefaultShop

  // The visit's shop, else the default shop. Never null in a loaded state.
  const Shop& For(std::int64_t shop) const { return *Get(shop); }
  std::shared_ptr<const Shop> Get(std::int64_t shop) const;
  const Shop& Default() const { return For(DefaultShop); }
};

// What the loader reads with and builds from.
struct LoadOptions {
  std::shared_ptr<sql::DB> db{};  // the catalogue's handle (the replica when there is one)
  // The primary, whose visitor tables' columns the session settings list; null: db.
  std::shared_ptr<sql::DB> sessionDB{};
  std::string prefix{};
  std::string shopBaseURL{};  // put before image addresses (empty: from the site root)
  // How long the link list module's tables are taken to be absent before asking again.
  std::chrono::milliseconds linkBlockRecheck{std::chrono::minutes(5)};
  // Read the shop's theme (STOREFRONT_THEME=shop) from its installation directory.
  bool followTheme = false;
  std::string projectRoot{};
};

// Whether the state is read from this table of the shop (named without its prefix): a
// change to it calls for a reload.
bool ReadsTable(const std::string& table);

// Loads, publishes and reloads the state. Reload() asks for a load now (the database's
// change feed calls it on a change to the tables the state reads); the background loop
// loads every interval, a failed load keeps the generation in use.
class Store {
 public:
  // reload: the background loop's interval (SNAPSHOT_MAX_AGE) and reports.
  Store(LoadOptions opts, cache::Snapshots::Options reload);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The generation in use; null before the first successful Refresh. Any thread, no lock.
  std::shared_ptr<const State> Current() const { return current_.load(std::memory_order_acquire); }

  // Loads a whole new generation on the caller's loop and publishes it; on failure the
  // current one stays.
  Task<Result<void>> Refresh(const RequestContext& ctx);
  // Makes `next` the generation in use (Refresh's last step; tests publish their own).
  void Publish(std::shared_ptr<const State> next) {
    current_.store(std::move(next), std::memory_order_release);
  }

  // Reloads every interval on a thread of its own, until Stop. Call after the first
  // Refresh.
  void Start();
  void Stop();
  // Asks the background loop for a load now (any thread), after the one in progress;
  // nothing before Start.
  void Reload();
  // The reloader, for readiness (the age of the generation in use).
  std::shared_ptr<const cache::Snapshots> Reloader() const { return reloader_; }

 private:
  Task<Result<std::shared_ptr<const State>>> load(const RequestContext& ctx);

  LoadOptions opts_;
  std::atomic<std::shared_ptr<const State>> current_;
  std::atomic<std::uint64_t> generation_{0};
  // When a load last found the link block tables missing (steady clock, ns); kPresent:
  // they were there, or nobody looked yet.
  static constexpr std::int64_t kPresent = INT64_MIN;
  std::atomic<std::int64_t> linkBlocksMissingAt_{kPresent};
  std::shared_ptr<cache::Snapshots> reloader_;
};

}  // namespace storefront::prestashop::shop_state
