/*
 * Checks how compiled message catalogues are parsed and how labels are looked up in them.
 * BuildMO() makes catalogue bytes in memory, which the tests parse as they are, damage in single
 * places, or add to a Messages object. The last two tests work on disk: one holds the labels
 * scanned from the template sources against the built locale files, so it needs both the source
 * and the build tree, and the other writes a broken directory of its own.
 */
#include "templates/messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/files.hpp"
#include "support/env.hpp"

namespace storefront::templates {
namespace {

using ::testing::HasSubstr;

// A .mo file as msgfmt lays it out: header, two descriptor tables, then the strings.
std::string BuildMO(const std::vector<std::pair<std::string, std::string>>& entries,
                    bool bigEndian = false) {
  std::string out;
  const auto word = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      // The first byte of 0x950412de is de in little-endian order (shift 0) and 95 in big-endian
      // order (shift 24).
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      out.push_back(static_cast<char>((v >> shift) & 0xff));
    }
  };
  const auto n = static_cast<std::uint32_t>(entries.size());
  // The header is seven 4-byte words, 28 bytes, and each descriptor is a length and an offset, 8
  // bytes. One entry puts the originals at 28, the translations at 36 and the strings at 44.
  const std::uint32_t originals = 28, translations = originals + 8 * n;
  std::uint32_t strings = translations + 8 * n;
  word(0x950412de);
  word(0);
  word(n);
  word(originals);
  word(translations);
  word(0);
  word(0);
  std::string pool;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids, texts;
  for (const auto& [id, text] : entries) {
    // Offsets count from the start of the file, so the pool's size is taken before the string is
    // appended. The length leaves out the closing null.
    ids.emplace_back(id.size(), strings + pool.size());
    pool += id + '\0';
  }
  for (const auto& [id, text] : entries) {
    texts.emplace_back(text.size(), strings + pool.size());
    pool += text + '\0';
  }
  for (const auto& [len, off] : ids) word(len), word(off);
  for (const auto& [len, off] : texts) word(len), word(off);
  return out + pool;
}

// Running the same entries through both orders shows that the parser takes the byte order from the
// file, not from the machine.
TEST(Catalog, ReadsBothByteOrders) {
  for (const bool big : {false, true}) {
    auto c = Catalog::Parse(BuildMO({{"", "Content-Type: text/plain\n"}, {"Cart", "Panier"}}, big));
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_NE(c->Find("Cart"), nullptr);
    EXPECT_EQ(*c->Find("Cart"), "Panier");
    EXPECT_EQ(c->Find(""), nullptr) << "the header is no label";
    EXPECT_EQ(c->Size(), 1u);
  }
}

TEST(Catalog, SkipsContextsAndEmptyTranslationsKeepsSingularOfPlurals) {
  // Added piece by piece, because a literal with a null inside would be cut at that null when
  // converted to a string.
  std::string plural = "item";
  plural += '\0';
  plural += "items";
  std::string forms = "article";
  forms += '\0';
  forms += "articles";
  auto c = Catalog::Parse(BuildMO(
      {{"menu\x04Home", "Menu accueil"}, {"Home", ""}, {plural, forms}, {"Search", "Rechercher"}}));
  ASSERT_TRUE(c) << c.error().Message();
  // Two things must hold here: the entry with the "menu" context does not answer to its bare text,
  // and an empty translation counts as missing.
  EXPECT_EQ(c->Find("Home"), nullptr);
  EXPECT_EQ(c->Find("menu\x04Home"), nullptr);
  ASSERT_NE(c->Find("item"), nullptr);
  EXPECT_EQ(*c->Find("item"), "article");
  EXPECT_EQ(*c->Find("Search"), "Rechercher");
}

TEST(Catalog, RefusesMalformedFiles) {
  // 56 bytes: the tables end at 44, "Cart" and its null take 44 to 48, "Panier" and its null 49 to
  // 55. The cases below change or cut this layout.
  const std::string good = BuildMO({{"Cart", "Panier"}});
  std::string badMagic = good;
  badMagic[0] = 'x';
  std::string outOfBounds = good;
  // Byte 32 is the low byte of the offset, which goes from 44 to 127 in a file of 56 bytes.
  outOfBounds[28 + 4] = '\x7f';  // the first original's offset points past the end
  std::string hugeCount = good;
  // The high byte of the count: 1 becomes 0x7f000001, and eight times that no longer fits in 32
  // bits.
  hugeCount[8 + 3] = '\x7f';
  std::string revision = good;
  revision[4 + 2] = '\x02';  // major revision 2
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short header", good.substr(0, 20)},
      {"bad magic", badMagic},
      {"truncated strings", good.substr(0, good.size() - 4)},
      {"offset out of bounds", outOfBounds},
      {"count beyond the file", hugeCount},
      {"unknown revision", revision},
  };
  for (const auto& c : cases) {
    auto r = Catalog::Parse(c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().Message(), HasSubstr("malformed message catalogue")) << c.name;
  }
}

TEST(Translator, LanguageThenEnglishThenTheTextItself) {
  Messages m;
  m.Add("en", *Catalog::Parse(BuildMO({{"Cart", "Basket"}, {"Sign in", "Sign in"}})));
  // Added in upper case and looked up as "fr" and "Fr" below, so the case of a language code must
  // not matter.
  m.Add("FR", *Catalog::Parse(BuildMO({{"Sign in", "Se connecter"}})));
  const Translator fr = m.For("fr");
  EXPECT_EQ(fr("Sign in"), "Se connecter");
  EXPECT_EQ(fr("Cart"), "Basket") << "missing in French: English";
  EXPECT_EQ(fr("Search"), "Search") << "missing everywhere: the text";
  EXPECT_EQ(m.For("Fr")("Sign in"), "Se connecter");
  EXPECT_EQ(m.For("xx")("Sign in"), "Sign in");
  EXPECT_EQ(m.For("xx")("Cart"), "Basket");
  EXPECT_EQ(Translator()("Cart"), "Cart");
}

// Every label the templates pass to the translator, read from their sources: t("...")
// with adjacent literals joined.
std::set<std::string> TemplateLabels() {
  std::set<std::string> labels;
  // Matches calls whose whole argument is string literals; t(name) is not seen. The word boundary
  // keeps out functions that merely end in t, such as format("x").
  const std::regex call(R"re(\bt\(((?:\s*"(?:[^"\\]|\\.)*")+)\s*\))re");
  const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
  const auto dir = std::filesystem::path(testing::SourceDir()) / "src/templates";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string src = *ReadWholeFile(entry.path().string());
    for (std::sregex_iterator it(src.begin(), src.end(), call), end; it != end; ++it) {
      std::string label;
      // A named copy, since the inner iterator points into the string it walks.
      const std::string parts = (*it)[1];
      for (std::sregex_iterator p(parts.begin(), parts.end(), literal); p != end; ++p) {
        // Joins the pieces as the compiler does: t("Add " "to cart") gives "Add to cart".
        label += (*p)[1];
      }
      labels.insert(label);
    }
  }
  return labels;
}

TEST(Messages, EveryLabelIsTranslatedInEveryShippedLanguage) {
  const auto labels = TemplateLabels();
  // Without this, a scan that finds nothing would let the loops below pass without checking a
  // label.
  ASSERT_GT(labels.size(), 15u) << "the scan found the templates' labels";
  auto m = Messages::LoadDir(testing::BinaryDir() + "/locale");
  ASSERT_TRUE(m) << m.error().Message();
  for (const char* iso : {"en", "fr", "de", "es", "it", "ar"}) {
    auto bytes = ReadWholeFile(testing::BinaryDir() + "/locale/" + iso + ".mo");
    ASSERT_TRUE(bytes) << iso << ".mo is built";
    // Each file is parsed directly, because a Translator falls back to English and then to the
    // text itself, which would hide a missing translation.
    auto catalog = Catalog::Parse(*bytes);
    ASSERT_TRUE(catalog) << iso;
    for (const auto& label : labels) {
      const std::string* t = catalog->Find(label);
      EXPECT_TRUE(t && !t->empty()) << iso << " lacks \"" << label << "\"";
    }
  }
  EXPECT_EQ(m->For("de")("Cart"), "Warenkorb");
  EXPECT_EQ(m->For("ar")("Search"), "بحث");
  EXPECT_EQ(m->For("en")("Add to cart"), "Add to cart");
}

TEST(Messages, LoadDirNamesTheBrokenFile) {
  const auto dir = std::filesystem::path(testing::BinaryDir()) / "messages-test-broken";
  // Accepts a directory left by a failed run, where an ASSERT returned before the removal at the
  // end.
  std::filesystem::create_directories(dir);
  // Longer than the 28-byte header, so the file cannot be refused just for being short. The
  // temporary stream closes at the end of the statement, so the bytes are on disk before LoadDir()
  // reads them.
  std::ofstream(dir / "fr.mo", std::ios::binary) << "not a catalogue at all, long enough";
  std::ofstream(dir / "README", std::ios::binary) << "ignored";
  auto m = Messages::LoadDir(dir.string());
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error().Message(), HasSubstr("fr.mo: malformed message catalogue"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace storefront::templates
