#include "prestashop/catalog/catalog.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "prestashop/catalog/statement.hpp"

namespace storefront::prestashop::catalog {
namespace {

constexpr std::string_view kQueryByID = R"(
SELECT p.id_product AS id,
       pl.name AS name,
       pl.link_rewrite AS slug,
       pl.description_short AS short_description,
       pl.description AS description,
       ps.price AS price,
       i.id_image AS cover_image_id,
       p.id_category_default AS category_id,
       cl.link_rewrite AS category_slug,
       cl.name AS category_name
FROM %sproduct p
JOIN %sproduct_lang pl ON pl.id_product = p.id_product
JOIN %sproduct_shop ps ON ps.id_product = p.id_product
LEFT JOIN %scategory_lang cl ON cl.id_category = p.id_category_default AND cl.id_lang = pl.id_lang
LEFT JOIN %simage i ON i.id_product = p.id_product AND i.cover = 1
WHERE p.id_product = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
LIMIT 1
)";

constexpr std::string_view kQueryBySlug = R"(
SELECT p.id_product AS id,
       pl.name AS name,
       pl.link_rewrite AS slug,
       pl.description_short AS short_description,
       pl.description AS description,
       ps.price AS price,
       i.id_image AS cover_image_id,
       p.id_category_default AS category_id,
       cl.link_rewrite AS category_slug,
       cl.name AS category_name
FROM %sproduct p
JOIN %sproduct_lang pl ON pl.id_product = p.id_product
JOIN %sproduct_shop ps ON ps.id_product = p.id_product
LEFT JOIN %scategory_lang cl ON cl.id_category = p.id_category_default AND cl.id_lang = pl.id_lang
LEFT JOIN %simage i ON i.id_product = p.id_product AND i.cover = 1
WHERE pl.link_rewrite = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
LIMIT 1
)";

constexpr std::string_view kLookupID = R"(
SELECT c.id_category
FROM %scategory c
JOIN %scategory_lang cl ON cl.id_category = c.id_category
WHERE cl.link_rewrite = ?
  AND cl.id_lang = ?
LIMIT 1
)";

constexpr std::string_view kCategoryQuery = R"(
SELECT c.id_category AS id,
       cl.name AS name,
       cl.link_rewrite AS slug,
       cl.description AS description
FROM %scategory c
JOIN %scategory_lang cl ON cl.id_category = c.id_category
WHERE c.id_category = ?
  AND cl.id_lang = ?
LIMIT 1
)";

constexpr std::string_view kCategoryFallbackQuery = R"(
SELECT c.id_category AS id,
       cl.name AS name,
       cl.link_rewrite AS slug,
       cl.description AS description
FROM %scategory c
JOIN %scategory_lang cl ON cl.id_category = c.id_category
WHERE c.id_category = ?
ORDER BY cl.id_lang ASC
LIMIT 1
)";

constexpr std::string_view kProductQuery = R"(
SELECT p.id_product AS id,
       pl.name AS name,
       pl.link_rewrite AS slug,
       p.ean13 AS ean13,
       ps.price AS price,
       pl.description_short AS description,
       dcl.link_rewrite AS category_slug,
       ims.id_image AS cover_image_id%s
FROM %scategory_product cp
JOIN %sproduct p ON p.id_product = cp.id_product
JOIN %sproduct_shop ps ON ps.id_product = p.id_product
JOIN %sproduct_lang pl ON pl.id_product = p.id_product AND pl.id_shop = ps.id_shop
LEFT JOIN %scategory_lang dcl ON dcl.id_category = p.id_category_default
  AND dcl.id_lang = pl.id_lang AND dcl.id_shop = ps.id_shop
LEFT JOIN %simage_shop ims ON ims.id_product = p.id_product
  AND ims.id_shop = ps.id_shop AND ims.cover = 1
WHERE cp.id_category = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
  AND ps.active = 1
  AND ps.visibility IN ('both', 'catalog')
ORDER BY %s
LIMIT ? OFFSET ?
)";

// How many cards the listing has over all its pages: the card statement's filter.
constexpr std::string_view kProductCountQuery = R"(
SELECT COUNT(*) AS total
FROM %scategory_product cp
JOIN %sproduct_shop ps ON ps.id_product = cp.id_product
JOIN %sproduct_lang pl ON pl.id_product = cp.id_product AND pl.id_shop = ps.id_shop
WHERE cp.id_category = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
  AND ps.active = 1
  AND ps.visibility IN ('both', 'catalog')
)";

// The ORDER BY of each sort order; ties keep the category's position order. Prices
// sort by the stored price here; the page re-sorts its cards by the displayed one.
constexpr std::array<std::string_view, 5> kCardOrders{
    "cp.position ASC, p.id_product ASC",
    "pl.name ASC, cp.position ASC, p.id_product ASC",
    "pl.name DESC, cp.position ASC, p.id_product ASC",
    "ps.price ASC, cp.position ASC, p.id_product ASC",
    "ps.price DESC, cp.position ASC, p.id_product ASC",
};

// The default category's parents from the top, without the root and home categories,
// as the shop's product links spell "{categories}"; read only when the rule uses it.
constexpr std::string_view kCategoriesColumn = R"(,
       (SELECT GROUP_CONCAT(pcl.link_rewrite ORDER BY pc.nleft SEPARATOR '/')
        FROM %scategory dc
        JOIN %scategory pc ON pc.nleft <= dc.nleft AND pc.nright >= dc.nright
        JOIN %scategory_lang pcl ON pcl.id_category = pc.id_category
          AND pcl.id_lang = pl.id_lang AND pcl.id_shop = ps.id_shop
        WHERE dc.id_category = p.id_category_default
          AND pc.id_category NOT IN ({}, {})) AS categories)";

// The card statement in one order, with the parents column when links need it.
std::string cardStatement(const CardLinkFields& fields, std::string_view prefix,
                          std::string_view order) {
  const std::string column = fields.Categories
                                 ? fmt::format(fmt::runtime(kCategoriesColumn),
                                               fields.RootCategoryID, fields.HomeCategoryID)
                                 : std::string();
  std::string text(kProductQuery);
  text.replace(text.find("%s"), 2, column);
  text.replace(text.find("ORDER BY %s") + 9, 2, order);
  return PrefixedStatement(text, prefix);
}

std::array<std::string, 5> cardStatements(const CardLinkFields& fields, std::string_view prefix) {
  std::array<std::string, 5> out;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = cardStatement(fields, prefix, kCardOrders[i]);
  return out;
}

constexpr std::string_view kLanguageQuery = "SELECT id_lang FROM %slang WHERE iso_code = ? LIMIT 1";

const Error& errNotInitialized() {
  static const Error err("catalog service is not initialized");
  return err;
}

ProductPageData scanProduct(const sql::Row& r) {
  ProductPageData d;
  d.ID = r.Int64("id");
  d.Name = r.Text("name");
  d.Slug = r.Text("slug");
  d.ShortDescription = r.Text("short_description");
  d.Description = r.Text("description");
  d.Price = r.Float64("price");
  if (!r.IsNull("cover_image_id")) d.CoverImageID = r.Int64("cover_image_id");
  d.CategoryID = r.Int64("category_id");
  d.CategorySlug = r.Text("category_slug");
  d.CategoryName = r.Text("category_name");
  return d;
}

CategoryPageData scanCategory(const sql::Row& r) {
  CategoryPageData d;
  d.ID = r.Int64("id");
  d.Name = r.Text("name");
  d.Slug = r.Text("slug");
  d.Description = r.Text("description");
  return d;
}

CategoryProductCard scanCard(const sql::Row& r) {
  CategoryProductCard c;
  c.ID = r.Int64("id");
  c.Name = r.Text("name");
  c.Slug = r.Text("slug");
  c.Price = r.Float64("price");
  c.Description = r.Text("description");
  c.EAN13 = r.Text("ean13");
  c.CategorySlug = r.Text("category_slug");
  if (r.Has("categories")) c.Categories = r.Text("categories");
  if (!r.IsNull("cover_image_id")) c.CoverImageID = r.Int64("cover_image_id");
  return c;
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix, CardLinkFields cardFields)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      queryByID_(PrefixedStatement(kQueryByID, prefix_)),
      queryBySlug_(PrefixedStatement(kQueryBySlug, prefix_)),
      lookupID_(PrefixedStatement(kLookupID, prefix_)),
      categoryQuery_(PrefixedStatement(kCategoryQuery, prefix_)),
      categoryFallbackQuery_(PrefixedStatement(kCategoryFallbackQuery, prefix_)),
      productQueries_(cardStatements(cardFields, prefix_)),
      productCountQuery_(PrefixedStatement(kProductCountQuery, prefix_)),
      languageQuery_(PrefixedStatement(kLanguageQuery, prefix_)) {}

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return Service(std::move(db), std::move(prefix));
}

sql::Task<Result<ProductPageData>> Service::GetProductPage(const RequestContext& ctx,
                                                           ProductPageRequest req) const {
  if (!db_) co_return Fail(errNotInitialized());
  // Exactly one lookup: an id never falls back to the slug, nor the other way round.
  // (An if, not ?:, around the awaits: g++ 12 mishandles co_await inside ?:.)
  Result<std::optional<sql::Row>> row = std::nullopt;
  if (req.ID != 0) {
    row = co_await db_->QueryRow(ctx, queryByID_, Bind(req.ID, req.LanguageID, req.ShopID));
  } else {
    row = co_await db_->QueryRow(ctx, queryBySlug_,
                                 Bind(std::move(req.Slug), req.LanguageID, req.ShopID));
  }
  if (!row) co_return Fail(row.error());
  if (!*row) co_return Fail(ErrNotFound());
  co_return scanProduct(**row);
}

sql::Task<Result<std::optional<std::int64_t>>> Service::lookupCategoryID(
    const RequestContext& ctx, std::string slug, std::int64_t languageID) const {
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, lookupID_, Bind(std::move(slug), languageID));
  if (!row) co_return Fail(row.error());
  if (!*row) co_return std::nullopt;
  co_return (*row)->Int64("id_category");
}

sql::Task<Result<CategoryPageData>> Service::GetCategoryPage(const RequestContext& ctx,
                                                             CategoryPageRequest req) const {
  if (!db_) co_return Fail(errNotInitialized());

  std::int64_t categoryID = req.ID;
  if (categoryID == 0) {
    Result<std::optional<std::int64_t>> found =
        co_await lookupCategoryID(ctx, std::move(req.Slug), req.LanguageID);
    if (!found) co_return Fail(found.error());
    if (!*found) co_return Fail(ErrNotFound());
    categoryID = **found;
  }

  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, categoryQuery_, Bind(categoryID, req.LanguageID));
  if (!row) co_return Fail(row.error());
  if (!*row) {
    // No text in the language asked for: the lowest-numbered language that has one.
    row = co_await db_->QueryRow(ctx, categoryFallbackQuery_, Bind(categoryID));
    if (!row) co_return Fail(row.error());
    if (!*row) co_return Fail(ErrNotFound());
  }
  CategoryPageData page = scanCategory(**row);

  const std::int64_t perPage = std::max<std::int64_t>(req.PerPage, 1);
  const std::int64_t offset = (std::max<std::int64_t>(req.Page, 1) - 1) * perPage;
  const std::string& cardQuery = productQueries_[static_cast<std::size_t>(req.Order)];
  Result<sql::Rows> cards = co_await db_->Query(
      ctx, cardQuery, Bind(page.ID, req.LanguageID, req.ShopID, perPage, offset));
  if (!cards) co_return Fail(cards.error());
  Result<std::optional<sql::Row>> count =
      co_await db_->QueryRow(ctx, productCountQuery_, Bind(page.ID, req.LanguageID, req.ShopID));
  if (!count) co_return Fail(count.error());
  page.TotalProducts = *count ? (*count)->Int64("total") : 0;
  page.Products.reserve(cards->size());
  for (const sql::Row& r : *cards) page.Products.push_back(scanCard(r));
  co_return page;
}

std::string LanguageSegment(std::string_view path) {
  const size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  path = path.substr(first, path.find_last_not_of('/') + 1 - first);
  const std::string_view segment = TrimSpace(path.substr(0, path.find('/')));
  if (segment.size() < 2 || segment.size() > 5) return {};
  return std::string(segment);
}

sql::Task<std::int64_t> Service::ResolveLanguageID(const RequestContext& ctx, std::string_view path,
                                                   std::int64_t fallback) const {
  const std::string segment = LanguageSegment(path);
  if (segment.empty() || !db_) co_return fallback;
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, languageQuery_, Bind(toUpperASCII(segment)));
  if (!row || !*row) co_return fallback;
  const std::int64_t id = (*row)->Int64("id_lang");
  co_return id != 0 ? id : fallback;
}

}  // namespace storefront::prestashop::catalog
