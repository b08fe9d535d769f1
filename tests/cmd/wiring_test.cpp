#include "cmd/proxy/wiring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "prestashop/routes/shop_urls.hpp"

namespace storefront::wiring {
namespace {

namespace ps = prestashop;

std::string Describe(const std::optional<ps::session::PageMatch>& m) {
  if (!m) return "-";
  return std::to_string(static_cast<int>(m->Kind)) + ":" + std::to_string(m->ID) + ":" + m->Slug;
}

std::string Describe(const ps::session::RuleMatches& m) {
  return Describe(m.Product) + " " + Describe(m.Category);
}

std::shared_ptr<const PageRules> Rules(std::string_view productRule, bool withOthers) {
  auto product = ps::routes::CompileProductRoute(productRule);
  auto category = ps::routes::CompileCategoryRoute("");
  EXPECT_TRUE(product && category);
  std::shared_ptr<const ps::routes::OtherRoutes> others;
  if (withOthers) {
    auto compiled = ps::routes::CompileOtherRoutes({}, "8.1.0");
    EXPECT_TRUE(compiled) << compiled.error().Message();
    others = std::make_shared<const ps::routes::OtherRoutes>(std::move(*compiled));
  }
  return std::make_shared<const PageRules>(
      std::make_shared<const ps::routes::ProductRoute>(std::move(*product)),
      std::make_shared<const ps::routes::CategoryRoute>(std::move(*category)), others);
}

// A kept answer is the answer the rules give, for every path, asked in any order and
// again after the memory has turned over.
TEST(PageRules, KeptAnswersAreTheRulesAnswers) {
  const auto rules = Rules("{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html",
                           /*withOthers=*/true);
  const std::vector<std::string> paths = {
      "/en/espresso/960-espresso-blend-60.html",
      "/en/3-coffee",
      "/3-coffee",
      "/module/ps_emailalerts/5-account",  // a module's page: the shop's own
      "/en/content/4-about-us",
      "/img/c/3-category_default.jpg",
      "/en/espresso/961-espresso-blend-61.html",
      "/",
      "",
  };
  std::vector<std::string> want;
  for (const auto& p : paths) want.push_back(Describe(rules->MatchUncached(p)));
  EXPECT_TRUE(want[0].starts_with("1:960:")) << want[0];
  EXPECT_EQ(want[3], "- -");

  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(Describe(rules->Match(paths[i])), want[i]) << paths[i] << " round " << round;
    }
    // Enough other paths to push every kept answer out before the next round.
    for (std::size_t i = 0; i < PageRules::kKeptPaths; ++i) {
      rules->Match("/" + std::to_string(100 + i) + "-filler");
    }
  }
}

// Two sets of rules on one thread never answer for each other, even for the same path.
TEST(PageRules, EachSetOfRulesKeepsItsOwnAnswers) {
  const auto withOthers = Rules("", /*withOthers=*/true);
  const auto alone = Rules("", /*withOthers=*/false);
  const std::string path = "/module/ps_emailalerts/5-account";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Describe(withOthers->Match(path)), "- -");
    EXPECT_EQ(Describe(alone->Match(path)), "- 2:5:account")
        << "without the shop's other rules only the category shape decides";
  }
  // The same from another thread, whose memory starts empty.
  std::string other;
  std::thread([&] { other = Describe(alone->Match(path)); }).join();
  EXPECT_EQ(other, "- 2:5:account");
}

TEST(LastPaths, KeepsTheLastPathsOfEachOwnerWithinItsBound) {
  LastPaths<int, 2> last;
  int computed = 0;
  const auto get = [&](std::uint64_t owner, std::string_view path) {
    return last.Get(owner, path, [&] { return ++computed; });
  };
  EXPECT_EQ(get(1, "/a"), 1);
  EXPECT_EQ(get(1, "/a"), 1) << "kept";
  EXPECT_EQ(get(2, "/a"), 2) << "another owner's path is another entry";
  EXPECT_EQ(get(1, "/a"), 1);
  EXPECT_EQ(get(1, "/b"), 3);  // replaces the oldest: owner 1's "/a"
  EXPECT_EQ(get(1, "/a"), 4) << "pushed out, asked again";
  EXPECT_EQ(computed, 4);

  const std::string longPath(LastPaths<int, 2>::kMaxPath + 1, 'x');
  EXPECT_EQ(get(1, longPath), 5);
  EXPECT_EQ(get(1, longPath), 6) << "a path over the bound is never kept";
  EXPECT_EQ(get(1, "/a"), 4) << "and pushes nothing out";
}

}  // namespace
}  // namespace storefront::wiring
