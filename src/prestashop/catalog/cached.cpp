#include "prestashop/catalog/cached.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "core/duration.hpp"
#include "core/size.hpp"
#include "metrics/families.hpp"
#include "prestashop/model/tags.hpp"

namespace storefront::prestashop::catalog {

// A new request field changes which rows are read, so it must join the key below;
// these fail to compile until it has (then update the sizes here).
static_assert(sizeof(ProductPageRequest) == 3 * sizeof(std::int64_t) + sizeof(std::string),
              "a new ProductPageRequest field must be added to ProductPageKey");
static_assert(sizeof(CategoryPageRequest) == 5 * sizeof(std::int64_t) + sizeof(std::string) +
                                                 sizeof(SortOrder) + sizeof(ListingSearch) +
                                                 sizeof(PriceIndexKey),
              "a new CategoryPageRequest field must be added to CategoryPageKey");

struct CachedService::Entry {
  // Error: not found; a string: a category's slug.
  std::variant<Error, ProductPageData, CategoryPageData, ProductLinkData, std::string> page;
};

namespace {

struct MetricsObserver final : cache::Observer {
  void Hit() override { metrics::CacheHit(); }
  void Miss() override { metrics::CacheMiss(); }
  void Evicted(std::uint64_t n) override { metrics::CacheEvicted(n); }
  void Stale() override { metrics::CacheStaleServed(); }
  void BytesChanged(std::int64_t d) override { metrics::CacheBytes(d); }
};

// Counts only what a string holds outside its own object, since the sizeof of the record already
// covers the object. Capacity is used, not length, as that is what was allocated: capacity 15
// gives 0, capacity 30 gives 31 with the terminator.
std::size_t textBytes(const std::string& s) {
  // Short texts live inside the string object itself.
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

std::size_t textBytes(const LinkKeywords& k) {
  return textBytes(k.Reference) + textBytes(k.Manufacturer) + textBytes(k.Supplier) +
         textBytes(k.MetaKeywords) + textBytes(k.MetaTitle) + textBytes(k.Tags);
}

std::size_t entryBytes(const CachedService::Entry& e) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Error>) {
          return sizeof(CachedService::Entry) + v.Message().size();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sizeof(CachedService::Entry) + textBytes(v);
        } else if constexpr (std::is_same_v<T, ProductLinkData>) {
          return sizeof(CachedService::Entry) + textBytes(v.Slug) + textBytes(v.CategorySlug) +
                 textBytes(v.Categories) + textBytes(v.EAN13) + textBytes(v.Keywords);
        } else {
          return sizeof(CachedService::Entry) - sizeof(T) + ApproxBytes(v);
        }
      },
      e.page);
}

// What an entry says it was made of, beyond what its key says.
cache::Tags entryTags(const CachedService::Entry& e) {
  cache::Tags out;
  if (const auto* p = std::get_if<ProductPageData>(&e.page)) {
    out.push_back(tags::Product(p->ID));
    out.push_back(tags::Category(p->CategoryID));
    for (const auto& img : p->Images) out.push_back(tags::Image(img.ID));
  } else if (const auto* c = std::get_if<CategoryPageData>(&e.page)) {
    out.push_back(tags::Category(c->ID));
    for (const auto& card : c->Products) out.push_back(tags::Product(card.ID));
  } else if (const auto* l = std::get_if<ProductLinkData>(&e.page)) {
    out.push_back(tags::Product(l->ID));
  }
  return out;
}

// What a request's entry is made of whatever it holds (a "not found" too): the row it
// names, or every slug.
cache::Tags requestTags(std::uint64_t byID, std::int64_t id) { return {id ? byID : tags::Slugs()}; }

// A page read as an entry: "not found" is an answer worth keeping, other failures not.
template <class T>
Result<CachedService::Entry> toEntry(Result<T> r) {
  if (r) return CachedService::Entry{std::move(*r)};
  // Storing the error as a value makes the load a success for the cache, so repeated requests for
  // a missing page need not reach the database.
  if (Is(r.error(), ErrNotFound())) return CachedService::Entry{r.error()};
  return Fail(r.error());
}

// The entry is shared and const, so the page is copied out and the caller may change its copy.
template <class T>
Result<T> fromEntry(Result<std::shared_ptr<const CachedService::Entry>> got) {
  if (!got) return Fail(got.error());
  if (const auto* missing = std::get_if<Error>(&(*got)->page)) return Fail(*missing);
  if (const auto* page = std::get_if<T>(&(*got)->page)) return *page;
  return Fail("catalogue cache entry of another kind");
}

// The loads, built outside the coroutines: g++ 12 mishandles a lambda's init-captures
// of a coroutine's parameters.
cache::Cache<CachedService::Entry>::Loader productLoader(std::shared_ptr<const Service> inner,
                                                         ProductPageRequest req) {
  // The closure shares ownership of the service and holds its own request, so nothing refers to
  // the caller's frame. Captures of a coroutine lambda live in the closure, not in the coroutine,
  // so the closure must outlive the Task it returns.
  return [inner = std::move(inner),
          req = std::move(req)](const RequestContext& c) -> Task<Result<CachedService::Entry>> {
    co_return toEntry(co_await inner->GetProductPage(c, req));
  };
}

cache::Cache<CachedService::Entry>::Loader categoryLoader(std::shared_ptr<const Service> inner,
                                                          CategoryPageRequest req) {
  return [inner = std::move(inner),
          req = std::move(req)](const RequestContext& c) -> Task<Result<CachedService::Entry>> {
    co_return toEntry(co_await inner->GetCategoryPage(c, req));
  };
}

cache::Cache<CachedService::Entry>::Loader linkLoader(std::shared_ptr<const Service> inner,
                                                      std::int64_t id, std::int64_t language,
                                                      std::int64_t shop) {
  return [inner = std::move(inner), id, language,
          shop](const RequestContext& c) -> Task<Result<CachedService::Entry>> {
    co_return toEntry(co_await inner->GetProductLink(c, id, language, shop));
  };
}

cache::Cache<CachedService::Entry>::Loader slugLoader(std::shared_ptr<const Service> inner,
                                                      std::int64_t id, std::int64_t language,
                                                      std::int64_t shop) {
  return [inner = std::move(inner), id, language,
          shop](const RequestContext& c) -> Task<Result<CachedService::Entry>> {
    co_return toEntry(co_await inner->GetCategorySlug(c, id, language, shop));
  };
}

}  // namespace

cache::Options CacheOptions(std::chrono::milliseconds maxAge, std::size_t bytes,
                            std::chrono::milliseconds staleIfError) {
  cache::Options o;
  o.maxAge = maxAge;
  o.maxBytes = bytes;
  o.staleIfError = staleIfError;
  o.observer = std::make_shared<MetricsObserver>();
  return o;
}

CachedService::CachedService(std::shared_ptr<const Service> inner, cache::Options opts)
    : inner_(std::move(inner)), cache_(std::move(opts), entryBytes, entryTags) {}

sql::Task<Result<ProductPageData>> CachedService::GetProductPage(const RequestContext& ctx,
                                                                 ProductPageRequest req) const {
  std::string key = ProductPageKey(req);
  cache::Tags made = requestTags(tags::Product(req.ID), req.ID);
  auto got = co_await cache_.Get(ctx, std::move(key), productLoader(inner_, req), std::move(made));
  co_return fromEntry<ProductPageData>(std::move(got));
}

sql::Task<Result<CategoryPageData>> CachedService::GetCategoryPage(const RequestContext& ctx,
                                                                   CategoryPageRequest req) const {
  std::string key = CategoryPageKey(req);
  cache::Tags made = requestTags(tags::Category(req.ID), req.ID);
  auto got = co_await cache_.Get(ctx, std::move(key), categoryLoader(inner_, req), std::move(made));
  co_return fromEntry<CategoryPageData>(std::move(got));
}

sql::Task<Result<ProductLinkData>> CachedService::GetProductLink(const RequestContext& ctx,
                                                                 std::int64_t productID,
                                                                 std::int64_t languageID,
                                                                 std::int64_t shopID) const {
  std::string key =
      cache::KeyBuilder("product-link").Add(shopID).Add(languageID).Add(productID).Take();
  cache::Tags made = {tags::Product(productID)};
  auto got = co_await cache_.Get(
      ctx, std::move(key), linkLoader(inner_, productID, languageID, shopID), std::move(made));
  co_return fromEntry<ProductLinkData>(std::move(got));
}

sql::Task<Result<std::string>> CachedService::GetCategorySlug(const RequestContext& ctx,
                                                              std::int64_t categoryID,
                                                              std::int64_t languageID,
                                                              std::int64_t shopID) const {
  std::string key =
      cache::KeyBuilder("category-slug").Add(shopID).Add(languageID).Add(categoryID).Take();
  cache::Tags made = {tags::Category(categoryID)};
  auto got = co_await cache_.Get(
      ctx, std::move(key), slugLoader(inner_, categoryID, languageID, shopID), std::move(made));
  co_return fromEntry<std::string>(std::move(got));
}

// The inner service ignores the slug when there is an id, so the key leaves it out too: product 5
// asked for with two different slugs is one entry. Without an id, the key holds 0 and the slug.
std::string ProductPageKey(const ProductPageRequest& req) {
  return cache::KeyBuilder("product")
      .Add(req.ShopID)
      .Add(req.LanguageID)
      .Add(req.ID)
      .Add(req.ID ? std::string_view{} : std::string_view{req.Slug})
      .Take();
}

std::string CategoryPageKey(const CategoryPageRequest& req) {
  return cache::KeyBuilder("category")
      .Add(req.ShopID)
      .Add(req.LanguageID)
      .Add(req.ID)
      .Add(req.ID ? std::string_view{} : std::string_view{req.Slug})
      .Add(req.Page)
      .Add(req.PerPage)
      .Add(static_cast<std::int64_t>(req.Order))
      .Add(static_cast<std::int64_t>(req.Search))
      .Add(req.PriceIndex.Currency)
      .Add(req.PriceIndex.Country)
      .Add(req.PriceIndex.FallbackCurrency)
      .Add(req.PriceIndex.FallbackCountry)
      .Take();
}

std::size_t ApproxBytes(const ProductPageData& p) {
  std::size_t n = sizeof(p) + textBytes(p.Name) + textBytes(p.Slug) +
                  textBytes(p.ShortDescription) + textBytes(p.Description) +
                  textBytes(p.CategorySlug) + textBytes(p.CategoryName) + textBytes(p.Keywords) +
                  p.Translations.capacity() * sizeof(Translation) + textBytes(p.BrandName) +
                  textBytes(p.BrandSlug) + textBytes(p.Unity) +
                  p.Features.capacity() * sizeof(ProductFeature) +
                  p.Attachments.capacity() * sizeof(ProductAttachment);
  for (const auto& f : p.Features) n += textBytes(f.Name) + textBytes(f.Value);
  for (const auto* items : {&p.PackItems, &p.Accessories}) {
    n += items->capacity() * sizeof(LinkedProduct);
    for (const auto& i : *items) {
      n += textBytes(i.Name) + textBytes(i.Slug) + textBytes(i.CategorySlug) +
           textBytes(i.Categories) + textBytes(i.EAN13) + textBytes(i.Keywords);
    }
  }
  for (const auto& a : p.Attachments) n += textBytes(a.Name) + textBytes(a.Description);
  for (const auto& t : p.Translations) {
    n += textBytes(t.Slug) + textBytes(t.CategorySlug) + textBytes(t.Categories) +
         textBytes(t.Keywords);
  }
  return n;
}

std::size_t ApproxBytes(const CategoryPageData& c) {
  std::size_t n = sizeof(c) + textBytes(c.Name) + textBytes(c.Slug) + textBytes(c.Description) +
                  c.Products.capacity() * sizeof(CategoryProductCard);
  for (const auto& card : c.Products) {
    n += textBytes(card.Name) + textBytes(card.Slug) + textBytes(card.URL) +
         textBytes(card.Description) + textBytes(card.EAN13) + textBytes(card.CategorySlug) +
         textBytes(card.Categories) + textBytes(card.Keywords);
  }
  return n;
}

}  // namespace storefront::prestashop::catalog
