#include "prestashop/catalog/cached.hpp"

#include <gtest/gtest.h>

#include <set>

#include "sql/run_sync.hpp"
#include "support/shop_database.hpp"

namespace storefront::prestashop::catalog {
namespace {

using namespace std::chrono_literals;

// Two requests sharing a key would be served each other's page. With id 0 the slug selects the
// product, so the two slugs there must give different keys.
TEST(CachedKeys, EveryFieldThatChangesTheRowsChangesTheKey) {
  const ProductPageRequest base{.ID = 7, .Slug = "seven", .LanguageID = 1, .ShopID = 1};
  const std::vector<ProductPageRequest> distinct = {
      base,
      {.ID = 8, .Slug = "seven", .LanguageID = 1, .ShopID = 1},
      {.ID = 7, .Slug = "seven", .LanguageID = 2, .ShopID = 1},
      {.ID = 7, .Slug = "seven", .LanguageID = 1, .ShopID = 2},
      {.ID = 0, .Slug = "seven", .LanguageID = 1, .ShopID = 1},
      {.ID = 0, .Slug = "eight", .LanguageID = 1, .ShopID = 1},
  };
  // A set drops duplicates, so it matches the list in size only if no two keys are equal.
  std::set<std::string> keys;
  for (const auto& r : distinct) keys.insert(ProductPageKey(r));
  EXPECT_EQ(keys.size(), distinct.size());
  // By id the slug is not read: any slug shares the id's entry.
  EXPECT_EQ(ProductPageKey(base),
            ProductPageKey({.ID = 7, .Slug = "x", .LanguageID = 1, .ShopID = 1}));
  // A category and a product of the same fields are different entries.
  EXPECT_NE(ProductPageKey(base),
            CategoryPageKey({.ID = 7, .Slug = "seven", .LanguageID = 1, .ShopID = 1}));
}

// One database of the catalogue fixture, changed by the tests.
class CachedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_ = std::make_unique<storefront::testing::TestDatabase>();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(storefront::testing::LoadShop(*db_, storefront::testing::ShopData::SchemaOnly));
    ASSERT_TRUE(db_->RunFile("tests/prestashop/catalog/catalog_fixture.sql"));
    auto handle = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(handle) << handle.error().Message();
    handle_ = *handle;
  }

  // Each call makes a service with its own options and counters; a prefix without tables makes its
  // reads fail.
  CachedService cached(std::chrono::milliseconds maxAge, std::string prefix = "ps_") {
    cache::Options o;
    o.maxAge = maxAge;
    return CachedService(std::make_shared<const Service>(handle_, prefix), o);
  }
  // Named requests: g++ 12 mishandles a braced temporary passed by value to a coroutine.
  static Result<ProductPageData> product(const CachedService& s, std::int64_t id) {
    // The slug is left empty because a request by id does not use it.
    const ProductPageRequest req{.ID = id, .Slug = "", .LanguageID = 1, .ShopID = 1};
    return sql::RunSync(s.GetProductPage(RequestContext::Background(), req));
  }

  std::unique_ptr<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
};

TEST_F(CachedServiceTest, PagesAreReadOnceWithinTheBound) {
  const CachedService s = cached(10s);
  ASSERT_EQ(product(s, 7)->Name, "Seven");
  // Changes the row directly, so the cached service has no way to notice it.
  ASSERT_TRUE(db_->Run("UPDATE ps_product_lang SET name = 'Changed' WHERE id_product = 7"));
  EXPECT_EQ(product(s, 7)->Name, "Seven");  // kept

  const CategoryPageRequest ten{.ID = 10, .Slug = "", .LanguageID = 1, .ShopID = 1};
  auto cat = sql::RunSync(s.GetCategoryPage(RequestContext::Background(), ten));
  ASSERT_TRUE(cat) << cat.error().Message();
  EXPECT_EQ(cat->Name, "Ten");
  // One load for the product and one for the category; the repeated product read added none.
  EXPECT_EQ(s.Read().loads, 2u);
  EXPECT_GT(s.Read().bytes, 0u);

  // An age of 0 turns keeping off, so the changed name is read; the older service above still had
  // the first one.
  const CachedService off = cached(0ms);
  EXPECT_EQ(product(off, 7)->Name, "Changed");
}

TEST_F(CachedServiceTest, NotFoundIsKeptAndFailuresAreNot) {
  const CachedService s = cached(10s);
  // The second round must get the same not-found error from the cache, which is why a single load
  // is counted.
  for (int i = 0; i < 2; ++i) {
    auto missing = product(s, 999);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(Is(missing.error(), ErrNotFound()));
  }
  EXPECT_EQ(s.Read().loads, 1u);

  // Tables that do not exist: every read fails, and every read tries again.
  const CachedService broken = cached(10s, "nope_");
  for (int i = 0; i < 2; ++i) {
    auto failed = product(broken, 7);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(Is(failed.error(), ErrNotFound()));
  }
  // Both attempts reached the database and neither left an entry, so a passing failure is not held
  // for the whole age.
  EXPECT_EQ(broken.Read().loads, 2u);
  EXPECT_EQ(broken.Read().entries, 0u);
}

TEST(CacheSettings, FromTypedSettings) {
  const auto o = CacheOptions(300ms, std::size_t{16} << 20, 5min);
  EXPECT_EQ(o.maxAge, 300ms);
  EXPECT_EQ(o.maxBytes, std::size_t{16} << 20);
  EXPECT_EQ(o.staleIfError, 5min);
  EXPECT_TRUE(o.observer) << "the entries feed the cache metrics";
}

// A redirect's target is read once too, in entries of its own: the same id names a
// different entry for a link, a slug and a page.
TEST_F(CachedServiceTest, RedirectTargetsAreKeptApartFromThePages) {
  const CachedService s = cached(10s);
  const auto bg = RequestContext::Background();
  for (int i = 0; i < 2; ++i) {
    auto link = sql::RunSync(s.GetProductLink(bg, 7, 1, 1));
    ASSERT_TRUE(link) << link.error().Message();
    EXPECT_EQ(link->ID, 7);
    auto slug = sql::RunSync(s.GetCategorySlug(bg, 10, 1, 1));
    ASSERT_TRUE(slug) << slug.error().Message();
    EXPECT_EQ(*slug, "ten");
    // Differs from the call before only in the last argument, so a key that left it out would
    // return "ten" here.
    auto other = sql::RunSync(s.GetCategorySlug(bg, 10, 1, 2));
    ASSERT_TRUE(other) << other.error().Message();
    EXPECT_EQ(*other, "ten-two");
    // Id 7 already has a link entry from above; as a category slug it must still come back not
    // found.
    auto gone = sql::RunSync(s.GetCategorySlug(bg, 7, 1, 1));
    ASSERT_FALSE(gone);
    EXPECT_TRUE(Is(gone.error(), ErrNotFound()));
  }
  // The first round loads four entries, the not-found one included, and the second round loads
  // none.
  EXPECT_EQ(s.Read().loads, 4u);
  // The page of product 7 is not answered from its link entry, so it costs a fifth load.
  EXPECT_EQ(product(s, 7)->Name, "Seven");
  EXPECT_EQ(s.Read().loads, 5u);
}

}  // namespace
}  // namespace storefront::prestashop::catalog
