// The catalogue rows kept in memory through the real binary: with the change feed a change
// in the shop's database (names, visibility, prices) shows at once however long rows are
// kept; without it (CHANGE_FEED=off, or a database without its binary log) within
// CATALOG_MAX_AGE (plus the time of one read); "0" reads the database on every view, and a
// warm guest's pages send no statements at all.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kProduct = "/coffee/6-cold-brew-coarse-grind-500g.html";
constexpr std::string_view kCategory = "/3-coffee";
constexpr std::string_view kName = "Cold brew coarse grind 500 g";
constexpr std::string_view kCard = "/6-cold-brew-coarse-grind-500g";  // its card's link
// Its displayed price: 19.50 and France's 20 %, then 25.00 and 20 %.
constexpr std::string_view kPrice = ">€23.40<";
constexpr std::string_view kNewPrice = ">€30.00<";
constexpr std::string_view kReprice = "UPDATE ps_product_shop SET price = 25 WHERE id_product = 6";
// What the freshness bound allows beyond CATALOG_MAX_AGE: the read itself.
constexpr auto kReadSlack = 100ms;

class FreshnessTest : public E2E {
 protected:
  // The age bound alone (no change feed), unless `feed`.
  void StartWithMaxAge(std::string maxAge, bool feed = false) {
    ASSERT_NO_FATAL_FAILURE(UseOwnShop());
    env_["CATALOG_MAX_AGE"] = std::move(maxAge);
    env_["CHANGE_FEED"] = feed ? "binlog" : "off";
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  // Views `target` until its body has `part`, for at most `limit`.
  bool Shows(std::string_view target, std::string_view part, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto r = Get(target);
      if (r && r->body.find(part) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  std::string Body(std::string_view target) {
    auto r = Get(target);
    if (!r) {
      ADD_FAILURE() << r.error().Message();
      return {};
    }
    EXPECT_EQ(r->status, 200) << target;
    return r->body;
  }
  static std::string Heading(std::string_view name) { return fmt::format(">{}</h1>", name); }
  // Runs the update; the time it was committed.
  std::chrono::steady_clock::time_point Change(std::string_view sql) {
    EXPECT_TRUE(Shop().Run(sql));
    return std::chrono::steady_clock::now();
  }
};

TEST_F(FreshnessTest, ChangesShowWithinTheBound) {
  constexpr auto kMaxAge = 300ms;
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("300ms"));
  ASSERT_THAT(Body(kProduct), HasSubstr(Heading(kName)));
  ASSERT_THAT(Body(kCategory), HasSubstr(kCard));

  const auto renamed =
      Change("UPDATE ps_product_lang SET name = 'Nitro cold brew' WHERE id_product = 6");
  std::this_thread::sleep_until(renamed + kMaxAge + kReadSlack);
  EXPECT_THAT(Body(kProduct), HasSubstr(Heading("Nitro cold brew")));
  EXPECT_THAT(Body(kCategory), HasSubstr(">Nitro cold brew<"));

  const auto disabled = Change("UPDATE ps_product_shop SET active = 0 WHERE id_product = 6");
  std::this_thread::sleep_until(disabled + kMaxAge + kReadSlack);
  const std::string listing = Body(kCategory);
  EXPECT_THAT(listing, Not(HasSubstr(kCard)));
  EXPECT_THAT(listing, Not(HasSubstr("Nitro cold brew")));
}

// The price is computed per view, from rows kept like the page's: a new price shows on
// the product page and on its card within the same bound.
TEST_F(FreshnessTest, APriceChangeShowsWithinTheBound) {
  constexpr auto kMaxAge = 300ms;
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("300ms"));
  for (const std::string_view target : {kProduct, kCategory}) {
    SCOPED_TRACE(target);
    const std::string body = Body(target);
    ASSERT_THAT(body, HasSubstr(kPrice));
    ASSERT_THAT(body, Not(HasSubstr(kNewPrice)));
  }

  const auto repriced = Change(kReprice);
  std::this_thread::sleep_until(repriced + kMaxAge + kReadSlack);
  const std::string product = Body(kProduct);
  EXPECT_THAT(product, HasSubstr(kNewPrice));
  EXPECT_THAT(product, Not(HasSubstr(kPrice)));
  EXPECT_THAT(Body(kCategory), HasSubstr(kNewPrice));
}

// With the change feed, rows and pages are kept as long as memory allows (30 s here), yet
// a change shows at once: the feed drops what it touches.
TEST_F(FreshnessTest, WithTheChangeFeedChangesShowAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("30s", true));
  ASSERT_THAT(Body(kProduct), HasSubstr(Heading(kName)));
  ASSERT_THAT(Body(kCategory), HasSubstr(kCard));
  ASSERT_THAT(Body(kProduct), HasSubstr(kPrice)) << "now kept";

  Change("UPDATE ps_product_lang SET name = 'Nitro cold brew' WHERE id_product = 6");
  EXPECT_TRUE(Shows(kProduct, Heading("Nitro cold brew"), 5s));
  EXPECT_TRUE(Shows(kCategory, ">Nitro cold brew<", 5s));
  Change(kReprice);
  EXPECT_TRUE(Shows(kProduct, kNewPrice, 5s));
  EXPECT_TRUE(Shows(kCategory, kNewPrice, 5s));
  Change("UPDATE ps_product_shop SET active = 0 WHERE id_product = 6");
  const auto gone = std::chrono::steady_clock::now() + 5s;
  while (Body(kCategory).find(kCard) != std::string::npos &&
         std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_THAT(Body(kCategory), Not(HasSubstr(kCard)));
}

TEST_F(FreshnessTest, WithinTheBoundViewsShowTheKeptRows) {
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("30s"));
  ASSERT_THAT(Body(kProduct), HasSubstr(Heading(kName)));
  ASSERT_THAT(Body(kCategory), HasSubstr(kCard));
  Change("UPDATE ps_product_lang SET name = 'Nitro cold brew' WHERE id_product = 6");
  Change(kReprice);
  Change("UPDATE ps_product_shop SET active = 0 WHERE id_product = 6");
  const std::string product = Body(kProduct);
  EXPECT_THAT(product, HasSubstr(Heading(kName)));
  EXPECT_THAT(product, HasSubstr(kPrice));
  const std::string listing = Body(kCategory);
  EXPECT_THAT(listing, HasSubstr(kCard));
  EXPECT_THAT(listing, HasSubstr(kPrice));
}

// The service's own count of the statements it sent (storefront_sql_statements_total),
// read from its metrics listener; -1 when it cannot be read.
double StatementsSent(unsigned metricsPort) {
  HttpClient c(metricsPort, 5s);
  auto r = c.Do("GET", "/metrics");
  if (!r || r->status != 200) return -1;
  constexpr std::string_view kSeries = "\nstorefront_sql_statements_total ";
  const std::size_t at = r->body.find(kSeries);
  if (at == std::string::npos) return -1;
  return std::stod(r->body.substr(at + kSeries.size()));
}

TEST_F(FreshnessTest, AWarmGuestsPagesSendNoStatements) {
  const unsigned metricsPort = storefront::testing::FreePort();
  env_["METRICS_ADDR"] = fmt::format("127.0.0.1:{}", metricsPort);
  // No shop-wide reload during the count.
  env_["SNAPSHOT_MAX_AGE"] = "60m";
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("30s"));
  ASSERT_TRUE(storefront::testing::WaitForPort(metricsPort, 5s));

  // The first visit makes the guest; its cookie makes the later views a warm guest's.
  auto first = Get(kProduct);
  ASSERT_TRUE(first) << first.error().Message();
  const auto cookie = ParseSetCookie(first->Header("Set-Cookie"));
  ASSERT_TRUE(cookie) << "the first visit sets the visitor's cookie";
  web::Headers guest;
  guest.Add("Cookie", cookie->name + "=" + cookie->value);

  const std::string_view targets[] = {kProduct, kCategory, "/3-coffee?order=product.price.desc"};
  for (const std::string_view target : targets) {
    auto warm = Get(target, guest);
    ASSERT_TRUE(warm) << warm.error().Message();
    ASSERT_EQ(warm->status, 200) << target;
  }
  const double before = StatementsSent(metricsPort);
  ASSERT_GE(before, 0);
  for (int round = 0; round < 5; ++round) {
    for (const std::string_view target : targets) {
      auto r = Get(target, guest);
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->status, 200) << target;
      EXPECT_THAT(r->body, HasSubstr(kPrice)) << target;
    }
  }
  EXPECT_EQ(StatementsSent(metricsPort), before) << "15 warm views";
}

TEST_F(FreshnessTest, ZeroReadsTheDatabaseOnEveryView) {
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("0"));
  ASSERT_THAT(Body(kProduct), HasSubstr(Heading(kName)));
  ASSERT_THAT(Body(kCategory), HasSubstr(kCard));
  Change("UPDATE ps_product_lang SET name = 'Nitro cold brew' WHERE id_product = 6");
  EXPECT_THAT(Body(kProduct), HasSubstr(Heading("Nitro cold brew")));
  Change("UPDATE ps_product_shop SET active = 0 WHERE id_product = 6");
  EXPECT_THAT(Body(kCategory), Not(HasSubstr(kCard)));
}

TEST_F(FreshnessTest, UnusableSettingsStopTheStart) {
  for (const auto& [name, value] :
       {std::pair{"CATALOG_MAX_AGE", "soon"}, std::pair{"CATALOG_CACHE_BYTES", "lots"},
        std::pair{"PAGE_CACHE_BYTES", "plenty"}}) {
    SCOPED_TRACE(name);
    env_[name] = value;
    Launch();
    EXPECT_EQ(ExitStatus(), 1);
    env_.erase(name);
  }
}

}  // namespace
}  // namespace storefront::e2e
