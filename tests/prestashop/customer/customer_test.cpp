#include "prestashop/customer/customer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sql/run_sync.hpp"
#include "support/shop_database.hpp"

namespace storefront::prestashop::customer {
namespace {

using storefront::testing::LoadShop;
using storefront::testing::ShopData;
using ::testing::HasSubstr;

// The database is optional because it is created only after the skip check. It is declared before
// the handle, so on destruction the fixture lets go of its handle first and the database after it.
class CustomerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
    // Customer 2 holds text that breaks careless quoting. The raw string passes both backslashes
    // on to MySQL, which reads them as one, and a doubled single quote as one quote.
    ASSERT_TRUE(LoadShop(*db_, ShopData::SchemaOnly, R"(
      INSERT INTO ps_customer (id_customer, firstname, lastname, email) VALUES
        (1, 'Camille', 'Laurent', 'camille@example.com'),
        (2, 'O''Brien', 'Back\\slash "quoted"', 'x''; DROP TABLE ps_customer; --@example.com');
    )"));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
  }

  Result<Profile> get(std::int64_t id, std::string prefix = "ps_") {
    // The temporary service lives to the end of the full expression, so it is still there while
    // RunSync waits. Keeping the pending call and running it in a later statement would lose that.
    return sql::RunSync(NewService(handle_, prefix).GetByID(RequestContext::Background(), id));
  }

  std::optional<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
};

TEST_F(CustomerTest, ReadsTheProfile) {
  auto p = get(1);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->ID, 1);
  EXPECT_EQ(p->FirstName, "Camille");
  EXPECT_EQ(p->LastName, "Laurent");
  EXPECT_EQ(p->Email, "camille@example.com");

  // Quotes, the backslash and the SQL-like address must come back exactly as stored.
  auto odd = get(2);
  ASSERT_TRUE(odd) << odd.error().Message();
  EXPECT_EQ(odd->FirstName, "O'Brien");
  EXPECT_EQ(odd->LastName, "Back\\slash \"quoted\"");
  EXPECT_EQ(odd->Email, "x'; DROP TABLE ps_customer; --@example.com");
}

TEST_F(CustomerTest, MissingCustomerIsTheCatalogueNotFoundError) {
  // Id 3 is one past the stored rows; zero and a negative id end in the same not-found error, not
  // in one of their own.
  for (std::int64_t id : {0, 3, -1}) {
    auto p = get(id);
    ASSERT_FALSE(p) << id;
    EXPECT_TRUE(Is(p.error(), catalog::ErrNotFound())) << id;
  }
}

// No table has the zz_ prefix, so MySQL rejects the query. The error must keep the server's text
// and must not look like a missing customer, or callers would take a broken database for an
// unknown id.
TEST_F(CustomerTest, DatabaseErrorsPassUnchanged) {
  auto p = get(1, "zz_");
  ASSERT_FALSE(p);
  EXPECT_FALSE(Is(p.error(), ErrNotFound()));
  EXPECT_THAT(p.error().Message(), HasSubstr("zz_customer"));
}

// Customers, addresses and carts where each choice of the taxed address shows: Camille
// with two addresses (and an inactive and a deleted one), Noah deleted, Lea with only an
// inactive address, Jules disabled in the back office; carts of hers, of Lea's and without
// addresses.
class ShopperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (storefront::testing::TestMySQLDSN().empty()) return;
    db_ = storefront::testing::NewShopDatabase(ShopData::SchemaOnly, R"(
      INSERT INTO ps_customer (id_customer, firstname, lastname, email, passwd,
                               id_default_group, active, deleted) VALUES
        (1, 'Camille', 'Laurent', 'camille@example.com', 'hash-1', 3, 1, 0),
        (2, 'Noah', 'Martin', 'noah@example.com', 'hash-2', 3, 1, 1),
        (3, 'Lea', 'Roux', 'lea@example.com', 'hash-3', 4, 1, 0),
        (4, 'Jules', 'Petit', 'jules@example.com', 'hash-4', 3, 0, 0);
      INSERT INTO ps_address (id_address, id_country, id_state, id_customer, alias, lastname,
                              firstname, address1, postcode, city, active, deleted) VALUES
        (9, 3, 0, 1, 'Old', 'Laurent', 'Camille', 'x', '1000', 'Brussels', 0, 0),
        (10, 8, 0, 1, 'Home', 'Laurent', 'Camille', 'x', '69003', 'Lyon', 1, 0),
        (11, 1, 5, 1, 'Work', 'Laurent', 'Camille', 'x', '10115', 'Berlin', 1, 0),
        (12, 3, 0, 1, 'Gone', 'Laurent', 'Camille', 'x', '1000', 'Brussels', 1, 1),
        (13, 1, 0, 2, 'Home', 'Martin', 'Noah', 'x', '80331', 'Munich', 1, 0),
        (14, 1, 0, 3, 'Home', 'Roux', 'Lea', 'x', '80331', 'Munich', 0, 0);
      -- Other customers' addresses, so the plan is the one of a shop with many customers
      -- (over six rows the optimizer would scan rather than use the customer's index).
      INSERT INTO ps_address (id_address, id_country, id_customer, alias, lastname, firstname,
                              address1, postcode, city, active, deleted)
        SELECT 1000 + seq, 8, 1000 + seq, 'Home', 'x', 'y', 'x', '1', 'x', 1, 0
        FROM seq_1_to_200;
      ANALYZE TABLE ps_address;
      INSERT INTO ps_cart (id_cart, id_customer, id_address_delivery, id_address_invoice,
                           id_lang, id_currency, id_shop_group, id_shop, id_carrier,
                           id_guest, date_add, date_upd) VALUES
        (100, 1, 11, 10, 1, 1, 1, 1, 0, 0, NOW(), NOW()),
        (101, 3, 11, 11, 1, 1, 1, 1, 0, 0, NOW(), NOW()),
        (102, 1, 0, 0, 1, 1, 1, 1, 0, 0, NOW(), NOW()),
        (103, 1, 12, 12, 1, 1, 1, 1, 0, 0, NOW(), NOW());
      INSERT INTO ps_cart_product (id_cart, id_product, id_product_attribute, quantity,
                                   date_add) VALUES
        (100, 1, 0, 2, NOW()), (100, 2, 0, 1, NOW()), (101, 1, 0, 4, NOW()),
        (104, 1, 0, 5, NOW());
    )");
  }
  static void TearDownTestSuite() { db_.reset(); }
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_NE(db_, nullptr) << "shop did not load";
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
  }

  Result<Shopper> read(std::int64_t customer, std::optional<std::int64_t> cart,
                       bool byInvoice = false, std::string prefix = "ps_") {
    return sql::RunSync(NewService(handle_, prefix)
                            .GetShopper(RequestContext::Background(), customer, cart, byInvoice));
  }
  Result<Profile> get(std::int64_t id) {
    return sql::RunSync(NewService(handle_, "ps_").GetByID(RequestContext::Background(), id));
  }

  static inline std::unique_ptr<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
};

TEST_F(ShopperTest, OneStatementReadsCustomerPricingAndCart) {
  struct Case {
    const char* name;
    std::int64_t customer;
    std::optional<std::int64_t> cart;
    bool byInvoice;
    const char* firstName;  // nullptr: no customer
    bool priced;            // and not banned (the shop's Customer::isBanned)
    std::int64_t country, state;
    const char* postcode;
    std::optional<std::int64_t> items;  // nullopt: no cart
  } const cases[] = {
      {"her cart's delivery address", 1, 100, false, "Camille", true, 1, 5, "10115", 3},
      {"her cart's invoice address", 1, 100, true, "Camille", true, 8, 0, "69003", 3},
      // Lea's cart: counted as the session names it, but its address is not Camille's.
      {"someone else's cart", 1, 101, false, "Camille", true, 8, 0, "69003", 4},
      {"a cart without addresses nor lines", 1, 102, false, "Camille", true, 8, 0, "69003", 0},
      {"the cart's address deleted", 1, 103, false, "Camille", true, 0, 0, "", 0},
      {"lines but no cart row", 1, 104, false, "Camille", true, 8, 0, "69003", 5},
      {"no cart: her first active address", 1, std::nullopt, false, "Camille", true, 8, 0, "69003",
       std::nullopt},
      {"only an inactive address", 3, std::nullopt, false, "Lea", true, 0, 0, "", std::nullopt},
      // A deleted or disabled customer is read, but banned: the shop signs them out.
      {"deleted customer", 2, 100, false, "Noah", false, 0, 0, "", 3},
      {"disabled customer", 4, std::nullopt, false, "Jules", false, 0, 0, "", std::nullopt},
      {"no such customer", 999, 100, false, nullptr, false, 0, 0, "", 3},
      {"no such customer, no cart", 999, std::nullopt, false, nullptr, false, 0, 0, "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = handle_->Statements();
    auto s = read(c.customer, c.cart, c.byInvoice);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(handle_->Statements() - before, 1u);
    ASSERT_EQ(s->Customer.has_value(), c.firstName != nullptr);
    if (c.firstName) {
      EXPECT_EQ(s->Customer->ID, c.customer);
      EXPECT_EQ(s->Customer->FirstName, c.firstName);
      // The profile is the one GetByID reads.
      auto alone = get(c.customer);
      ASSERT_TRUE(alone) << alone.error().Message();
      EXPECT_EQ(s->Customer->LastName, alone->LastName);
      EXPECT_EQ(s->Customer->Email, alone->Email);
    }
    ASSERT_EQ(s->Pricing.has_value(), c.priced);
    EXPECT_EQ(s->Banned, c.firstName != nullptr && !c.priced);
    if (c.priced) {
      EXPECT_EQ(s->Pricing->PasswordHash, "hash-" + std::to_string(c.customer));
      EXPECT_EQ(s->Pricing->DefaultGroup, c.customer == 3 ? 4 : 3);
      EXPECT_EQ(s->Pricing->Country, c.country);
      EXPECT_EQ(s->Pricing->State, c.state);
      EXPECT_EQ(s->Pricing->Postcode, c.postcode);
    }
    ASSERT_EQ(s->Cart.has_value(), c.items.has_value());
    if (c.items) {
      EXPECT_EQ(s->Cart->ID, *c.cart);
      EXPECT_EQ(s->Cart->TotalItems, *c.items);
    }
  }
}

// Per view on the primary: every table is reached through an index, never scanned, in
// both statements (with and without a cart).
TEST_F(ShopperTest, EveryTableThroughAKey) {
  struct Case {
    const char* name;
    std::string query;
    sql::Params params;
    int tables;
  } const cases[] = {
      {"with a cart, customer, cart, address twice, cart lines", Service::ShopperQuery("ps_"),
       sql::Params{std::int64_t{100}, std::int64_t{1}, std::int64_t{100}, std::int64_t{0},
                   std::int64_t{1}},
       5},
      {"without a cart: customer, address twice", Service::ShopperWithoutCartQuery("ps_"),
       sql::Params{std::int64_t{1}, std::int64_t{1}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan =
        sql::RunSync(handle_->Query(RequestContext::Background(), "EXPLAIN " + c.query, c.params));
    ASSERT_TRUE(plan) << plan.error().Message();
    // Counted so that the checks cannot pass on nothing: if the optimizer dropped a table from the
    // plan, its row would be absent and the total would fall short of the expected one.
    int tables = 0;
    for (const sql::Row& r : *plan) {
      const std::string table = r.Text("table");
      if (table.empty() || table.starts_with("<")) continue;  // the one-row derived table
      ++tables;
      // EXPLAIN leaves key empty when no index is used and reports the type ALL for a full table
      // scan.
      EXPECT_FALSE(r.Text("key").empty()) << table << " " << r.Text("type");
      EXPECT_NE(r.Text("type"), "ALL") << table;
    }
    EXPECT_EQ(tables, c.tables);
  }
}

TEST_F(ShopperTest, DatabaseErrorsPassUnchanged) {
  auto s = read(1, 100, false, "zz_");
  ASSERT_FALSE(s);
  EXPECT_FALSE(Is(s.error(), ErrNotFound()));
  // Only the prefix is matched, as the statement names several missing tables and MySQL picks the
  // one it reports.
  EXPECT_THAT(s.error().Message(), HasSubstr("zz_"));
}

}  // namespace
}  // namespace storefront::prestashop::customer
