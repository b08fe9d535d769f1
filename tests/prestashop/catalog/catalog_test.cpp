#include "prestashop/catalog/catalog.hpp"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_transport.hpp"
#include "support/shop_database.hpp"

namespace storefront::prestashop::catalog {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One database with the shop schema and the small fixture for the whole suite.
class CatalogTest : public ::testing::Test {
 protected:
  // A fatal assertion here only leaves this function. handle_ is set last, so it stays null after
  // a failed load, which SetUp then notices.
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    db_ = new storefront::testing::TestDatabase();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(storefront::testing::LoadShop(*db_, storefront::testing::ShopData::SchemaOnly));
    ASSERT_TRUE(db_->RunFile("tests/prestashop/catalog/catalog_fixture.sql"));
    auto handle = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(handle) << handle.error().Message();
    handle_ = new std::shared_ptr<sql::DB>(*handle);
  }
  static void TearDownTestSuite() {
    // The handle was opened on db_'s DSN, so it is let go before the database. Deleting a null
    // pointer does nothing, which makes this fit for a skipped or half-finished set-up too.
    delete handle_;
    handle_ = nullptr;
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    // The skip has to come before the assertion: without a DSN handle_ is null as expected, and
    // that must not count as a failure.
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(handle_, nullptr);
  }

  // Only the prefix varies between services, so a test can aim the same reads at tables that do
  // not exist.
  static Service service(std::string prefix = "ps_") { return NewService(*handle_, prefix); }

  // The default argument is evaluated anew at each call, and the temporary service lives until the
  // calling expression ends, which is after RunSync has returned.
  static Result<ProductPageData> product(const ProductPageRequest& req,
                                         const Service& s = service()) {
    return sql::RunSync(s.GetProductPage(RequestContext::Background(), req));
  }
  static Result<CategoryPageData> category(const CategoryPageRequest& req,
                                           const Service& s = service()) {
    return sql::RunSync(s.GetCategoryPage(RequestContext::Background(), req));
  }
  // Hands over the path of a built request, not the raw target. 99 is the fallback id and differs
  // from the ids 1, 2 and 3 the tests expect otherwise, so a result of 99 shows that no language
  // was found.
  static std::int64_t language(std::string target, const Service& s = service()) {
    web::Request req = storefront::testing::MakeRequest("GET", std::move(target));
    return sql::RunSync(s.ResolveLanguageID(RequestContext::Background(), req.path, 99));
  }

  static storefront::testing::TestDatabase* db_;
  static std::shared_ptr<sql::DB>* handle_;
};

storefront::testing::TestDatabase* CatalogTest::db_ = nullptr;
std::shared_ptr<sql::DB>* CatalogTest::handle_ = nullptr;

TEST_F(CatalogTest, ProductByIDReadsEveryField) {
  auto p = product({.ID = 7, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->ID, 7);
  EXPECT_EQ(p->Name, "Seven");
  EXPECT_EQ(p->Slug, "seven");
  EXPECT_EQ(p->ShortDescription, "<p>short</p>");
  EXPECT_EQ(p->Description, "<p>long</p>");
  EXPECT_DOUBLE_EQ(p->Price, 19.5);
  EXPECT_EQ(p->CoverImageID, std::optional<std::int64_t>(70));
  EXPECT_EQ(p->CategoryID, 10);
  EXPECT_EQ(p->CategorySlug, "ten");
  EXPECT_EQ(p->CategoryName, "Ten");

  // The price is the requested shop's, the texts the requested language's.
  auto other = product({.ID = 7, .Slug = "", .LanguageID = 2, .ShopID = 2});
  ASSERT_TRUE(other);
  EXPECT_DOUBLE_EQ(other->Price, 21.0);
  EXPECT_EQ(other->Name, "Sept");
  EXPECT_EQ(other->CategorySlug, "dix");
}

// The id decides alone when it is set; the slug counts only when the id is 0. With the same slug
// "eight", id 7 gives product 7 and id 0 gives product 8.
TEST_F(CatalogTest, ProductIDWinsOverSlugAndSlugAloneIsLookedUp) {
  // An id with another product's slug is that id's product.
  auto byID = product({.ID = 7, .Slug = "eight", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(byID);
  EXPECT_EQ(byID->ID, 7);

  auto bySlug = product({.ID = 0, .Slug = "eight", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(bySlug);
  EXPECT_EQ(bySlug->ID, 8);

  // The slug is bound as it is, not trimmed. (Case and trailing blanks are the
  // collation's business: the shop's case-insensitive PAD SPACE collation matches them.)
  auto miss = product({.ID = 0, .Slug = " eight", .LanguageID = 1, .ShopID = 1});
  ASSERT_FALSE(miss);
  EXPECT_TRUE(Is(miss.error(), ErrNotFound()));
}

// A missing optional row or a NULL column must not lose the product: strings come back empty and
// the cover as nullopt. CategoryID is still 11, since it does not depend on the category having a
// text.
TEST_F(CatalogTest, ProductOptionalJoinsReadAsZeroValues) {
  // Default category 11 has no English text; no cover; NULL texts and ean13.
  auto p = product({.ID = 8, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->CategoryID, 11);
  EXPECT_EQ(p->CategorySlug, "");
  EXPECT_EQ(p->CategoryName, "");
  EXPECT_EQ(p->CoverImageID, std::nullopt);
  EXPECT_EQ(p->ShortDescription, "");
  EXPECT_EQ(p->Description, "");
  EXPECT_DOUBLE_EQ(p->Price, 0.0);
}

// Different causes of a miss give the same error. The last case has neither id nor slug and is a
// plain miss as well, not an error of another kind.
TEST_F(CatalogTest, ProductNotFound) {
  struct Case {
    const char* name;
    ProductPageRequest req;
  } cases[] = {
      {"no text in the language", {.ID = 9, .Slug = "", .LanguageID = 1, .ShopID = 1}},
      {"no row for the shop", {.ID = 10, .Slug = "", .LanguageID = 1, .ShopID = 1}},
      {"no such id", {.ID = 424242, .Slug = "", .LanguageID = 1, .ShopID = 1}},
      {"slug of another language", {.ID = 0, .Slug = "sept", .LanguageID = 1, .ShopID = 1}},
      {"empty slug", {.ID = 0, .Slug = "", .LanguageID = 1, .ShopID = 1}},
  };
  for (const Case& c : cases) {
    auto p = product(c.req);
    ASSERT_FALSE(p) << c.name;
    EXPECT_TRUE(Is(p.error(), ErrNotFound())) << c.name;
    // Callers may add context with Wrap, and Is has to see the not-found error through that layer,
    // or a wrapped miss would look like a database failure.
    EXPECT_TRUE(Is(Wrap("load product", p.error()), ErrNotFound())) << c.name;
  }
}

// The first slug belongs to product 12, so a lookup that binds its argument finds it, while one
// that pasted it into the statement would break at the quote.
TEST_F(CatalogTest, HostileTextIsJustAValue) {
  auto p =
      product({.ID = 0, .Slug = "x'; DROP TABLE ps_product; --", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->ID, 12);
  EXPECT_EQ(p->Name, "Quote's \"name\" \\ back");

  // These could match rows if they were pasted into the SQL or compared with LIKE: "sev%" as a
  // pattern fits "seven". Bound and compared for equality they match nothing.
  for (const char* slug : {"' OR '1'='1", "seven' -- ", "\\", "%", "sev%"}) {
    auto miss = product({.ID = 0, .Slug = slug, .LanguageID = 1, .ShopID = 1});
    ASSERT_FALSE(miss) << slug;
    EXPECT_TRUE(Is(miss.error(), ErrNotFound())) << slug;
    auto cat = category({.ID = 0, .Slug = slug, .LanguageID = 1, .ShopID = 1});
    ASSERT_FALSE(cat) << slug;
    EXPECT_TRUE(Is(cat.error(), ErrNotFound())) << slug;
  }
  auto stillThere = product({.ID = 7, .Slug = "", .LanguageID = 1, .ShopID = 1});
  EXPECT_TRUE(stillThere);
}

// Position decides the order, not the id: 12 stands before 7.
TEST_F(CatalogTest, CategoryWithItsCardsInPositionOrder) {
  auto c = category({.ID = 10, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->ID, 10);
  EXPECT_EQ(c->Name, "Ten");
  EXPECT_EQ(c->Slug, "ten");
  EXPECT_EQ(c->Description, "<p>Ten &amp; more</p>");
  // 9 has no English text and 10 no row for shop 1: both left out.
  ASSERT_EQ(c->Products.size(), 2u);
  EXPECT_EQ(c->Products[0].ID, 12);
  const CategoryProductCard& seven = c->Products[1];
  EXPECT_EQ(seven.ID, 7);
  EXPECT_EQ(seven.Name, "Seven");
  EXPECT_EQ(seven.Slug, "seven");
  EXPECT_EQ(seven.URL, "");
  EXPECT_DOUBLE_EQ(seven.Price, 19.5);
  EXPECT_EQ(seven.Description, "<p>short</p>");
  EXPECT_EQ(seven.EAN13, "4006381333931");
}

// The fall-back to another language's text holds only for a category asked for by id; a slug must
// match in the requested language.
TEST_F(CatalogTest, CategoryBySlugOnlyInTheRequestedLanguage) {
  auto c = category({.ID = 0, .Slug = "ten", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->ID, 10);

  // "dix" exists, but in French only.
  auto miss = category({.ID = 0, .Slug = "dix", .LanguageID = 1, .ShopID = 1});
  ASSERT_FALSE(miss);
  EXPECT_TRUE(Is(miss.error(), ErrNotFound()));
}

TEST_F(CatalogTest, CategoryTextFallsBackToTheLowestLanguage) {
  // Text in languages 2 and 3 only; read in language 1.
  auto c = category({.ID = 11, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Name, "Onze");
  EXPECT_EQ(c->Slug, "onze");
  EXPECT_EQ(c->Description, "fr text");
  // Products stay in language 1: 9 has French text only.
  ASSERT_EQ(c->Products.size(), 1u);
  EXPECT_EQ(c->Products[0].ID, 7);
  EXPECT_EQ(c->Products[0].Name, "Seven");

  // An id without a category has no text in any language to fall back to, so it is a miss and not
  // an empty page.
  auto none = category({.ID = 4242, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNotFound()));
}

TEST_F(CatalogTest, CategoryListsTheFirst48ByPositionThenID) {
  auto c = category({.ID = 12, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(c) << c.error().Message();
  std::vector<std::int64_t> want;
  // Each pass adds two ids, so 24 passes give the 48 of the limit. k = 0 gives 1059 and 1060, k =
  // 1 gives 1057 and 1058, k = 23 gives 1013 and 1014. Pairs go down while ids within a pair go
  // up, as when each pair shares a position and the id breaks the tie.
  for (int k = 0; k < 24; ++k) {
    want.push_back(1000 + 59 - 2 * k);
    want.push_back(1000 + 60 - 2 * k);
  }
  std::vector<std::int64_t> got;
  for (const auto& card : c->Products) got.push_back(card.ID);
  EXPECT_THAT(got, ElementsAreArray(want));

  // A category that exists but holds no products is a success with an empty list, unlike an
  // unknown category.
  auto empty = category({.ID = 13, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->Products.empty());
  // A shop without any of the products: no cards, no error.
  auto otherShop = category({.ID = 12, .Slug = "", .LanguageID = 1, .ShopID = 2});
  ASSERT_TRUE(otherShop);
  EXPECT_TRUE(otherShop->Products.empty());
}

TEST_F(CatalogTest, LinkKeywordsAsTheShopFillsThem) {
  const auto background = RequestContext::Background();
  CardLinkFields fields{.Reference = true,
                        .Manufacturer = true,
                        .Supplier = true,
                        .MetaKeywords = true,
                        .MetaTitle = true,
                        .Tags = true};
  for (const bool accented : {false, true}) {
    SCOPED_TRACE(accented ? "accents allowed" : "accents replaced");
    fields.AllowAccentedChars = accented;
    const Service s(*handle_, "ps_", fields);
    const LinkKeywords en{
        .Reference = accented ? "r\xC3\xA9"
                                "f-7-b"
                              : "ref-7-b",
        .Manufacturer = "",  // the brand is inactive
        .Supplier = accented ? "fournisseur-\xC3\xA9t\xC3\xA9" : "fournisseur-ete",
        .MetaKeywords = "soft-cotton",
        .MetaTitle = "seven-the-title",
        .Tags = accented ? "z\xC3\xA8"
                           "bre-ardoise"
                         : "zebre-ardoise"};
    LinkKeywords fr = en;
    fr.MetaKeywords = "";
    fr.MetaTitle = "sept-le-titre";
    fr.Tags = "mouette";
    const auto same = [](const LinkKeywords& got, const LinkKeywords& want) {
      EXPECT_EQ(got.Reference, want.Reference);
      EXPECT_EQ(got.Manufacturer, want.Manufacturer);
      EXPECT_EQ(got.Supplier, want.Supplier);
      EXPECT_EQ(got.MetaKeywords, want.MetaKeywords);
      EXPECT_EQ(got.MetaTitle, want.MetaTitle);
      EXPECT_EQ(got.Tags, want.Tags);
    };

    auto p = product({.ID = 7, .Slug = "", .LanguageID = 1, .ShopID = 1}, s);
    ASSERT_TRUE(p) << p.error().Message();
    same(p->Keywords, en);
    EXPECT_EQ(p->Reference, "Réf. 7/B") << "the page's own field stays as stored";
    ASSERT_EQ(p->Translations.size(), 2u);
    same(p->Translations[0].Keywords, en);
    same(p->Translations[1].Keywords, fr);

    auto link = sql::RunSync(s.GetProductLink(background, 7, 2, 1));
    ASSERT_TRUE(link) << link.error().Message();
    same(link->Keywords, fr);

    auto c = category({.ID = 10, .Slug = "", .LanguageID = 1, .ShopID = 1}, s);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_EQ(c->Products.size(), 2u);
    EXPECT_EQ(c->Products[0].ID, 12);
    EXPECT_EQ(c->Products[0].Keywords.Tags, "other");
    same(c->Products[1].Keywords, en);

    auto brand = product({.ID = 28, .Slug = "", .LanguageID = 1, .ShopID = 1}, s);
    ASSERT_TRUE(brand) << brand.error().Message();
    EXPECT_EQ(brand->Keywords.Manufacturer, "acme");
    EXPECT_EQ(brand->Keywords.MetaTitle, "pictured-title");
  }

  // A rule without them reads none of them.
  auto plain = product({.ID = 7, .Slug = "", .LanguageID = 1, .ShopID = 1});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Keywords.Reference, "");
  EXPECT_EQ(plain->Keywords.Tags, "");
  EXPECT_EQ(plain->Translations[1].Keywords.MetaTitle, "");
}

// The faceted search module's orders over category 16 (see the fixture): prices from its
// index (the visitor's row, else the shop defaults'), products without either last, and
// every tie by id, highest first; the core's orders keep the position on ties.
TEST_F(CatalogTest, ListingOrdersOfEachSearch) {
  const PriceIndexKey euros{
      .Currency = 1, .Country = 8, .FallbackCurrency = 1, .FallbackCountry = 8};
  const PriceIndexKey dollars{
      .Currency = 2, .Country = 8, .FallbackCurrency = 1, .FallbackCountry = 8};
  const PriceIndexKey unindexed{
      .Currency = 3, .Country = 21, .FallbackCurrency = 3, .FallbackCountry = 21};
  struct Case {
    const char* name;
    ListingSearch search;
    SortOrder order;
    PriceIndexKey index;
    std::vector<std::int64_t> want;
  } const cases[] = {
      {"faceted position",
       ListingSearch::Faceted,
       SortOrder::PositionAsc,
       {},
       {1101, 1102, 1103, 1104, 1105, 1106}},
      {"up by the lowest price",
       ListingSearch::Faceted,
       SortOrder::PriceAsc,
       euros,
       {1102, 1105, 1103, 1101, 1106, 1104}},
      {"down by the highest price",
       ListingSearch::Faceted,
       SortOrder::PriceDesc,
       euros,
       {1102, 1103, 1101, 1105, 1106, 1104}},
      {"the visitor's row, else the default's",
       ListingSearch::Faceted,
       SortOrder::PriceAsc,
       dollars,
       {1106, 1102, 1105, 1103, 1101, 1104}},
      {"an index without the visitor's rows",
       ListingSearch::Faceted,
       SortOrder::PriceAsc,
       unindexed,
       {1106, 1105, 1104, 1103, 1102, 1101}},
      {"sales",
       ListingSearch::Faceted,
       SortOrder::SalesDesc,
       {},
       {1103, 1105, 1101, 1106, 1104, 1102}},
      {"reference up",
       ListingSearch::Faceted,
       SortOrder::ReferenceAsc,
       {},
       {1104, 1102, 1106, 1101, 1103, 1105}},
      {"reference down",
       ListingSearch::Faceted,
       SortOrder::ReferenceDesc,
       {},
       {1105, 1103, 1106, 1101, 1104, 1102}},
      {"faceted name",
       ListingSearch::Faceted,
       SortOrder::NameAsc,
       {},
       {1105, 1102, 1103, 1101, 1106, 1104}},
      {"core name",
       ListingSearch::Core,
       SortOrder::NameAsc,
       {},
       {1102, 1105, 1101, 1103, 1104, 1106}},
      {"core price, by the stored price",
       ListingSearch::Core,
       SortOrder::PriceDesc,
       {},
       {1106, 1105, 1104, 1103, 1102, 1101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = category({.ID = 16,
                          .Slug = "",
                          .LanguageID = 1,
                          .ShopID = 1,
                          .Page = 1,
                          .PerPage = 12,
                          .Order = c.order,
                          .Search = c.search,
                          .PriceIndex = c.index});
    ASSERT_TRUE(page) << page.error().Message();
    std::vector<std::int64_t> got;
    for (const auto& card : page->Products) got.push_back(card.ID);
    EXPECT_THAT(got, ElementsAreArray(c.want));
    EXPECT_EQ(page->TotalProducts, 6);
  }
  // A later page of the same order; a page no count reaches has no cards, and no error.
  auto second = category({.ID = 16,
                          .Slug = "",
                          .LanguageID = 1,
                          .ShopID = 1,
                          .Page = 2,
                          .PerPage = 4,
                          .Order = SortOrder::PriceAsc,
                          .Search = ListingSearch::Faceted,
                          .PriceIndex = euros});
  ASSERT_TRUE(second) << second.error().Message();
  ASSERT_EQ(second->Products.size(), 2u);
  EXPECT_EQ(second->Products[0].ID, 1106);
  auto far = category({.ID = 16,
                       .Slug = "",
                       .LanguageID = 1,
                       .ShopID = 1,
                       .Page = std::numeric_limits<std::int64_t>::max(),
                       .PerPage = 1000});
  ASSERT_TRUE(far) << far.error().Message();
  EXPECT_TRUE(far->Products.empty());
  EXPECT_EQ(far->TotalProducts, 6);
}

TEST_F(CatalogTest, TablesAreNamedByThePrefix) {
  // Under another prefix every read names that prefix's tables and fails with the
  // database's own error, which is not the not-found error.
  const Service other = service("zz_");
  auto p = product({.ID = 7, .Slug = "", .LanguageID = 1, .ShopID = 1}, other);
  ASSERT_FALSE(p);
  EXPECT_FALSE(Is(p.error(), ErrNotFound()));
  EXPECT_THAT(p.error().Message(), HasSubstr("zz_product"));
  auto c = category({.ID = 0, .Slug = "ten", .LanguageID = 1, .ShopID = 1}, other);
  ASSERT_FALSE(c);
  EXPECT_FALSE(Is(c.error(), ErrNotFound()));
  EXPECT_THAT(c.error().Message(), HasSubstr("zz_category"));
  // Language lookup has no error to return: the failed read gives the fallback, though "/en/" is
  // language 1 under the prefix ps_.
  EXPECT_EQ(language("/en/", other), 99);
}

// A segment outside two to five bytes gives the fallback, and so does one of fitting length that
// names no language. "en%27--" decodes to the five bytes en'-- and thus passes the length check,
// but matches no language.
TEST_F(CatalogTest, ResolveLanguageIDFromTheFirstSegment) {
  struct Case {
    const char* target;
    std::int64_t want;
  } cases[] = {
      {"/en/3-clothes", 1},  // stored as "en", looked up as "en"
      {"/FR/3-clothes", 2},  //
      {"/de", 3},            //
      {"//en//", 1},         // leading and trailing slashes removed
      {"/%20en%20/x", 1},    // white space around the segment removed
      {"/3-clothes", 99},    // 9 bytes
      {"/e/x", 99},          // 1 byte
      {"/", 99},             //
      {"", 99},              //
      {"/shop/x", 99},       // looked up as "shop", not a language
      {"/'or'/x", 99},       // a value, not SQL
      {"/en%27--/x", 99},    //
  };
  for (const Case& c : cases) EXPECT_EQ(language(c.target), c.want) << c.target;
}

TEST_F(CatalogTest, ResolveLanguageIDFallsBackWhenTheDatabaseFails) {
  // A second handle is opened just to be closed, because closing the shared one would break the
  // tests that run after this one.
  auto closed = sql::DB::Open(db_->DSN());
  ASSERT_TRUE(closed);
  ASSERT_TRUE((*closed)->Close());
  EXPECT_EQ(language("/en/x", NewService(*closed, "ps_")), 99);
  auto p = product({.ID = 7, .Slug = "", .LanguageID = 1, .ShopID = 1}, NewService(*closed, "ps_"));
  ASSERT_FALSE(p);
  // A failed read must stay distinct from a miss, or an outage would be shown as a missing
  // product.
  EXPECT_FALSE(Is(p.error(), ErrNotFound()));
}

}  // namespace
// The theme's data sheet: one row per feature name where it first comes, several values
// sorted naturally and joined by line breaks; files only when the product's cache says it
// has some.
TEST(ScanDetails, GroupsFeaturesAsTheThemeAndKeepsFiles) {
  const auto columns = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"kind", "id", "name", "value", "position", "size"});
  const auto row = [&](const char* kind, const char* id, const char* name, const char* value,
                       const char* size = "0") {
    return sql::Row(columns, {kind, id, name, value, "0", size});
  };
  const sql::Rows rows{
      row("feature", "1", "Composition", "Polyester"), row("feature", "2", "Size", "A10"),
      row("feature", "1", "Composition", "Cotton"),    row("feature", "2", "Size", "A9"),
      row("feature", "3", "Property", "Short sleeves"), row("file", "7", "Care", "How to", "76"),
  };
  ProductPageData page;
  ScanDetails(rows, true, page);
  ASSERT_EQ(page.Features.size(), 3u);
  EXPECT_EQ(page.Features[0].Name, "Composition");
  EXPECT_EQ(page.Features[0].Value, "Cotton\nPolyester");
  EXPECT_EQ(page.Features[1].Value, "A9\nA10");  // natural order: 9 before 10
  EXPECT_EQ(page.Features[2].Value, "Short sleeves");
  ASSERT_EQ(page.Attachments.size(), 1u);
  EXPECT_EQ(page.Attachments[0].ID, 7);
  EXPECT_EQ(page.Attachments[0].FileSize, 76);

  ProductPageData without;
  ScanDetails(rows, false, without);
  EXPECT_TRUE(without.Attachments.empty());
  EXPECT_EQ(without.Features.size(), 3u);
}

}  // namespace storefront::prestashop::catalog
