// What the shop would not show, one shop at a time: visibility, redirects, images and
// the texts of the visit's shop on the product and category reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prestashop/catalog/catalog.hpp"
#include "support/shop_database.hpp"

namespace storefront::prestashop::catalog {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::FieldsAre;

// Shares one database and one service between the tests, which only read. service_ is set last, so
// it is non-null only when schema, fixture and connection have all worked, and SetUp tests it
// after the skip.
class VisibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    db_ = new storefront::testing::TestDatabase();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(storefront::testing::LoadShop(*db_, storefront::testing::ShopData::SchemaOnly));
    ASSERT_TRUE(db_->RunFile("tests/prestashop/catalog/catalog_fixture.sql"));
    auto handle = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(handle) << handle.error().Message();
    // The local handle ends with this function, while service_ is used by the tests that follow.
    service_ = new Service(*handle, "ps_");
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(service_, nullptr);
  }

  // Looks up by id alone. Language and shop default to 1, so a call names only what differs.
  static Result<ProductPageData> product(std::int64_t id, std::int64_t lang = 1,
                                         std::int64_t shop = 1) {
    const ProductPageRequest req{.ID = id, .Slug = "", .LanguageID = lang, .ShopID = shop};
    return sql::RunSync(service_->GetProductPage(RequestContext::Background(), req));
  }
  // The language is fixed at 1 here. Pass 0 as the id to look up by slug.
  static Result<CategoryPageData> category(std::int64_t id, std::string slug = "",
                                           std::int64_t shop = 1) {
    const CategoryPageRequest req{
        .ID = id, .Slug = std::move(slug), .LanguageID = 1, .ShopID = shop};
    return sql::RunSync(service_->GetCategoryPage(RequestContext::Background(), req));
  }

  static storefront::testing::TestDatabase* db_;
  static Service* service_;
};

storefront::testing::TestDatabase* VisibilityTest::db_ = nullptr;
Service* VisibilityTest::service_ = nullptr;

TEST_F(VisibilityTest, ProductsTheShopDoesNotShow) {
  struct Case {
    const char* name;
    std::int64_t id;
    std::optional<ProductRedirect> want;  // nullopt: not found
  } cases[] = {
      {"disabled, 404", 20, std::nullopt},
      {"active but only in search", 21, std::nullopt},
      {"disabled, 301 to product 7", 22, ProductRedirect{301, false, 7}},
      {"disabled, 302 to category 11", 23, ProductRedirect{302, true, 11}},
      {"category redirect without target: default category", 24, ProductRedirect{301, true, 10}},
      {"product redirect to itself", 25, std::nullopt},
      {"product redirect without target", 26, std::nullopt},
      {"type default", 27, std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = product(c.id);
    if (!c.want) {
      ASSERT_FALSE(p) << c.name;
      EXPECT_TRUE(Is(p.error(), ErrNotFound())) << c.name;
      continue;
    }
    ASSERT_TRUE(p) << c.name << ": " << p.error().Message();
    ASSERT_TRUE(p->Redirect) << c.name;
    EXPECT_EQ(p->Redirect->Status, c.want->Status) << c.name;
    EXPECT_EQ(p->Redirect->ToCategory, c.want->ToCategory) << c.name;
    EXPECT_EQ(p->Redirect->TargetID, c.want->TargetID) << c.name;
    EXPECT_EQ(p->ID, c.id) << c.name;
  }
  // "catalog" is shown.
  auto shown = product(28);
  ASSERT_TRUE(shown) << shown.error().Message();
  EXPECT_FALSE(shown->Redirect);
}

TEST_F(VisibilityTest, ProductTextsImagesAndBrandOfTheVisitsShop) {
  auto p = product(28);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->MetaTitle, "Pictured title");
  EXPECT_EQ(p->MetaDescription, "Three pictures");
  EXPECT_EQ(p->Reference, "REF-28");
  EXPECT_EQ(p->EAN13, "0012345678905");
  EXPECT_EQ(p->ManufacturerName, "Acme");
  // What its structured data says: the UPC, the condition the shop shows, the weight.
  EXPECT_EQ(p->UPC, "012345678905");
  EXPECT_EQ(p->Condition, "refurbished");
  EXPECT_TRUE(p->ShowCondition);
  EXPECT_EQ(p->Weight, "0.250000");
  EXPECT_EQ(p->CoverImageID, std::optional<std::int64_t>(281));
  // Shop 1's three images by position (283 is shop 2's), legends in the page's language.
  EXPECT_THAT(p->Images, ElementsAre(FieldsAre(281, true, "The front"), FieldsAre(282, false, ""),
                                     FieldsAre(280, false, "")));
  EXPECT_THAT(p->Translations, ElementsAre(FieldsAre(1, "pictured", "ten", "", _),
                                           FieldsAre(2, "illustre", "dix", "", _)));
  auto french = product(28, 2);
  ASSERT_TRUE(french);
  EXPECT_EQ(french->Images.front().Legend, "Devant");

  auto bare = product(29);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->Images.empty());
  EXPECT_EQ(bare->CoverImageID, std::nullopt);

  // Shop 2's own text; an inactive brand is no brand.
  auto two = product(7, 1, 2);
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->Name, "Seven in two");
  EXPECT_EQ(two->MetaTitle, "Seven title two");
  EXPECT_EQ(two->CategorySlug, "ten-two");
  EXPECT_EQ(two->ManufacturerName, "");
  EXPECT_TRUE(two->Images.empty());  // its images are listed for shop 1 only
  EXPECT_THAT(two->Translations, ElementsAre(FieldsAre(1, "seven-two", "ten-two", "", _),
                                             FieldsAre(2, "sept", "dix", "", _)));
  auto one = product(7, 1, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Name, "Seven");
}

// Rows with id 0 go by slug, the others by id, since both ways of lookup must hide the same
// categories. Category 13 can be read in shop 1, so its row here is about shop 2 alone.
TEST_F(VisibilityTest, CategoriesTheShopDoesNotShow) {
  // The first entry spells out the tuple type, and the plain braces after it take on that type.
  for (auto [id, slug, shop] : {std::tuple<std::int64_t, const char*, std::int64_t>{14, "", 1},
                                {0, "off", 1},
                                {15, "", 1},  // text in shop 1, but only in shop 2
                                {0, "elsewhere", 1},
                                {13, "", 2}}) {
    auto c = category(id, slug, shop);
    ASSERT_FALSE(c) << id << slug;
    EXPECT_TRUE(Is(c.error(), ErrNotFound())) << id << slug;
  }
  // Category 15 is found in shop 2, so the misses above come from the shop asked for and not from
  // a missing category.
  auto there = category(15, "", 2);
  ASSERT_TRUE(there) << there.error().Message();
  EXPECT_EQ(there->Name, "Elsewhere");
}

TEST_F(VisibilityTest, CategoryCarriesMetaAndItsSlugInEveryLanguage) {
  auto c = category(10);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->MetaTitle, "Ten, the title");
  EXPECT_EQ(c->MetaDescription, "All of ten");
  EXPECT_THAT(c->Translations,
              ElementsAre(FieldsAre(1, "ten", "", "", _), FieldsAre(2, "dix", "", "", _)));
  // Hidden and disabled products are not cards.
  for (const auto& card : c->Products) {
    EXPECT_NE(card.ID, 20);
    EXPECT_NE(card.ID, 21);
    EXPECT_NE(card.ID, 22);
  }
}

TEST_F(VisibilityTest, LinkTargets) {
  // The arguments are id, language and shop, so this is product 7 in language 2 for shop 1.
  auto link = sql::RunSync(service_->GetProductLink(RequestContext::Background(), 7, 2, 1));
  ASSERT_TRUE(link) << link.error().Message();
  EXPECT_EQ(link->Slug, "sept");
  EXPECT_EQ(link->CategorySlug, "dix");
  EXPECT_EQ(link->EAN13, "4006381333931");
  auto slug = sql::RunSync(service_->GetCategorySlug(RequestContext::Background(), 11, 2, 1));
  ASSERT_TRUE(slug);
  EXPECT_EQ(*slug, "onze");
  // The category page falls back to language 2 for category 11, but the slug lookup does not:
  // without a text in language 1 it is a miss.
  auto none = sql::RunSync(service_->GetCategorySlug(RequestContext::Background(), 11, 1, 1));
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNotFound()));
}

}  // namespace
}  // namespace storefront::prestashop::catalog
