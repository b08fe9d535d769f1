// The catalogue's page reads through a bounded in-memory cache: the rows a page is
// built from (never its HTML, never the visitor's cart or customer), each kept for at
// most CATALOG_MAX_AGE, so a change in the shop shows within that bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "cache/cache.hpp"
#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/model/catalog.hpp"

namespace storefront::prestashop::catalog {

// The cache's options from the settings CATALOG_MAX_AGE (zero turns the cache off),
// CATALOG_CACHE_BYTES and CATALOG_STALE_IF_ERROR (zero: none). The entries feed the
// storefront_cache_* metrics.
cache::Options CacheOptions(std::chrono::milliseconds maxAge, std::size_t bytes,
                            std::chrono::milliseconds staleIfError = {});

// GetProductPage, GetCategoryPage and the redirect targets' links of `inner`, with their
// answers kept by request: found rows and "not found" alike; failures are not kept.
class CachedService {
 public:
  CachedService(std::shared_ptr<const Service> inner, cache::Options opts);

  sql::Task<Result<ProductPageData>> GetProductPage(const RequestContext& ctx,
                                                    ProductPageRequest req) const;
  sql::Task<Result<CategoryPageData>> GetCategoryPage(const RequestContext& ctx,
                                                      CategoryPageRequest req) const;
  // The link fields and slug a redirect of a product no longer shown points to.
  sql::Task<Result<ProductLinkData>> GetProductLink(const RequestContext& ctx,
                                                    std::int64_t productID, std::int64_t languageID,
                                                    std::int64_t shopID) const;
  sql::Task<Result<std::string>> GetCategorySlug(const RequestContext& ctx, std::int64_t categoryID,
                                                 std::int64_t languageID,
                                                 std::int64_t shopID) const;

  cache::Stats Read() const { return cache_.Read(); }
  const Service& Inner() const { return *inner_; }

  // One entry: a page's rows, or the error that said there is no such page.
  struct Entry;
  // The cache the pages' rows live in, for the other per-product rows to share its
  // memory bound and freshness bound (cache::Cache's view constructor).
  const cache::Cache<Entry>& Rows() const { return cache_; }

 private:
  std::shared_ptr<const Service> inner_;
  cache::Cache<Entry> cache_;
};

// The keys: every field of the request that changes the rows read.
std::string ProductPageKey(const ProductPageRequest& req);
std::string CategoryPageKey(const CategoryPageRequest& req);

// The estimated bytes of a page's rows (the record and its texts).
std::size_t ApproxBytes(const ProductPageData& p);
std::size_t ApproxBytes(const CategoryPageData& c);

}  // namespace storefront::prestashop::catalog
