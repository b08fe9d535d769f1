#include "prestashop/changes/mapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prestashop/model/tags.hpp"

namespace storefront::prestashop::changes {
namespace {

using Kind = sql::RowsEvent::Kind;
using Row = std::vector<std::optional<std::int64_t>>;

Mapper shopMapper() {
  Mapper m("shop", "ps_");
  m.SetColumns("product_shop", {"id_product", "id_shop", "id_category_default", "price"});
  m.SetColumns("product_lang", {"id_product", "id_shop", "id_lang", "name"});
  m.SetColumns("stock_available", {"id_stock_available", "id_product", "id_product_attribute"});
  m.SetColumns("category_product", {"id_category", "id_product", "position"});
  m.SetColumns("category_lang", {"id_category", "id_shop", "id_lang", "name"});
  m.SetColumns("image", {"id_image", "id_product", "position", "cover"});
  m.SetColumns("image_lang", {"id_image", "id_lang", "legend"});
  m.SetColumns("specific_price",
               {"id_specific_price", "id_specific_price_rule", "id_cart", "id_product"});
  m.SetColumns("product_attribute_combination", {"id_attribute", "id_product_attribute"});
  return m;
}

sql::RowsEvent rows(std::string table, Kind kind, std::vector<Row> r,
                    std::string database = "shop") {
  return sql::RowsEvent{std::move(database), std::move(table), kind, std::move(r)};
}

// Each row event of the shop's tables names the tags of what it touches, no more.
TEST(Mapper, RowEventsNameWhatTheyTouch) {
  const Mapper m = shopMapper();
  struct Case {
    const char* name;
    sql::RowsEvent ev;
    std::set<cache::Tag> tags;
    std::set<std::int64_t> listed = {};
    std::set<std::int64_t> combinations = {};
    bool all = false;
  };
  const std::vector<Case> cases{
      {"a price changed (before and after images)",
       rows("ps_product_shop", Kind::Update, {{12, 1, 3, {}}, {12, 1, 3, {}}}),
       {tags::Product(12)},
       {12}},
      {"a name, with slugs",
       rows("ps_product_lang", Kind::Update, {{7, 1, 1, {}}, {7, 1, 1, {}}}),
       {tags::Product(7), tags::Slugs()},
       {7}},
      {"stock of two products",
       rows("ps_stock_available", Kind::Update, {{1, 4, 0}, {2, 5, 0}}),
       {tags::Product(4), tags::Product(5)}},
      {"a product added to a category",
       rows("ps_category_product", Kind::Write, {{3, 9, 1}}),
       {tags::Category(3), tags::Product(9)}},
      {"a category renamed",
       rows("ps_category_lang", Kind::Update, {{3, 1, 1, {}}}),
       {tags::Category(3), tags::Slugs()}},
      {"an image row",
       rows("ps_image", Kind::Delete, {{40, 9, 1, 1}}),
       {tags::Product(9), tags::Image(40)}},
      {"an image legend", rows("ps_image_lang", Kind::Update, {{40, 1, {}}}), {tags::Image(40)}},
      {"a combination's attributes: its product is looked up",
       rows("ps_product_attribute_combination", Kind::Write, {{5, 77}}),
       {},
       {},
       {77}},
      {"a product's specific price",
       rows("ps_specific_price", Kind::Write, {{1, 0, 0, 12}}),
       {tags::Product(12)}},
      {"a catalogue-wide specific price",
       rows("ps_specific_price", Kind::Write, {{1, 0, 0, 0}}),
       {},
       {},
       {},
       true},
      {"a brand renamed", rows("ps_manufacturer", Kind::Update, {{1}}), {}, {}, {}, true},
      {"a new brand", rows("ps_manufacturer", Kind::Write, {{2}}), {}},
      {"rows the reader could not decode",
       rows("ps_stock_available", Kind::Update, {}),
       {},
       {},
       {},
       true},
      {"a watched table whose columns are unknown",
       rows("ps_product", Kind::Update, {{1}}),
       {},
       {},
       {},
       true},
      {"a table of no kept row", rows("ps_cart", Kind::Write, {{1}}), {}},
      {"another database", rows("ps_product_shop", Kind::Update, {{1, 1, 1, {}}}, "other"), {}},
      {"another prefix", rows("xx_product_shop", Kind::Update, {{1, 1, 1, {}}}), {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Batch b;
    m.Map(tc.ev, b);
    EXPECT_EQ(b.tags, tc.tags);
    EXPECT_EQ(b.listed, tc.listed);
    EXPECT_EQ(b.combinations, tc.combinations);
    EXPECT_EQ(b.all, tc.all);
  }
}

// Subscribers hear of every table of the shop a transaction changed.
TEST(Mapper, ChangedTablesAreListedWithoutThePrefix) {
  const Mapper m = shopMapper();
  Batch b;
  m.Map(rows("ps_configuration", Kind::Update, {{1}}), b);
  m.Map(rows("ps_stock_available", Kind::Update, {{1, 4, 0}}), b);
  m.Map(rows("other_table", Kind::Update, {{1}}), b);
  EXPECT_EQ(b.tables, (std::set<std::string>{"configuration", "stock_available"}));
  EXPECT_FALSE(b.all);
}

// Statements naming a watched table say nothing of which rows: everything goes.
TEST(Mapper, StatementsOnWatchedTablesDropEverything) {
  const Mapper m = shopMapper();
  struct Case {
    sql::StatementEvent ev;
    bool all, columns;
  };
  const std::vector<Case> cases{
      {{"shop", "ALTER TABLE ps_product_shop ADD COLUMN x INT"}, true, true},
      {{"shop", "  truncate table `ps_stock_available`"}, true, true},
      {{"", "DROP TABLE shop.ps_image_lang"}, true, true},
      {{"shop", "UPDATE ps_product SET price = 1"}, true, false},
      {{"shop", "ALTER TABLE ps_cart ADD COLUMN x INT"}, false, false},
      {{"other", "ALTER TABLE ps_product ADD COLUMN x INT"}, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.ev.statement);
    Batch b;
    EXPECT_EQ(m.MapStatement(tc.ev, b), tc.columns);
    EXPECT_EQ(b.all, tc.all);
  }
}

}  // namespace
}  // namespace storefront::prestashop::changes
