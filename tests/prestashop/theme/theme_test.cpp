#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "prestashop/theme/theme.hpp"

namespace storefront::prestashop::theme {
namespace {

namespace fs = std::filesystem;

// An installation folder with the themes given as (name, theme.yml text).
class Themes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sf-theme-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Add(const std::string& name, const std::string& yml) {
    fs::create_directories(root_ / "themes" / name / "config");
    std::ofstream(root_ / "themes" / name / "config" / "theme.yml") << yml;
  }
  std::string Root() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST_F(Themes, ReadsTheParentAndTheLayoutsByPage) {
  Add("child",
      "name: child\nparent: classic\nassets:\n  use_parent_assets: true\n"
      "theme_settings:\n  default_layout: layout-full-width\n  layouts:\n"
      "    category: layout-left-column\n    product: layout-right-column\n");
  auto f = ReadThemeFile(Root(), "child");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Name, "child");
  EXPECT_EQ(f->Parent, "classic");
  EXPECT_EQ(f->DefaultLayout, "layout-full-width");
  EXPECT_EQ(f->Layouts.at("category"), "layout-left-column");
  EXPECT_EQ(f->Layouts.at("product"), "layout-right-column");

  ShopTheme t;
  t.File = *f;
  EXPECT_EQ(t.LayoutOf("category"), "layout-left-column");
  EXPECT_EQ(t.LayoutOf("contact"), "layout-full-width");  // not named: the default
}

TEST_F(Themes, TheShopsOwnCopyOfTheSettingsWins) {
  Add("classic", "name: classic\ntheme_settings:\n  layouts:\n    category: layout-left-column\n");
  auto fromYml = ReadShopThemeFile(Root(), "classic", 1);
  ASSERT_TRUE(fromYml) << fromYml.error().Message();
  EXPECT_EQ(fromYml->Layouts.at("category"), "layout-left-column");
  // The back office's choice, kept per shop as JSON.
  std::filesystem::create_directories(std::filesystem::path(Root()) / "config/themes/classic");
  std::ofstream(std::filesystem::path(Root()) / "config/themes/classic/shop1.json")
      << R"({"name":"classic","theme_settings":{"default_layout":"layout-full-width",)"
      << R"("layouts":{"category":"layout-right-column"}}})";
  auto own = ReadShopThemeFile(Root(), "classic", 1);
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_EQ(own->Layouts.at("category"), "layout-right-column");
  // Another shop of the installation keeps the theme's file.
  EXPECT_EQ(ReadShopThemeFile(Root(), "classic", 2)->Layouts.at("category"), "layout-left-column");
}

TEST_F(Themes, AThemeWithoutSettingsIsFullWidthWithoutParent) {
  Add("plain", "name: plain\n");
  auto f = ReadThemeFile(Root(), "plain");
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ(f->Parent, "");
  EXPECT_EQ(f->DefaultLayout, "layout-full-width");
  EXPECT_TRUE(f->Layouts.empty());
}

TEST_F(Themes, RefusesWhatItCannotRead) {
  Add("broken", "name: [unclosed\n");
  for (const char* name : {"missing", "broken", "../etc", "a/b", "", ".."}) {
    const auto f = ReadThemeFile(Root(), name);
    EXPECT_FALSE(f) << name;
  }
}

TEST(ShopThemeHooks, AModuleCountsOnlyWhenActiveAndOnTheHook) {
  ShopTheme t;
  t.Modules["ps_searchbar"] = {"displayTop", "displaySearch"};
  t.Modules["ps_unhooked"] = {};
  EXPECT_TRUE(t.Hooked("ps_searchbar"));
  EXPECT_TRUE(t.Hooked("ps_searchbar", "displayTop"));
  EXPECT_FALSE(t.Hooked("ps_searchbar", "displayFooter"));
  EXPECT_TRUE(t.Hooked("ps_unhooked"));
  EXPECT_FALSE(t.Hooked("ps_unhooked", "displayTop"));
  EXPECT_FALSE(t.Hooked("ps_mainmenu"));
}

}  // namespace
}  // namespace storefront::prestashop::theme
