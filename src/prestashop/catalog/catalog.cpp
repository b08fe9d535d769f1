#include "prestashop/catalog/catalog.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "prestashop/catalog/statement.hpp"
#include "prestashop/routes/str2url.hpp"

namespace storefront::prestashop::catalog {
namespace {

// The product in the shop, whatever its state: whether the shop shows it (active,
// visibility) and where it sends visitors when not are decided after the read. Every
// _lang and _shop row is the visit's shop's.
constexpr std::string_view kProductColumns = R"(
SELECT p.id_product AS id,
       pl.name AS name,
       pl.link_rewrite AS slug,
       pl.description_short AS short_description,
       pl.description AS description,
       pl.meta_title AS meta_title,
       pl.meta_description AS meta_description,
       ps.price AS price,
       ps.active AS active,
       ps.visibility AS visibility,
       ps.redirect_type AS redirect_type,
       ps.id_type_redirected AS id_type_redirected,
       p.reference AS reference,
       p.ean13 AS ean13,
       p.upc AS upc,
       ps.`condition` AS product_condition,
       ps.show_condition AS show_condition,
       p.weight AS weight,
       m.name AS manufacturer_name,
       p.id_manufacturer AS brand_id,
       mb.name AS brand_name,
       p.unity AS unity,
       ps.customizable AS customizable,
       p.is_virtual AS is_virtual,
       p.cache_has_attachments AS has_attachments,
       ims.id_image AS cover_image_id,
       p.id_category_default AS category_id,
       cl.link_rewrite AS category_slug,
       cl.name AS category_name%s
FROM %sproduct p
JOIN %sproduct_shop ps ON ps.id_product = p.id_product AND ps.id_shop = ?
JOIN %sproduct_lang pl ON pl.id_product = p.id_product AND pl.id_shop = ps.id_shop
  AND pl.id_lang = ?
LEFT JOIN %scategory_lang cl ON cl.id_category = p.id_category_default
  AND cl.id_lang = pl.id_lang AND cl.id_shop = ps.id_shop
LEFT JOIN %simage_shop ims ON ims.id_product = p.id_product
  AND ims.id_shop = ps.id_shop AND ims.cover = 1
LEFT JOIN %smanufacturer m ON m.id_manufacturer = p.id_manufacturer AND m.active = 1
LEFT JOIN %smanufacturer mb ON mb.id_manufacturer = p.id_manufacturer
)";

// Joined to kProductColumns, whose own two parameters come first, so both lookups bind shop,
// language, then the id or slug.
constexpr std::string_view kByIDCondition = "WHERE p.id_product = ?\nLIMIT 1";
// A slug is matched within the shop and language that the joins have already fixed, so the same
// slug in another language is no match.
constexpr std::string_view kBySlugCondition = "WHERE pl.link_rewrite = ?\nLIMIT 1";

// The product's images in the shop, in the shop's order, with their legends.
constexpr std::string_view kImagesQuery = R"(
SELECT i.id_image AS id,
       ims.cover AS cover,
       il.legend AS legend
FROM %simage i
JOIN %simage_shop ims ON ims.id_image = i.id_image AND ims.id_shop = ?
LEFT JOIN %simage_lang il ON il.id_image = i.id_image AND il.id_lang = ?
WHERE i.id_product = ?
ORDER BY i.position ASC, i.id_image ASC
)";

// The product's data sheet and its files, in one statement: the features the shop shows
// (Product::getFrontFeaturesStatic: those of the visit's shop with a name in the
// language, by position) and the attachments (by id, as their key returns them).
constexpr std::string_view kDetailsQuery = R"(
SELECT 'feature' AS kind, pf.id_feature AS id, fl.name AS name, fvl.value AS value,
       f.position AS position, 0 AS size
FROM %sfeature_product pf
JOIN %sfeature f ON f.id_feature = pf.id_feature
JOIN %sfeature_shop fs ON fs.id_feature = f.id_feature AND fs.id_shop = ?
JOIN %sfeature_lang fl ON fl.id_feature = pf.id_feature AND fl.id_lang = ?
LEFT JOIN %sfeature_value_lang fvl ON fvl.id_feature_value = pf.id_feature_value
  AND fvl.id_lang = fl.id_lang
WHERE pf.id_product = ?
UNION ALL
SELECT 'file', a.id_attachment, al.name, al.description, 0, a.file_size
FROM %sproduct_attachment pa
JOIN %sattachment a ON a.id_attachment = pa.id_attachment
LEFT JOIN %sattachment_lang al ON al.id_attachment = a.id_attachment AND al.id_lang = ?
WHERE pa.id_product = ?
ORDER BY kind, position, id
)";

// The products the page shows beside it: a pack's items (those that are no packs
// themselves, with their combination's attributes as Pack::getItemTable names them) and
// the accessories the shop shows (active, visible), each with the fields its link needs.
constexpr std::string_view kLinkedPart = R"(
SELECT @KIND@ AS kind, @ID@ AS id, @COMBINATION@ AS combination, @QUANTITY@ AS quantity,
       pl.name AS name, pl.link_rewrite AS slug, p.ean13 AS ean13,
       dcl.link_rewrite AS category_slug, ims.id_image AS cover_image_id,
       @ATTRIBUTES@ AS attributes@COLUMNS@
FROM @FROM@
JOIN %sproduct p ON p.id_product = @ID@
JOIN %sproduct_shop ps ON ps.id_product = p.id_product AND ps.id_shop = ?
JOIN %sproduct_lang pl ON pl.id_product = p.id_product AND pl.id_shop = ps.id_shop
  AND pl.id_lang = ?
LEFT JOIN %scategory_lang dcl ON dcl.id_category = p.id_category_default
  AND dcl.id_lang = pl.id_lang AND dcl.id_shop = ps.id_shop
LEFT JOIN %simage_shop ims ON ims.id_product = p.id_product
  AND ims.id_shop = ps.id_shop AND ims.cover = 1
WHERE @WHERE@)";

constexpr std::string_view kPackAttributes = R"((SELECT GROUP_CONCAT(CONCAT(agl.name, '-', al.name)
         ORDER BY ag.id_attribute_group SEPARATOR ' ')
        FROM %sproduct_attribute_combination pac
        JOIN %sattribute at ON at.id_attribute = pac.id_attribute
        JOIN %sattribute_group ag ON ag.id_attribute_group = at.id_attribute_group
        LEFT JOIN %sattribute_lang al ON al.id_attribute = at.id_attribute
          AND al.id_lang = pl.id_lang
        LEFT JOIN %sattribute_group_lang agl ON agl.id_attribute_group = ag.id_attribute_group
          AND agl.id_lang = pl.id_lang
        WHERE pac.id_product_attribute = pk.id_product_attribute_item))";

// The product's link fields in every language it has text in, in the shop.
constexpr std::string_view kProductTranslationsQuery = R"(
SELECT pl.id_lang AS id_lang,
       pl.link_rewrite AS slug,
       cl.link_rewrite AS category_slug%s
FROM %sproduct p
JOIN %sproduct_shop ps ON ps.id_product = p.id_product AND ps.id_shop = ?
JOIN %sproduct_lang pl ON pl.id_product = p.id_product AND pl.id_shop = ps.id_shop
LEFT JOIN %scategory_lang cl ON cl.id_category = p.id_category_default
  AND cl.id_lang = pl.id_lang AND cl.id_shop = ps.id_shop
WHERE p.id_product = ?
ORDER BY pl.id_lang ASC
)";

// Only categories the shop shows: active and in the visit's shop.
constexpr std::string_view kLookupID = R"(
SELECT c.id_category
FROM %scategory c
JOIN %scategory_shop cs ON cs.id_category = c.id_category AND cs.id_shop = ?
JOIN %scategory_lang cl ON cl.id_category = c.id_category AND cl.id_shop = cs.id_shop
WHERE cl.link_rewrite = ?
  AND cl.id_lang = ?
  AND c.active = 1
LIMIT 1
)";

// Binds shop, category, language. The language is a condition here, so a category without text in
// it gives no row, and GetCategoryPage then turns to the fallback statement.
constexpr std::string_view kCategoryQuery = R"(
SELECT c.id_category AS id,
       cl.name AS name,
       cl.link_rewrite AS slug,
       cl.description AS description,
       cl.meta_title AS meta_title,
       cl.meta_description AS meta_description
FROM %scategory c
JOIN %scategory_shop cs ON cs.id_category = c.id_category AND cs.id_shop = ?
JOIN %scategory_lang cl ON cl.id_category = c.id_category AND cl.id_shop = cs.id_shop
WHERE c.id_category = ?
  AND cl.id_lang = ?
  AND c.active = 1
LIMIT 1
)";

// Has the same aliases as kCategoryQuery, so scanCategory can read either. Without the language
// condition, ORDER BY makes the choice: with texts in languages 2 and 5, language 2 is taken.
constexpr std::string_view kCategoryFallbackQuery = R"(
SELECT c.id_category AS id,
       cl.name AS name,
       cl.link_rewrite AS slug,
       cl.description AS description,
       cl.meta_title AS meta_title,
       cl.meta_description AS meta_description
FROM %scategory c
JOIN %scategory_shop cs ON cs.id_category = c.id_category AND cs.id_shop = ?
JOIN %scategory_lang cl ON cl.id_category = c.id_category AND cl.id_shop = cs.id_shop
WHERE c.id_category = ?
  AND c.active = 1
ORDER BY cl.id_lang ASC
LIMIT 1
)";

constexpr std::string_view kCategoryTranslationsQuery = R"(
SELECT cl.id_lang AS id_lang,
       cl.link_rewrite AS slug
FROM %scategory_lang cl
WHERE cl.id_category = ?
  AND cl.id_shop = ?
ORDER BY cl.id_lang ASC
)";

// A category a redirect or a link points at, in the language asked for.
constexpr std::string_view kCategorySlugQuery = R"(
SELECT cl.link_rewrite AS slug
FROM %scategory_lang cl
WHERE cl.id_category = ?
  AND cl.id_lang = ?
  AND cl.id_shop = ?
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
       ps.cache_default_attribute AS default_combination,
       ims.id_image AS cover_image_id@COLUMNS@
FROM %scategory_product cp
JOIN %sproduct p ON p.id_product = cp.id_product
JOIN %sproduct_shop ps ON ps.id_product = p.id_product
JOIN %sproduct_lang pl ON pl.id_product = p.id_product AND pl.id_shop = ps.id_shop
LEFT JOIN %scategory_lang dcl ON dcl.id_category = p.id_category_default
  AND dcl.id_lang = pl.id_lang AND dcl.id_shop = ps.id_shop
LEFT JOIN %simage_shop ims ON ims.id_product = p.id_product
  AND ims.id_shop = ps.id_shop AND ims.cover = 1@JOINS@
WHERE cp.id_category = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
  AND ps.active = 1
  AND ps.visibility IN ('both', 'catalog')
ORDER BY @ORDER@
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

// How one order reads its cards: the ORDER BY, the joins it needs, and whether those
// joins bind the price index row (four parameters before the listing's own).
struct CardOrder {
  std::string_view orderBy;
  std::string_view joins = {};
  bool priceIndex = false;
};

// The core's orders (Category::getProducts): ties keep the category's position order.
// Prices sort by the stored price here; the page re-sorts its cards by the displayed one.
constexpr std::array<CardOrder, kSortOrders> kCoreOrders{{
    {"cp.position ASC, p.id_product ASC"},
    {"pl.name ASC, cp.position ASC, p.id_product ASC"},
    {"pl.name DESC, cp.position ASC, p.id_product ASC"},
    {"ps.price ASC, cp.position ASC, p.id_product ASC"},
    {"ps.price DESC, cp.position ASC, p.id_product ASC"},
    {"cp.position ASC, p.id_product ASC"},
    {"p.reference ASC, cp.position ASC, p.id_product ASC"},
    {"p.reference DESC, cp.position ASC, p.id_product ASC"},
}};

// The faceted search module's price index: the visitor's row, else the shop defaults'.
// The module itself joins the visitor's row alone, so a currency or country its index
// lacks lists nothing at all; the fallback keeps every product listed in the order the
// shop's own prices give, and products without either row come last.
constexpr std::string_view kPriceIndexJoins = R"(
LEFT JOIN %slayered_price_index psi ON psi.id_product = p.id_product
  AND psi.id_shop = ps.id_shop AND psi.id_currency = ? AND psi.id_country = ?
LEFT JOIN %slayered_price_index psd ON psd.id_product = p.id_product
  AND psd.id_shop = ps.id_shop AND psd.id_currency = ? AND psd.id_country = ?)";

constexpr std::string_view kSalesJoin = R"(
LEFT JOIN %sproduct_sale psales ON psales.id_product = p.id_product)";

// The faceted search module's orders (its MySQL adapter): ascending prices by the
// lowest indexed price, descending by the highest, and every order's ties by id,
// highest first.
constexpr std::array<CardOrder, kSortOrders> kFacetedOrders{{
    {"cp.position ASC, p.id_product DESC"},
    {"pl.name ASC, p.id_product DESC"},
    {"pl.name DESC, p.id_product DESC"},
    {"COALESCE(psi.price_min, psd.price_min) IS NULL, COALESCE(psi.price_min, psd.price_min) ASC, "
     "p.id_product DESC",
     kPriceIndexJoins, true},
    {"COALESCE(psi.price_max, psd.price_max) IS NULL, COALESCE(psi.price_max, psd.price_max) DESC, "
     "p.id_product DESC",
     kPriceIndexJoins, true},
    {"psales.quantity IS NULL, psales.quantity DESC, p.id_product DESC", kSalesJoin},
    {"p.reference ASC, p.id_product DESC"},
    {"p.reference DESC, p.id_product DESC"},
}};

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

// The product rule's text keywords, each read only when the rule uses it, as the shop's
// links take them: the brand only while active, the tags of the row's language in the
// order the shop's own read returns them (by tag id).
constexpr std::string_view kReferenceColumn = ",\n       p.reference AS link_reference";
constexpr std::string_view kManufacturerColumn = R"(,
       (SELECT lm.name FROM %smanufacturer lm
        WHERE lm.id_manufacturer = p.id_manufacturer AND lm.active = 1) AS link_manufacturer)";
constexpr std::string_view kSupplierColumn = R"(,
       (SELECT ls.name FROM %ssupplier ls WHERE ls.id_supplier = p.id_supplier) AS link_supplier)";
constexpr std::string_view kMetaKeywordsColumn = ",\n       pl.meta_keywords AS link_meta_keywords";
constexpr std::string_view kMetaTitleColumn = ",\n       pl.meta_title AS link_meta_title";
constexpr std::string_view kTagsColumn = R"(,
       (SELECT GROUP_CONCAT(lt.name ORDER BY lt.id_tag SEPARATOR ', ')
        FROM %sproduct_tag lpt
        JOIN %stag lt ON lt.id_tag = lpt.id_tag
        WHERE lpt.id_product = p.id_product AND lt.id_lang = pl.id_lang) AS link_tags)";

// The columns links need beyond the fixed ones, over the aliases p, pl and ps.
std::string linkColumns(const CardLinkFields& fields) {
  std::string out;
  if (fields.Categories) {
    out +=
        fmt::format(fmt::runtime(kCategoriesColumn), fields.RootCategoryID, fields.HomeCategoryID);
  }
  if (fields.Reference) out += kReferenceColumn;
  if (fields.Manufacturer) out += kManufacturerColumn;
  if (fields.Supplier) out += kSupplierColumn;
  if (fields.MetaKeywords) out += kMetaKeywordsColumn;
  if (fields.MetaTitle) out += kMetaTitleColumn;
  if (fields.Tags) out += kTagsColumn;
  return out;
}

void replaceToken(std::string& text, std::string_view token, std::string_view with) {
  text.replace(text.find(token), token.size(), with);
}

// The card statement in one order, with the columns links need.
std::string cardStatement(const CardLinkFields& fields, std::string_view prefix,
                          const CardOrder& order) {
  std::string text(kProductQuery);
  replaceToken(text, "@COLUMNS@", linkColumns(fields));
  replaceToken(text, "@JOINS@", order.joins);
  replaceToken(text, "@ORDER@", order.orderBy);
  return PrefixedStatement(text, prefix);
}

std::array<std::string, kSortOrders> cardStatements(
    const CardLinkFields& fields, std::string_view prefix,
    const std::array<CardOrder, kSortOrders>& orders) {
  std::array<std::string, kSortOrders> out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = cardStatement(fields, prefix, orders[i]);
  return out;
}

std::string linkedStatement(const CardLinkFields& fields, std::string_view prefix) {
  const auto part = [&](std::string_view kind, std::string_view id, std::string_view combination,
                        std::string_view quantity, std::string_view attributes,
                        std::string_view from, std::string_view where) {
    std::string text(kLinkedPart);
    replaceToken(text, "@KIND@", kind);
    replaceToken(text, "@ID@", id);
    replaceToken(text, "@ID@", id);
    replaceToken(text, "@COMBINATION@", combination);
    replaceToken(text, "@QUANTITY@", quantity);
    replaceToken(text, "@ATTRIBUTES@", attributes);
    replaceToken(text, "@COLUMNS@", linkColumns(fields));
    replaceToken(text, "@FROM@", from);
    replaceToken(text, "@WHERE@", where);
    return text;
  };
  // A pack item without a combination of its own shows the product's default one.
  std::string text = part("'pack'", "pk.id_product_item",
                          "IF(pk.id_product_attribute_item <> 0, pk.id_product_attribute_item, "
                          "ps.cache_default_attribute)",
                          "pk.quantity", kPackAttributes, "%spack pk",
                          "pk.id_product_pack = ? AND p.cache_is_pack = 0");
  text += "\nUNION ALL";
  text +=
      part("'accessory'", "acc.id_product_2", "ps.cache_default_attribute", "1", "NULL",
           "%saccessory acc", "acc.id_product_1 = ? AND ps.active = 1 AND ps.visibility <> 'none'");
  text += "\nORDER BY kind DESC, id, combination\n";
  return PrefixedStatement(text, prefix);
}

// Where page `page` of `perPage` cards starts; a page too far for the count to reach
// starts past every row.
std::int64_t pageOffset(std::int64_t page, std::int64_t perPage) {
  const std::int64_t before = std::max<std::int64_t>(page, 1) - 1;
  if (before > std::numeric_limits<std::int64_t>::max() / perPage)
    return std::numeric_limits<std::int64_t>::max();
  return before * perPage;
}

// A statement over the aliases p, pl and ps with the columns links need, and `tail`
// after it.
std::string withLinkColumns(std::string_view statement, std::string_view tail,
                            const CardLinkFields& fields, std::string_view prefix) {
  std::string text(statement);
  text.replace(text.find("%s"), 2, linkColumns(fields));
  text.append(tail);
  return PrefixedStatement(text, prefix);
}

// The text keywords of a row read with linkColumns, as the shop's links write them.
LinkKeywords scanKeywords(const sql::Row& r, const CardLinkFields& f) {
  const auto url = [&](std::string_view column) {
    return r.Has(column) ? routes::Str2URL(r.Text(column), f.AllowAccentedChars) : std::string();
  };
  LinkKeywords k;
  k.Reference = url("link_reference");
  k.Manufacturer = url("link_manufacturer");
  k.Supplier = url("link_supplier");
  k.MetaKeywords = url("link_meta_keywords");
  k.MetaTitle = url("link_meta_title");
  if (r.Has("link_tags")) {
    // Product::getTags: each tag and ", ", then every trailing comma and blank trimmed.
    const std::string all = r.Text("link_tags");
    std::string_view tags = all;
    while (!tags.empty() && (tags.back() == ',' || tags.back() == ' ')) tags.remove_suffix(1);
    k.Tags = routes::Str2URL(tags, f.AllowAccentedChars);
  }
  return k;
}

// What the shop does with a product it does not show, as its product page decides:
// a category redirect without a target goes to the default category, a product
// redirect to itself or without a target is a 404, as is every other type.
std::optional<ProductRedirect> redirectFor(std::string_view type, std::int64_t target,
                                           std::int64_t productID, std::int64_t defaultCategory) {
  const bool toCategory = type == "301-category" || type == "302-category";
  const bool toProduct = type == "301-product" || type == "302-product";
  if (!toCategory && !toProduct) return std::nullopt;
  // Only a category redirect falls back: "302-category" with target 0 and default category 12
  // gives a 302 to category 12. If the default is 0 as well, the next line makes it no redirect.
  if (toCategory && target == 0) target = defaultCategory;
  // A product sent to itself would loop, as with "301-product" and target 7 on product 7. A
  // category may have the same number as the product, so the comparison is made for product
  // redirects alone.
  if (target == 0 || (toProduct && target == productID)) return std::nullopt;
  return ProductRedirect{type.starts_with("301") ? 301 : 302, toCategory, target};
}

constexpr std::string_view kLanguageQuery = "SELECT id_lang FROM %slang WHERE iso_code = ? LIMIT 1";

// Built once, on the first call, and then shared, so callers get a reference that outlives their
// request.
const Error& errNotInitialized() {
  static const Error err("catalog service is not initialized");
  return err;
}

ProductPageData scanProduct(const sql::Row& r) {
  ProductPageData d;
  d.MetaTitle = r.Text("meta_title");
  d.MetaDescription = r.Text("meta_description");
  d.Reference = r.Text("reference");
  d.EAN13 = r.Text("ean13");
  d.UPC = r.Text("upc");
  if (const std::string condition = r.Text("product_condition"); !condition.empty())
    d.Condition = condition;
  d.ShowCondition = r.Bool("show_condition");
  d.Weight = r.Text("weight");
  d.ManufacturerName = r.Text("manufacturer_name");
  if (!r.IsNull("brand_name")) {
    d.BrandID = r.Int64("brand_id");
    d.BrandName = r.Text("brand_name");
  }
  d.Unity = r.Text("unity");
  d.Customizable = r.Int64("customizable") != 0;
  d.Virtual = r.Bool("is_virtual");
  if (r.Has("categories")) d.Categories = r.Text("categories");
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

// Natural order, as PHP's SORT_NATURAL compares texts: runs of digits by their value.
bool naturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::string_view x = a.substr(i, ei - i), y = b.substr(j, ej - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ei, j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i, ++j;
  }
  return a.size() - i < b.size() - j;
}

CategoryPageData scanCategory(const sql::Row& r) {
  CategoryPageData d;
  d.ID = r.Int64("id");
  d.Name = r.Text("name");
  d.Slug = r.Text("slug");
  d.Description = r.Text("description");
  d.MetaTitle = r.Text("meta_title");
  d.MetaDescription = r.Text("meta_description");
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
  if (!r.IsNull("default_combination")) c.DefaultCombination = r.Int64("default_combination");
  return c;
}

// The shop stores iso codes in lower case.
std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // Only A to Z change, whatever the process locale, so "EN" becomes "en"; other bytes, such as
    // those of UTF-8 letters, pass through.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace

void ScanDetails(const sql::Rows& rows, bool hasAttachments, ProductPageData& page) {
  // The theme's grouped features: one row per feature name where it first comes, several
  // values sorted naturally and joined by line breaks.
  std::vector<std::vector<std::string>> values;
  for (const sql::Row& r : rows) {
    if (r.Text("kind") == "file") {
      if (hasAttachments) {
        page.Attachments.push_back(
            ProductAttachment{r.Int64("id"), r.Text("name"), r.Text("value"), r.Int64("size")});
      }
      continue;
    }
    const std::string name = r.Text("name");
    auto it = std::find_if(page.Features.begin(), page.Features.end(),
                           [&](const ProductFeature& f) { return f.Name == name; });
    if (it == page.Features.end()) {
      page.Features.push_back(ProductFeature{name, {}});
      values.emplace_back();
      it = page.Features.end() - 1;
    }
    values[static_cast<std::size_t>(it - page.Features.begin())].push_back(r.Text("value"));
  }
  for (std::size_t i = 0; i < page.Features.size(); ++i) {
    auto& v = values[i];
    if (v.size() > 1) std::sort(v.begin(), v.end(), naturalLess);
    std::string joined;
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k != 0) joined += '\n';
      joined += v[k];
    }
    page.Features[i].Value = std::move(joined);
  }
}

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix, CardLinkFields cardFields)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      linkFields_(cardFields),
      queryByID_(withLinkColumns(kProductColumns, kByIDCondition, cardFields, prefix_)),
      queryBySlug_(withLinkColumns(kProductColumns, kBySlugCondition, cardFields, prefix_)),
      imagesQuery_(PrefixedStatement(kImagesQuery, prefix_)),
      detailsQuery_(PrefixedStatement(kDetailsQuery, prefix_)),
      linkedQuery_(linkedStatement(cardFields, prefix_)),
      productTranslationsQuery_(
          withLinkColumns(kProductTranslationsQuery, "", cardFields, prefix_)),
      lookupID_(PrefixedStatement(kLookupID, prefix_)),
      categoryQuery_(PrefixedStatement(kCategoryQuery, prefix_)),
      categoryFallbackQuery_(PrefixedStatement(kCategoryFallbackQuery, prefix_)),
      coreCardQueries_(cardStatements(cardFields, prefix_, kCoreOrders)),
      facetedCardQueries_(cardStatements(cardFields, prefix_, kFacetedOrders)),
      productCountQuery_(PrefixedStatement(kProductCountQuery, prefix_)),
      categoryTranslationsQuery_(PrefixedStatement(kCategoryTranslationsQuery, prefix_)),
      categorySlugQuery_(PrefixedStatement(kCategorySlugQuery, prefix_)),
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
    row = co_await db_->QueryRow(ctx, queryByID_, Bind(req.ShopID, req.LanguageID, req.ID));
  } else {
    row = co_await db_->QueryRow(ctx, queryBySlug_,
                                 Bind(req.ShopID, req.LanguageID, std::move(req.Slug)));
  }
  if (!row) co_return Fail(row.error());
  if (!*row) co_return Fail(ErrNotFound());
  const sql::Row& r = **row;
  ProductPageData page = scanProduct(r);
  page.Keywords = scanKeywords(r, linkFields_);
  // The brand's link as Manufacturer::getLink spells its rewrite.
  page.BrandSlug = routes::Str2URL(page.BrandName, linkFields_.AllowAccentedChars);

  const std::string visibility = r.Text("visibility");
  if (!r.Bool("active") || (visibility != "both" && visibility != "catalog")) {
    // Only a disabled product redirects; an active one hidden from the catalogue is gone.
    if (r.Bool("active")) co_return Fail(ErrNotFound());
    auto redirect = redirectFor(r.Text("redirect_type"), r.Int64("id_type_redirected"), page.ID,
                                page.CategoryID);
    if (!redirect) co_return Fail(ErrNotFound());
    ProductPageData moved;
    moved.ID = page.ID;
    moved.Redirect = *redirect;
    co_return moved;
  }

  Result<sql::Rows> images =
      co_await db_->Query(ctx, imagesQuery_, Bind(req.ShopID, req.LanguageID, page.ID));
  if (!images) co_return Fail(images.error());
  page.Images.reserve(images->size());
  for (const sql::Row& i : *images) {
    page.Images.push_back(ProductImage{i.Int64("id"), i.Bool("cover"), i.Text("legend")});
  }

  Result<sql::Rows> details = co_await db_->Query(
      ctx, detailsQuery_, Bind(req.ShopID, req.LanguageID, page.ID, req.LanguageID, page.ID));
  if (!details) co_return Fail(details.error());
  ScanDetails(*details, r.Bool("has_attachments"), page);

  Result<sql::Rows> linked = co_await db_->Query(
      ctx, linkedQuery_,
      Bind(req.ShopID, req.LanguageID, page.ID, req.ShopID, req.LanguageID, page.ID));
  if (!linked) co_return Fail(linked.error());
  for (const sql::Row& l : *linked) {
    LinkedProduct item;
    item.ID = l.Int64("id");
    item.Combination = l.IsNull("combination") ? 0 : l.Int64("combination");
    item.Quantity = l.Int64("quantity");
    item.Name = l.Text("name");
    // Pack::getItemTable: the name, a line break, then " Group-Value" per attribute.
    if (const std::string attributes = l.Text("attributes"); !attributes.empty())
      item.Name += "\n " + attributes;
    item.Slug = l.Text("slug");
    item.CategorySlug = l.Text("category_slug");
    if (l.Has("categories")) item.Categories = l.Text("categories");
    item.EAN13 = l.Text("ean13");
    item.Keywords = scanKeywords(l, linkFields_);
    if (!l.IsNull("cover_image_id")) item.CoverImageID = l.Int64("cover_image_id");
    (l.Text("kind") == "pack" ? page.PackItems : page.Accessories).push_back(std::move(item));
  }

  Result<sql::Rows> translations =
      co_await db_->Query(ctx, productTranslationsQuery_, Bind(req.ShopID, page.ID));
  if (!translations) co_return Fail(translations.error());
  page.Translations.reserve(translations->size());
  for (const sql::Row& t : *translations) {
    page.Translations.push_back(
        Translation{t.Int64("id_lang"), t.Text("slug"), t.Text("category_slug"),
                    t.Has("categories") ? t.Text("categories") : "", scanKeywords(t, linkFields_)});
  }
  co_return page;
}

sql::Task<Result<ProductLinkData>> Service::GetProductLink(const RequestContext& ctx,
                                                           std::int64_t productID,
                                                           std::int64_t languageID,
                                                           std::int64_t shopID) const {
  if (!db_) co_return Fail(errNotInitialized());
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, queryByID_, Bind(shopID, languageID, productID));
  if (!row) co_return Fail(row.error());
  if (!*row) co_return Fail(ErrNotFound());
  const sql::Row& r = **row;
  co_return ProductLinkData{
      r.Int64("id"),           r.Text("slug"),
      r.Text("category_slug"), r.Has("categories") ? r.Text("categories") : "",
      r.Text("ean13"),         scanKeywords(r, linkFields_)};
}

sql::Task<Result<std::string>> Service::GetCategorySlug(const RequestContext& ctx,
                                                        std::int64_t categoryID,
                                                        std::int64_t languageID,
                                                        std::int64_t shopID) const {
  if (!db_) co_return Fail(errNotInitialized());
  // Only the text row is read, with no fallback to another language: a category without text in
  // this one is not found.
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, categorySlugQuery_, Bind(categoryID, languageID, shopID));
  if (!row) co_return Fail(row.error());
  if (!*row) co_return Fail(ErrNotFound());
  co_return (*row)->Text("slug");
}

// Has three outcomes: a failed read is an error, an unknown slug an empty optional, and otherwise
// the id comes back. The caller, not this method, turns the empty one into "not found".
sql::Task<Result<std::optional<std::int64_t>>> Service::lookupCategoryID(
    const RequestContext& ctx, std::string slug, std::int64_t languageID,
    std::int64_t shopID) const {
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, lookupID_, Bind(shopID, std::move(slug), languageID));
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
        co_await lookupCategoryID(ctx, std::move(req.Slug), req.LanguageID, req.ShopID);
    if (!found) co_return Fail(found.error());
    if (!*found) co_return Fail(ErrNotFound());
    categoryID = **found;
  }

  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, categoryQuery_, Bind(req.ShopID, categoryID, req.LanguageID));
  if (!row) co_return Fail(row.error());
  if (!*row) {
    // No text in the language asked for: the lowest-numbered language that has one.
    row = co_await db_->QueryRow(ctx, categoryFallbackQuery_, Bind(req.ShopID, categoryID));
    if (!row) co_return Fail(row.error());
    if (!*row) co_return Fail(ErrNotFound());
  }
  CategoryPageData page = scanCategory(**row);

  const std::int64_t perPage = std::max<std::int64_t>(req.PerPage, 1);
  const std::int64_t offset = pageOffset(req.Page, perPage);
  const bool faceted = req.Search == ListingSearch::Faceted;
  const auto order = static_cast<std::size_t>(req.Order);
  const std::string& cardQuery = faceted ? facetedCardQueries_[order] : coreCardQueries_[order];
  sql::Params params;
  if (faceted && kFacetedOrders[order].priceIndex) {
    const PriceIndexKey& k = req.PriceIndex;
    params = Bind(k.Currency, k.Country, k.FallbackCurrency, k.FallbackCountry, page.ID,
                  req.LanguageID, req.ShopID, perPage, offset);
  } else {
    params = Bind(page.ID, req.LanguageID, req.ShopID, perPage, offset);
  }
  Result<sql::Rows> cards = co_await db_->Query(ctx, cardQuery, std::move(params));
  if (!cards) co_return Fail(cards.error());
  Result<std::optional<sql::Row>> count =
      co_await db_->QueryRow(ctx, productCountQuery_, Bind(page.ID, req.LanguageID, req.ShopID));
  if (!count) co_return Fail(count.error());
  page.TotalProducts = *count ? (*count)->Int64("total") : 0;
  page.Products.reserve(cards->size());
  for (const sql::Row& r : *cards) {
    page.Products.push_back(scanCard(r));
    page.Products.back().Keywords = scanKeywords(r, linkFields_);
  }

  Result<sql::Rows> translations =
      co_await db_->Query(ctx, categoryTranslationsQuery_, Bind(page.ID, req.ShopID));
  if (!translations) co_return Fail(translations.error());
  for (const sql::Row& t : *translations) {
    page.Translations.push_back(Translation{t.Int64("id_lang"), t.Text("slug"), "", ""});
  }
  co_return page;
}

// Gives the first part of a path, without its slashes, when it could be a language code. A path
// that is empty or only slashes gives an empty string.
std::string LanguageSegment(std::string_view path) {
  const size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  // Cuts the slashes at both ends: in "/en/shoes/" the first letter is at 1 and the last at 8, so
  // 8 + 1 - 1 = 8 characters remain, "en/shoes", and the segment is "en".
  path = path.substr(first, path.find_last_not_of('/') + 1 - first);
  const std::string_view segment = TrimSpace(path.substr(0, path.find('/')));
  // Only the length is checked, 2 to 5 bytes, which fits "en" and "pt-br". A short word such as
  // "shoes" passes too and is left to the language lookup.
  if (segment.size() < 2 || segment.size() > 5) return {};
  return std::string(segment);
}

// Has no error result: a failed read, an unknown code, an id of 0 and a missing database all give
// the fallback, so the caller can go on with a language.
sql::Task<std::int64_t> Service::ResolveLanguageID(const RequestContext& ctx, std::string_view path,
                                                   std::int64_t fallback) const {
  const std::string segment = LanguageSegment(path);
  if (segment.empty() || !db_) co_return fallback;
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, languageQuery_, Bind(toLowerASCII(segment)));
  if (!row || !*row) co_return fallback;
  const std::int64_t id = (*row)->Int64("id_lang");
  co_return id != 0 ? id : fallback;
}

}  // namespace storefront::prestashop::catalog
