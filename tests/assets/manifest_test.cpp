/*
 * Checks how LoadManifest treats the states a manifest file can be in: unreadable, valid, null and
 * malformed. Each test writes its content into a directory of its own and asks the loaded manifest
 * for paths. An unreadable file is no error, but a readable one with the wrong content is.
 */
#include "assets/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace storefront::assets {
namespace {

namespace fs = std::filesystem;

class ManifestFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("manifest-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(std::string_view content) {
    const auto p = dir_ / "manifest.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned for loading.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(ManifestFile, UnreadableFileGivesTheDefaultPaths) {
  // Two ways to be unreadable: a name that does not exist and a directory in place of a file.
  for (const std::string& path : {(dir_ / "missing.json").string(), dir_.string()}) {
    const auto m = LoadManifest(path);
    ASSERT_TRUE(m) << path;
    EXPECT_EQ(m->CSSPath("app.css"), "/dist/app.css");
    EXPECT_EQ(m->JSPath("app.js"), "/dist/app.js");
    EXPECT_EQ(m->Entries().size(), 2u);
  }
}

TEST_F(ManifestFile, StoredValuesAreUsedAsTheyAreAndMissingNamesFallBack) {
  const auto m = LoadManifest(
      Write(R"({"app.css": "/dist/app.4f3c.css", "other": "x", "app.css": "/dist/app.last.css"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->CSSPath("app.css"), "/dist/app.last.css") << "a repeated key keeps its last value";
  EXPECT_EQ(m->JSPath("app.js"), "/dist/app.js");
  EXPECT_EQ(m->CSSPath("unknown.css"), "/dist/unknown.css");
}

TEST_F(ManifestFile, EmptyValueIsReturnedNotReplaced) {
  const auto m = LoadManifest(Write(R"({"app.js": ""})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->JSPath("app.js"), "");
  EXPECT_EQ(m->CSSPath("app.css"), "/dist/app.css");
}

TEST_F(ManifestFile, NullIsTheEmptyManifest) {
  const auto m = LoadManifest(Write("null\n"));
  ASSERT_TRUE(m);
  // Unlike an unreadable file, null leaves no entries at all. The paths below come from the
  // fallback for missing names.
  EXPECT_TRUE(m->Entries().empty());
  EXPECT_EQ(m->CSSPath("app.css"), "/dist/app.css");
  EXPECT_EQ(m->JSPath("app.js"), "/dist/app.js");
}

TEST_F(ManifestFile, ContentThatIsNotAnObjectOfStringsIsAnError) {
  const struct {
    std::string_view content, message;
  } cases[] = {
      {"", "parse manifest: "},
      {"{\"app.css\": ", "parse manifest: "},
      {"not json", "parse manifest: "},
      {"[\"/dist/app.css\"]", "parse manifest: not a json object"},
      {"\"app.css\"", "parse manifest: not a json object"},
      {R"({"app.css": 12})", R"(parse manifest: value of "app.css" is not a string)"},
      {R"({"app.js": null})", R"(parse manifest: value of "app.js" is not a string)"},
      {R"({"app.css": "/a.css"} trailing)", "parse manifest: "},
  };
  for (const auto& c : cases) {
    const auto m = LoadManifest(Write(c.content));
    ASSERT_FALSE(m) << c.content;
    // Only the start is compared, since the rest may be the JSON parser's own wording.
    EXPECT_TRUE(m.error().Message().starts_with(c.message))
        << c.content << " -> " << m.error().Message();
  }
}

}  // namespace
}  // namespace storefront::assets
