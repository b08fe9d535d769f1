#include "http/handlers/page_frame.hpp"

#include <gtest/gtest.h>

namespace storefront::http::handlers {
namespace {

namespace ps = prestashop;

ps::shop::Settings Shop() {
  return {"Quorvia",
          "quorvia-logo-1700000000.png",
          {{1, "en", false}, {2, "fr", false}, {3, "ar", true}}};
}

ps::session::Visit VisitIn(std::int64_t language, std::string prefix) {
  ps::session::Visit v;
  v.LanguageID = language;
  v.LanguagePrefix = std::move(prefix);
  v.Session = std::make_shared<ps::cookie::SessionContext>();
  return v;
}

TEST(PageFrame, LanguageAndHomeFollowTheVisit) {
  const struct {
    const char* name;
    std::int64_t language;
    std::string prefix, iso;
    bool rtl;
    std::string home;
  } cases[] = {
      {"default language, no prefix", 1, "", "en", false, "https://shop.test/"},
      {"french path", 2, "/fr", "fr", false, "https://shop.test/fr/"},
      {"prefix in upper case", 2, "/FR", "fr", false, "https://shop.test/FR/"},
      {"arabic", 3, "/ar", "ar", true, "https://shop.test/ar/"},
      // A first segment that names no language (a category slug) is no prefix of home.
      {"slug segment", 2, "/cafe", "fr", false, "https://shop.test/"},
      {"unknown language", 9, "/xx", "en", false, "https://shop.test/"},
  };
  for (const auto& c : cases) {
    const auto f = BuildPageFrame(Shop(), "https://shop.test", VisitIn(c.language, c.prefix),
                                  nullptr, nullptr);
    EXPECT_EQ(f.Language.ISOCode, c.iso) << c.name;
    EXPECT_EQ(f.Language.RTL, c.rtl) << c.name;
    EXPECT_EQ(f.Shop.HomeURL, c.home) << c.name;
  }
}

TEST(PageFrame, ShopIdentityLinksAndVisitor) {
  const ps::customer::Profile ada{42, "Ada", "Lovelace", "ada@example.test"};
  const ps::cart::Summary cart{5, 3};
  auto f = BuildPageFrame(Shop(), "https://shop.test", VisitIn(1, ""), &ada, &cart);
  EXPECT_EQ(f.Shop.Name, "Quorvia");
  EXPECT_EQ(f.Shop.LogoURL, "https://shop.test/img/quorvia-logo-1700000000.png");
  EXPECT_EQ(f.Links.Cart, "https://shop.test/cart");
  EXPECT_EQ(f.Links.Account, "https://shop.test/my-account");
  EXPECT_EQ(f.Links.Login, "https://shop.test/login");
  EXPECT_EQ(f.Links.Search, "https://shop.test/search");
  EXPECT_EQ(f.Links.Contact, "https://shop.test/contact-us");
  EXPECT_EQ(f.Visitor.FirstName, "Ada");
  EXPECT_TRUE(f.Visitor.SignedIn);
  EXPECT_EQ(f.Visitor.CartItems, 3);

  // Without a base URL the links are paths on this host; without a logo there is none.
  auto plain = Shop();
  plain.Logo.clear();
  f = BuildPageFrame(plain, "", VisitIn(1, ""), nullptr, nullptr);
  EXPECT_EQ(f.Shop.HomeURL, "/");
  EXPECT_EQ(f.Shop.LogoURL, "");
  EXPECT_EQ(f.Links.Cart, "/cart");
  EXPECT_FALSE(f.Visitor.FirstName);
  EXPECT_FALSE(f.Visitor.SignedIn);
  EXPECT_FALSE(f.Visitor.CartItems);
}

}  // namespace
}  // namespace storefront::http::handlers
