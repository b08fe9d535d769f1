#include "http/handlers/page_frame.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace storefront::http::handlers {
namespace {

namespace ps = prestashop;

// Three languages, of which only Arabic is written right to left. English comes first and is what
// an unknown language ID ends up with.
ps::shop::Settings Shop() {
  return {"Quorvia",
          "quorvia-logo-1700000000.png",
          {{1, "en", false}, {2, "fr", false}, {3, "ar", true}}};
}

// The session is present but holds nothing, so there is no customer, cart or currency unless a
// test sets one.
ps::session::Visit VisitIn(std::int64_t language, std::string prefix) {
  ps::session::Visit v;
  v.LanguageID = language;
  v.LanguagePrefix = std::move(prefix);
  v.Session = std::make_shared<ps::cookie::SessionContext>();
  return v;
}

// The language comes from the visit's ID, the home link from its prefix. The prefix is kept as
// typed, "/FR" included, but only if it names one of the shop's languages; "/cafe" is dropped
// although the language stays French.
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
  EXPECT_EQ(f.Links.Logout, "https://shop.test/?mylogout=");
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

// The shop's icon as its pages link it (/img/ + PS_FAVICON + "?" + PS_IMG_UPDATE_TIME):
// without a link a browser asks for /favicon.ico, which the shop does not have.
TEST(PageFrame, ShopIcon) {
  auto shop = Shop();
  shop.Favicon = "favicon.ico";
  shop.ImageUpdateTime = "1324977642";
  auto f = BuildPageFrame(shop, "https://shop.test", VisitIn(1, ""), nullptr, nullptr);
  EXPECT_EQ(f.Shop.FaviconURL, "https://shop.test/img/favicon.ico?1324977642");
  shop.ImageUpdateTime.clear();
  f = BuildPageFrame(shop, "", VisitIn(1, ""), nullptr, nullptr);
  EXPECT_EQ(f.Shop.FaviconURL, "/img/favicon.ico");
  shop.Favicon.clear();
  f = BuildPageFrame(shop, "https://shop.test", VisitIn(1, ""), nullptr, nullptr);
  EXPECT_EQ(f.Shop.FaviconURL, "");
}

// Home 2 with Coffee 3 > Espresso 5 and Tea 4, in English and French, two currencies.
std::shared_ptr<ps::navigation::ShopNavigation> Navigation(std::string coffee = "Coffee") {
  auto n = std::make_shared<ps::navigation::ShopNavigation>();
  n->URLs.Rewriting = true;
  n->URLs.Languages = {{1, "en"}, {2, "fr"}};
  // The l and r arguments are nested ranges: a category's range lies inside its parent's. Home is
  // 2 to 9, Coffee 3 to 6 within it, and Espresso 4 to 5 within Coffee. A new category needs a
  // range that fits the others.
  auto add = [&](std::int64_t id, std::int64_t parent, std::int64_t l, std::int64_t r,
                 std::string en, std::string slug) {
    n->Categories[id] =
        ps::navigation::Category{id, parent, l, r, 0, 0, true, {{1, {std::move(en), slug}}}};
  };
  add(1, 0, 1, 10, "Root", "root");
  add(2, 1, 2, 9, "Home", "home");
  add(3, 2, 3, 6, coffee, "coffee");
  add(5, 3, 4, 5, "Espresso", "espresso");
  add(4, 2, 7, 8, "Tea", "tea");
  // Only Coffee has a French text, so French pages also exercise categories that exist in English
  // alone.
  n->Categories[3].Text[2] = {"Café", "cafe"};
  // Repeats the parent links given to add() from the other direction; the two have to be changed
  // together.
  n->Children = {{2, {3, 4}}, {3, {5}}};
  n->Pages["cart"] = {{1, "cart"}, {2, "panier"}};
  n->FooterCMS = {ps::navigation::CMSPage{4, 0, {{1, {"About us", "about-us"}}}}};
  // The dollar has no name or sign per language, only the general name at the end, while the euro
  // has both in English.
  n->Currencies = {{1, "EUR", {{1, {"Euro", "€"}}}, "Euro"}, {2, "USD", {}, "Dollar"}};
  n->LanguageNames = {{1, "English"}, {2, "Français"}};
  return n;
}

// The trail below home, as the shop's: every category of the chain linked (the page's
// own entry shows as the current page, being last), nothing for the home category itself,
// so a product filed under home reads "Home / product".
TEST(PageFrame, CategoryTrailBelowHome) {
  const auto nav = Navigation();
  const auto trail = [&](std::int64_t id) {
    viewmodel::Frame f;
    AddCategoryTrail(f, *nav, "https://shop.test", 1, id, false);
    std::string out;
    for (const auto& c : f.Breadcrumb) out += c.Label + "=" + c.URL + ";";
    return out;
  };
  EXPECT_EQ(trail(5),
            "Coffee=https://shop.test/en/3-coffee;Espresso=https://shop.test/en/5-espresso;");
  EXPECT_EQ(trail(2), "");
  EXPECT_EQ(trail(1), "");
}

// Everything the navigation put into the frame, as one text to compare.
std::string NavigationOf(const viewmodel::Frame& f) {
  // One comparison then covers every link and label. A menu entry becomes "label=url[child=url;]"
  // and the selected currency or language ends in "*", so a wrong selection shows as a difference
  // as well.
  std::string out = f.Links.Cart + " " + f.Links.Account + " " + f.Links.Login + " " +
                    f.Links.Search + " " + f.Links.Contact + "\n";
  for (const auto& m : f.TopMenu) {
    out += m.Label + "=" + m.URL + "[";
    for (const auto& sub : m.Children) out += sub.Label + "=" + sub.URL + ";";
    out += "]\n";
  }
  for (const auto& l : f.FooterLinks) out += l.Label + "=" + l.URL + "\n";
  for (const auto* options : {&f.Currencies, &f.Languages}) {
    for (const auto& o : *options) out += o.Label + "=" + o.URL + (o.Current ? "*" : "") + "\n";
  }
  return out;
}

// The navigation a page serves is kept per thread and snapshot: each page gets what
// building it afresh gives, in its own language, base URL, category and currency, and a
// new snapshot shows at once.
TEST(PageFrame, KeptNavigationIsWhatBuildingItGives) {
  // The argument type picks the form under test: passing *nav builds afresh, passing the shared
  // pointer may reuse what was kept for that snapshot.
  const std::shared_ptr<const ps::navigation::ShopNavigation> nav = Navigation();
  const struct {
    std::int64_t language, category;
    std::string base, path, query;
    std::optional<std::int64_t> currency;
  } cases[] = {
      {1, 0, "https://shop.test", "/en/espresso/7-lungo.html", "", std::nullopt},
      {2, 0, "https://shop.test", "/fr/espresso/7-lungo.html", "id_currency=1&x=1", 2},
      {1, 3, "https://shop.test", "/en/3-coffee", "page=2", 1},
      {2, 3, "https://shop.test", "/fr/3-cafe", "", std::nullopt},
      {1, 3, "http://other.test", "/en/3-coffee", "", std::nullopt},
      {1, 0, "https://shop.test", "/en/espresso/7-lungo.html", "", std::nullopt},
  };
  // The second round asks for the same pages after the others have been served, so a result kept
  // for the wrong language, base URL, category or currency would be caught. The last case repeats
  // the first for the same reason.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto visit = VisitIn(c.language, c.language == 1 ? "/en" : "/fr");
      visit.Session->CurrencyID = c.currency;
      const PagePlace here{c.path, c.query, c.category};
      viewmodel::Frame built, kept;
      AddShopNavigation(built, *nav, c.base, visit, here);
      FillLanguageSwitcher(built, *nav, c.base, c.language, c.category);
      AddShopNavigation(kept, nav, c.base, visit, here);
      FillLanguageSwitcher(kept, nav, c.base, c.language, c.category);
      // Two empty navigations would compare equal, so this makes sure there is something to
      // compare.
      ASSERT_FALSE(built.TopMenu.empty());
      EXPECT_EQ(NavigationOf(kept), NavigationOf(built))
          << "round " << round << ", " << c.base << c.path << "?" << c.query;
    }
  }

  // A refreshed snapshot, though alike in everything but one name, is not the kept one.
  const std::shared_ptr<const ps::navigation::ShopNavigation> renamed = Navigation("Coffees");
  viewmodel::Frame f;
  AddShopNavigation(f, renamed, "https://shop.test", VisitIn(1, "/en"), {"/en/", "", 0});
  ASSERT_FALSE(f.TopMenu.empty());
  EXPECT_EQ(f.TopMenu[0].Label, "Coffees");

  // A page that filled its own language choices keeps them.
  viewmodel::Frame own;
  own.Languages.push_back({"English", "https://shop.test/en/own", true});
  FillLanguageSwitcher(own, renamed, "https://shop.test", 1, 0);
  // One entry, not three: the snapshot's two languages are neither appended to the page's own
  // choice nor put in its place.
  ASSERT_EQ(own.Languages.size(), 1u);
  EXPECT_EQ(own.Languages[0].URL, "https://shop.test/en/own");
}

}  // namespace
}  // namespace storefront::http::handlers
