// Reading the shop's pricing data: the shop-wide part once into an immutable snapshot
// (configuration, tax rules, groups, currencies and their formats), swapped atomically
// when reloaded so readers never lock; the per-product part in two statements.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/pricing/pricing.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::pricing {

// Loads everything shop-wide for one shop (eight statements).
Task<Result<std::shared_ptr<const ShopPricing>>> LoadShopPricing(const sql::DB& db,
                                                                 const RequestContext& ctx,
                                                                 const std::string& prefix,
                                                                 std::int64_t shop);

// The product's shop row with its default combination, priorities and group reductions,
// then its specific prices (the product's and catalogue-wide ones, this shop's and every
// shop's, for quantity 1): two statements, on primary keys and an id_product-led key.
// nullopt when the product has no row in the shop.
Task<Result<std::optional<ProductPricing>>> LoadProductPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    std::int64_t product, std::int64_t language = 0);

// The current shop-wide snapshot. Load it before serving; Refresh (or KeepFresh, on the
// event loop of one's choice) replaces it, and a failed reload keeps the previous one.
class Store {
 public:
  Store(std::shared_ptr<sql::DB> db, std::string prefix, std::int64_t shop);

  std::shared_ptr<const ShopPricing> Current() const { return current_.load(); }
  Task<Result<void>> Refresh(const RequestContext& ctx);
  // Reloads every `interval` until ctx is cancelled; failures leave the snapshot as it
  // was and are retried at the next tick.
  Task<void> KeepFresh(const RequestContext& ctx, std::chrono::milliseconds interval);

  Task<Result<std::optional<ProductPricing>>> Product(const RequestContext& ctx,
                                                      std::int64_t product,
                                                      std::int64_t language = 0) const {
    return LoadProductPricing(*db_, ctx, prefix_, shop_, product, language);
  }
  const sql::DB& Database() const { return *db_; }
  const std::string& Prefix() const { return prefix_; }
  std::int64_t ShopID() const { return shop_; }

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::int64_t shop_;
  std::atomic<std::shared_ptr<const ShopPricing>> current_;
};

}  // namespace storefront::prestashop::pricing
