// The catalogue rows kept in memory through the real binary: a change in the shop's
// database shows within CATALOG_MAX_AGE (plus the time of one read), and "0" reads the
// database on every view.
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
// What the freshness bound allows beyond CATALOG_MAX_AGE: the read itself.
constexpr auto kReadSlack = 100ms;

class FreshnessTest : public E2E {
 protected:
  void StartWithMaxAge(std::string maxAge) {
    ASSERT_NO_FATAL_FAILURE(UseOwnShop());
    env_["CATALOG_MAX_AGE"] = std::move(maxAge);
    ASSERT_NO_FATAL_FAILURE(Start());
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

TEST_F(FreshnessTest, WithinTheBoundViewsShowTheKeptRows) {
  ASSERT_NO_FATAL_FAILURE(StartWithMaxAge("30s"));
  ASSERT_THAT(Body(kProduct), HasSubstr(Heading(kName)));
  ASSERT_THAT(Body(kCategory), HasSubstr(kCard));
  Change("UPDATE ps_product_lang SET name = 'Nitro cold brew' WHERE id_product = 6");
  Change("UPDATE ps_product_shop SET active = 0 WHERE id_product = 6");
  EXPECT_THAT(Body(kProduct), HasSubstr(Heading(kName)));
  EXPECT_THAT(Body(kCategory), HasSubstr(kCard));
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
       {std::pair{"CATALOG_MAX_AGE", "soon"}, std::pair{"CATALOG_CACHE_BYTES", "lots"}}) {
    SCOPED_TRACE(name);
    env_[name] = value;
    Launch();
    EXPECT_EQ(ExitStatus(), 1);
    env_.erase(name);
  }
}

}  // namespace
}  // namespace storefront::e2e
