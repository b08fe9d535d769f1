// The shop's catalogue as product and category pages show it, read straight from
// the shop's database, and the shop language a request path names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/catalog/not_found.hpp"
#include "prestashop/model/catalog.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::catalog {

// What product links need from a product's rows (the page's, its translations', each
// card's) beyond id, slug, EAN-13 and the default category: fixed at start-up by the
// shop's product rule, so a rule without them reads nothing more.
struct CardLinkFields {
  bool Categories = false;  // the rule uses "{categories}"
  std::int64_t RootCategoryID = 1;
  std::int64_t HomeCategoryID = 2;
  // The text keywords the rule uses (LinkKeywords), made URL-safe as they are read.
  bool Reference = false;
  bool Manufacturer = false;
  bool Supplier = false;
  bool MetaKeywords = false;
  bool MetaTitle = false;
  bool Tags = false;
  bool AllowAccentedChars = false;  // PS_ALLOW_ACCENTED_CHARS_URL, for Str2URL

  bool AnyText() const {
    return Reference || Manufacturer || Supplier || MetaKeywords || MetaTitle || Tags;
  }
};

// Reads the catalogue; immutable after construction and shared by all requests.
// Every statement runs under the caller's context and nothing is cached.
class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix, CardLinkFields cardFields = {});

  // The product by id when req.ID is not 0, otherwise by slug, with its images and its
  // slug in every language; ErrNotFound() when no row matches in the language and shop
  // asked for, or the shop does not show it (inactive, or visibility neither "both" nor
  // "catalog") and has no redirect. With a redirect only ID and Redirect are set.
  sql::Task<Result<ProductPageData>> GetProductPage(const RequestContext& ctx,
                                                    ProductPageRequest req) const;
  // What a link to the product needs, shown or not; ErrNotFound() without a row.
  sql::Task<Result<ProductLinkData>> GetProductLink(const RequestContext& ctx,
                                                    std::int64_t productID, std::int64_t languageID,
                                                    std::int64_t shopID) const;
  // The category's link_rewrite; ErrNotFound() without a row.
  sql::Task<Result<std::string>> GetCategorySlug(const RequestContext& ctx, std::int64_t categoryID,
                                                 std::int64_t languageID,
                                                 std::int64_t shopID) const;
  // The category, active and in the shop (in the language asked for, else in its
  // lowest-numbered language) with one page of its products in the order asked for (the
  // cards and their count) and its slug in every language; ErrNotFound() when there is
  // no such category.
  sql::Task<Result<CategoryPageData>> GetCategoryPage(const RequestContext& ctx,
                                                      CategoryPageRequest req) const;
  // The language named by the path's first segment (2 to 5 bytes, looked up
  // lower-cased by iso code), or `fallback`. Never fails.
  sql::Task<std::int64_t> ResolveLanguageID(const RequestContext& ctx, std::string_view path,
                                            std::int64_t fallback) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  sql::Task<Result<std::optional<std::int64_t>>> lookupCategoryID(const RequestContext& ctx,
                                                                  std::string slug,
                                                                  std::int64_t languageID,
                                                                  std::int64_t shopID) const;

  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  CardLinkFields linkFields_;
  // Statement texts with the prefix in place, built once.
  std::string queryByID_;
  std::string queryBySlug_;
  std::string imagesQuery_;
  std::string detailsQuery_;
  std::string linkedQuery_;
  std::string productTranslationsQuery_;
  std::string lookupID_;
  std::string categoryQuery_;
  std::string categoryFallbackQuery_;
  // One card statement per SortOrder, by the core's and the faceted module's rules.
  std::array<std::string, kSortOrders> coreCardQueries_;
  std::array<std::string, kSortOrders> facetedCardQueries_;
  std::string productCountQuery_;
  std::string categoryTranslationsQuery_;
  std::string categorySlugQuery_;
  std::string languageQuery_;
};

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix);

// The data sheet and the attachments from the rows of the product's details statement
// (kind "feature" or "file"); attachments only when the product's cache says it has any.
void ScanDetails(const sql::Rows& rows, bool hasAttachments, ProductPageData& page);

// The first path segment that language resolution looks up, or "" when the path
// has none of 2 to 5 bytes. Shared with the page handlers' link prefix rule.
std::string LanguageSegment(std::string_view path);

}  // namespace storefront::prestashop::catalog
