// Reading the shop's pricing data: the shop-wide part (configuration, tax rules, groups,
// currencies and their formats) as one immutable value of the shop state; the per-product
// part in two statements, kept in a bounded cache with a freshness bound when one is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cache/cache.hpp"
#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/configuration/configuration.hpp"
#include "prestashop/pricing/offer.hpp"
#include "prestashop/pricing/pricing.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::pricing {

// Loads everything shop-wide for one shop (five statements) with its configuration values.
Task<Result<std::shared_ptr<const ShopPricing>>> LoadShopPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    const configuration::Values& config);

// The product's shop row with its default combination, priorities and group reductions,
// then its specific prices (the product's and catalogue-wide ones, this shop's and every
// shop's, for quantity 1): two statements, on primary keys and an id_product-led key.
// nullopt when the product has no row in the shop.
Task<Result<std::optional<ProductPricing>>> LoadProductPricing(
    const sql::DB& db, const RequestContext& ctx, const std::string& prefix, std::int64_t shop,
    std::int64_t product, std::int64_t language = 0);

// The per-product pricing rows of one shop database; the shop-wide part is the shop
// state's (LoadShopPricing).
class Store {
 public:
  Store(std::shared_ptr<sql::DB> db, std::string prefix, std::int64_t shop);

  // From now on the per-product rows below are kept in `shared`'s entries, under its
  // memory and freshness bounds. Call before serving; without it every read loads.
  template <class U>
  void KeepRowsIn(const cache::Cache<U>& shared) {
    pricing_.emplace(shared, PricingBytes);
    combinations_.emplace(shared, CombinationsBytes);
  }

  // The product's pricing rows in `shop`, with `language`'s availability texts; null when
  // the product has no row in the shop.
  Task<Result<std::shared_ptr<const ProductPricing>>> Product(const RequestContext& ctx,
                                                              std::int64_t shop,
                                                              std::int64_t product,
                                                              std::int64_t language) const;
  // Several products' rows, in the order asked (null where a product has no row): the
  // ones in memory from there, all the others in one batch of two statements.
  Task<Result<std::vector<std::shared_ptr<const ProductPricing>>>> Products(
      const RequestContext& ctx, std::int64_t shop, std::span<const std::int64_t> products,
      std::int64_t language) const;
  // The product's combinations with their attributes in `language` and their stock.
  Task<Result<std::shared_ptr<const Combinations>>> ProductCombinations(
      const RequestContext& ctx, std::int64_t shop, std::int64_t product,
      std::int64_t language) const;

  const sql::DB& Database() const { return *db_; }
  const std::string& Prefix() const { return prefix_; }
  std::int64_t ShopID() const { return shop_; }

  // Keys of the kept rows (every field that changes what is read) and their estimated
  // bytes.
  static std::string PricingKey(std::int64_t shop, std::int64_t product, std::int64_t language);
  static std::string CombinationsKey(std::int64_t shop, std::int64_t product,
                                     std::int64_t language);
  static std::size_t PricingBytes(const std::optional<ProductPricing>& p);
  static std::size_t CombinationsBytes(const Combinations& c);

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::int64_t shop_;
  // Set before serving, read-only after. A product without a row is kept as nullopt.
  std::optional<cache::Cache<std::optional<ProductPricing>>> pricing_;
  std::optional<cache::Cache<Combinations>> combinations_;
};

}  // namespace storefront::prestashop::pricing
