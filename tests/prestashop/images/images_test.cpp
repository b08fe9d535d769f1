/*
 * Checks how image addresses are built and how a size is chosen, on catalogs held in memory. The
 * catalogs share one list of three sizes and differ in the friendly flag and the base address. The
 * second test follows the usual path: Pick selects a size, and Picture turns it into the address,
 * the source set and the dimensions.
 */
#include "prestashop/images/images.hpp"

#include <gtest/gtest.h>

namespace storefront::prestashop::images {
namespace {

// Listed widest first, so a catalog that kept the given order would fail the front() check below.
const std::vector<ImageType> kTypes = {
    {"large_default", 800, 800}, {"home_default", 250, 250}, {"small_default", 98, 98}};

TEST(Images, TheShopsURLForms) {
  const Catalog friendly(kTypes, true, "https://shop.example");
  const Catalog plain(kTypes, false, "");
  struct Case {
    const Catalog* c;
    std::int64_t id;
    const char* rewrite;
    const char* want;
  } cases[] = {
      {&friendly, 12, "red-mug", "https://shop.example/12-home_default/red-mug.jpg"},
      // A rewrite that would change the path is not used as one.
      {&friendly, 12, "../x", "https://shop.example/12-home_default/image.jpg"},
      {&friendly, 12, "", "https://shop.example/12-home_default/image.jpg"},
      {&plain, 12, "red-mug", "/img/p/1/2/12-home_default.jpg"},
      {&plain, 7, "", "/img/p/7/7-home_default.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c->ImageURL(c.id, c.rewrite, "home_default"), c.want);
  EXPECT_EQ(friendly.NoPictureURL("fr", "home_default"),
            "https://shop.example/img/p/fr-default-home_default.jpg");
}

TEST(Images, PictureListsEverySizeAndPicksTheShown) {
  const Catalog c(kTypes, true, "");
  ASSERT_EQ(c.Types().front().Name, "small_default");  // kept by width
  // A matching name wins even when the size is narrower than the width asked for, 250 against
  // 9999.
  EXPECT_EQ(c.Pick("home_default", 9999)->Name, "home_default");
  EXPECT_EQ(c.Pick("medium_default", 200)->Name, "home_default");  // smallest wide enough
  // No size reaches 2000, so the widest is taken.
  EXPECT_EQ(c.Pick("medium_default", 2000)->Name, "large_default");
  // Without sizes there is nothing to pick, so callers need to check for null before
  // dereferencing.
  EXPECT_EQ(Catalog().Pick("home_default", 1), nullptr);

  const PictureURLs p = c.Picture(5, "mug", "en", *c.Pick("home_default", 0));
  EXPECT_EQ(p.URL, "/5-home_default/mug.jpg");
  EXPECT_EQ(p.SrcSet,
            "/5-small_default/mug.jpg 98w, /5-home_default/mug.jpg 250w, "
            "/5-large_default/mug.jpg 800w");
  EXPECT_EQ(p.Width, 250);
  EXPECT_EQ(p.Height, 250);
  // Without an image: the no-picture image at every size.
  const PictureURLs none = c.Picture(0, "mug", "de", *c.Pick("large_default", 0));
  EXPECT_EQ(none.URL, "/img/p/de-default-large_default.jpg");
  EXPECT_NE(none.SrcSet.find("/img/p/de-default-small_default.jpg 98w"), std::string::npos);
}

}  // namespace
}  // namespace storefront::prestashop::images
