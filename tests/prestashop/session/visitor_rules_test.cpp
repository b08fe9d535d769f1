// The shop's rules for a visit, as its PHP applies them: the guest row's browser fields,
// the visitor's country and currency, which shop address a request is for, and the
// query string as PHP reads and writes it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "prestashop/session/guest.hpp"
#include "prestashop/session/locale.hpp"
#include "prestashop/session/php_query.hpp"
#include "prestashop/session/shop_url.hpp"

namespace storefront::prestashop::session {
namespace {

constexpr std::string_view kChromeLinux =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kFirefoxWindows =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
constexpr std::string_view kSafariIPhone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.1 Mobile/15E148 Safari/604.1";
constexpr std::string_view kChromeAndroid =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36";

TEST(GuestRow, LanguageOfTheHeader) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en-US,en;q=0.9", "en"},  // upper-case regions do not count: "en" with 0.9
      {"fr-FR,fr;q=0.9,en;q=0.8", "fr"},
      {"de;q=0.5, fr;q=0.8", "fr"},
      {"pt-br,pt;q=0.5", "pt-br"},
      {"en;q=0.5, fr;q=0.5", "en"},            // the first of equal weights
      {"en;q=0.2, fr;q=0.7, en;q=0.9", "en"},  // a repeated code: first place, last weight
      {"fr;q=0, en;q=0.1", "fr"},              // "q=0" is no weight the shop reads: 1
      {"EN-US", ""},
      {"*", ""},
      {"", ""},
      {"zh-hant-tw", "zh-ha"},  // read as the shop's pattern reads it
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(GuestLanguage(header), want) << header;
}

TEST(GuestRow, SystemAndBrowserOfTheUserAgent) {
  ShopSettings shop;
  shop.OperatingSystems = {{"windows 10", 6}, {"macosx", 7}, {"linux", 8}, {"android", 9}};
  shop.WebBrowsers = {{"safari", 1}, {"firefox", 3}, {"chrome", 11}};
  const struct {
    std::string_view ua;
    std::int64_t system, browser;
  } cases[] = {
      {kChromeLinux, 8, 11},
      {kFirefoxWindows, 6, 3},
      {kSafariIPhone, 7, 1},
      {kChromeAndroid, 9, 11},  // Android before "X11"; "Chrome/" before "Safari"
      {"Mozilla/5.0 (iPad; CPU OS 17_1 like Mac OS X) Mobile/15E148", 7, 0},  // no such row
      {"curl/8.5.0", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuestOperatingSystem(shop, c.ua), c.system) << c.ua;
    EXPECT_EQ(GuestWebBrowser(shop, c.ua), c.browser) << c.ua;
  }
}

TEST(VisitorCountry, CodeOfTheHeader) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"en-US,en;q=0.9", "US"}, {"de", "de"}, {"es-419", "41"},
      {"fr-FR", "FR"},          {"*", ""},    {"", ""},
      {"zh-Hant-TW", "Ha"},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(CountryCodeOfHeader(header), want) << header;
}

// The shop's demo countries and currencies, and a Swiss franc for a country of its own.
ShopSettings DemoShop() {
  ShopSettings s;
  s.CountryID = 8;
  s.CurrencyID = 1;
  s.DetectCountry = true;
  s.Countries = {{1, "DE", false, 0}, {8, "FR", true, 0}, {19, "CH", true, 3}, {21, "US", true, 0}};
  s.Currencies = {{1, {true, false, true}},  {2, {true, false, true}}, {3, {true, false, true}},
                  {4, {false, false, true}}, {5, {true, true, true}},  {6, {true, false, false}}};
  return s;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

cookie::SessionContext Cookie(const Pairs& pairs) {
  cookie::SessionContext s;
  for (const auto& [k, v] : pairs) {
    s.Values[k] = v;
    s.OrderedKeys.push_back(k);
  }
  s.RawCookie = "raw";
  return s;
}

TEST(VisitorCountry, SettledAsTheShopsFrontController) {
  const struct {
    const char* name;
    Pairs cookie;
    std::string_view acceptLanguage, query;
    std::int64_t country;
    std::string currency, iso;  // "-": no iso_code_country
    bool written;
    ShopSettings (*shop)() = DemoShop;
  } cases[] = {
      {"a browser in the US", {}, "en-US,en;q=0.9", "", 21, "1", "US", true},
      {"the default country", {}, "fr-FR", "", 8, "1", "-", true},
      {"an inactive country", {}, "de-DE", "", 8, "1", "-", true},
      {"a bare code is a country too", {}, "us", "", 21, "1", "US", true},
      {"a language only", {}, "en", "", 8, "1", "-", true},
      {"no header: the id_country parameter", {}, "", "id_country=21", 21, "1", "US", true},
      {"a parameter that is no plain id", {}, "", "id_country=021", 8, "1", "-", true},
      {"a country with its own currency", {}, "de-CH", "", 19, "3", "CH", true},
      {"a return visit keeps its pairs and the default country",
       {{"id_currency", "1"}, {"iso_code_country", "US"}},
       "en-US",
       "",
       8,
       "1",
       "US",
       false},
      {"the cookie's country before the header",
       {{"iso_code_country", "us"}},
       "fr-FR",
       "",
       21,
       "1",
       "US",
       true},
      {"a switch after the detection",
       {},
       "en-US",
       "SubmitCurrency=1&id_currency=2",
       21,
       "2",
       "US",
       true},
      {"a switch to a currency of another shop",
       {{"id_currency", "1"}},
       "",
       "SubmitCurrency=1&id_currency=6",
       8,
       "1",
       "-",
       false},
      {"a switch to an inactive currency",
       {{"id_currency", "1"}},
       "",
       "SubmitCurrency=1&id_currency=4",
       8,
       "1",
       "-",
       false},
      {"no switch without SubmitCurrency",
       {{"id_currency", "1"}},
       "",
       "id_currency=2",
       8,
       "1",
       "-",
       false},
      {"the last id_currency of a switch",
       {{"id_currency", "1"}},
       "",
       "SubmitCurrency&id_currency=3&id_currency=2",
       8,
       "2",
       "-",
       true},
      {"a deleted currency in the cookie", {{"id_currency", "5"}}, "", "", 8, "1", "-", true},
      {"the same number written otherwise", {{"id_currency", "01"}}, "", "", 8, "01", "-", false},
      {"detection off",
       {},
       "en-US",
       "",
       8,
       "1",
       "-",
       true,
       [] {
         auto s = DemoShop();
         s.DetectCountry = false;
         return s;
       }},
      {"geolocation instead",
       {},
       "en-US",
       "",
       8,
       "1",
       "-",
       true,
       [] {
         auto s = DemoShop();
         s.Geolocation = true;
         return s;
       }},
      {"no currencies read: the default",
       {},
       "",
       "",
       8,
       "1",
       "-",
       true,
       [] {
         auto s = DemoShop();
         s.Currencies.clear();
         return s;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cookie::SessionContext s = Cookie(c.cookie);
    if (c.cookie.empty()) s.RawCookie.clear();
    const bool fresh = s.RawCookie.empty();
    const std::int64_t country =
        SettleCountryAndCurrency(c.shop(), s, c.acceptLanguage, PhpQuery::Parse(c.query));
    EXPECT_EQ(country, c.country);
    EXPECT_EQ(s.Values["id_currency"], c.currency);
    EXPECT_EQ(s.Values.contains("iso_code_country") ? s.Values["iso_code_country"] : "-", c.iso);
    if (!fresh) {
      EXPECT_EQ(s.RawCookie.empty(), c.written);
    }
  }
  // A new visitor's pairs come in the shop's order.
  cookie::SessionContext fresh;
  SettleCountryAndCurrency(DemoShop(), fresh, "en-US", PhpQuery::Parse(""));
  EXPECT_EQ(fresh.OrderedKeys, (std::vector<std::string>{"id_currency", "iso_code_country"}));
  EXPECT_EQ(fresh.CurrencyID, 1);
}

ShopSettings ShopWithURLs() {
  ShopSettings s;
  s.ShopID = 1;
  s.DefaultShopID = 1;
  s.Rewriting = true;
  s.URLs = {{1, "shop.test", "shop.test", "/old/", false},
            {1, "shop.test", "secure.shop.test", "/", true},
            {1, "port.test:8080", "port.test:8080", "/", false},
            {2, "other.test", "other.test", "/", true}};
  return s;
}

TEST(ShopAddress, ChosenAsTheShopInitializes) {
  using Kind = ShopChoice::Kind;
  const struct {
    const char* name;
    std::string_view host, path, query;
    Kind kind;
    int status = 0;
    std::string location = {};
    bool noCache = false;
    ShopSettings (*shop)() = ShopWithURLs;
  } cases[] = {
      {"the main URL", "shop.test", "/en/3-x", "", Kind::Ours},
      {"any case, the port ignored", "SHOP.Test:80", "/en/3-x", "", Kind::Ours},
      {"the SSL domain", "secure.shop.test", "/en/3-x", "", Kind::Ours},
      {"a host with its port", "port.test:8080", "/en/3-x", "", Kind::Ours},
      {"another port", "port.test:9090", "/en/3-x", "a=1", Kind::Redirect, 301,
       "http://shop.test/?a=1"},
      {"a stranger, the parameters as PHP writes them", "evil.test", "/en/3-x", "a=b%20c&g[1]=2&q",
       Kind::Redirect, 301, "http://shop.test/?a=b+c&g%5B1%5D=2&q="},
      {"id_shop 0 is no shop", "evil.test", "/en/3-x", "id_shop=0&b=1", Kind::Redirect, 301,
       "http://shop.test/?b=1"},
      {"a shop named by parameter", "evil.test", "/en/3-x", "id_shop=1", Kind::Shop},
      {"another shop's URL", "other.test", "/en/3-x", "", Kind::Shop},
      {"a secondary URL of the host", "shop.test", "/OLD/en/3-x", "p=2", Kind::Redirect, 301,
       "http://shop.test/en/3-x?p=2", true},
      {"the name with www.", "www.shop.test", "/en/3-x", "a=1", Kind::Redirect, 301,
       "http://shop.test/en/3-x?a=1"},
      {"302 with PS_CANONICAL_REDIRECT 1", "evil.test", "/en/3-x", "", Kind::Redirect, 302,
       "https://shop.test/", false,
       [] {
         auto s = ShopWithURLs();
         s.CanonicalRedirect = 1;
         s.SSLEnabled = true;
         return s;
       }},
      {"without friendly URLs", "evil.test", "/en/3-x", "a=1", Kind::Redirect, 301,
       "http://shop.test/index.php?a=1", false,
       [] {
         auto s = ShopWithURLs();
         s.Rewriting = false;
         return s;
       }},
      {"a shop that lists no URL", "evil.test", "/en/3-x", "", Kind::Ours, 0, "", false,
       [] { return ShopSettings{}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShopSettings shop = c.shop();
    const ShopChoice got =
        ChooseShop(shop, {c.host, false, c.path, c.query}, PhpQuery::Parse(c.query));
    EXPECT_EQ(got.Choice, c.kind);
    if (c.kind != Kind::Redirect) continue;
    EXPECT_EQ(got.Redirect.Status, c.status);
    EXPECT_EQ(got.Redirect.Location, c.location);
    EXPECT_EQ(got.Redirect.NoCache, c.noCache);
  }
  // The shopper's own https counts as the shop's https.
  EXPECT_EQ(ChooseShop(ShopWithURLs(), {"evil.test", true, "/", ""}, PhpQuery{}).Redirect.Location,
            "https://shop.test/");
}

TEST(PhpQuery, ReadAndWrittenAsPHP) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a=1&b=2", "a=1&b=2"},
      {"a=1&b=2&a=3", "a=3&b=2"},
      {"a.b=1&c%20d=2", "a_b=1&c_d=2"},
      {"g[1]=2&g[]=3", "g%5B1%5D=2&g%5B2%5D=3"},
      {"z[]=1&z[]=2", "z%5B0%5D=1&z%5B1%5D=2"},
      {"a[x][y]=1", "a%5Bx%5D%5By%5D=1"},
      {"a[b=1", "a_b=1"},
      {"a=1&a[]=2", "a%5B0%5D=2"},
      {"q&=1&&r=", "q=&r="},
      {"x=%C3%A9&y=a+b&t=~", "x=%C3%A9&y=a+b&t=%7E"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PhpQuery::Parse(in).Build(), out) << in;

  // PHP's limits: 1,000 pairs, 64 levels of brackets (a deeper name is dropped).
  std::string many;
  for (int i = 0; i < 1500; ++i) many += fmt::format("p{}=1&", i);
  const std::string kept = PhpQuery::Parse(many).Build();
  EXPECT_NE(kept.find("&p999=1"), std::string::npos);
  EXPECT_EQ(kept.find("p1000="), std::string::npos);
  std::string deep64 = "d", deep65 = "d";
  for (int i = 0; i < 64; ++i) deep64 += "[x]";
  deep65 = deep64 + "[x]";
  EXPECT_FALSE(PhpQuery::Parse(deep64 + "=1").Build().empty());
  EXPECT_EQ(PhpQuery::Parse("d=0&" + deep65 + "=1").Build(), "");

  const PhpQuery q = PhpQuery::Parse("a=1&zero=0&empty=&list[]=x&id_shop=3");
  EXPECT_EQ(q.Build("id_shop"), "a=1&zero=0&empty=&list%5B0%5D=x");
  EXPECT_TRUE(q.Truthy("a"));
  EXPECT_TRUE(q.Truthy("list"));
  EXPECT_FALSE(q.Truthy("zero"));
  EXPECT_FALSE(q.Truthy("empty"));
  EXPECT_FALSE(q.Truthy("none"));
  EXPECT_TRUE(q.Has("empty"));
  EXPECT_EQ(q.Scalar("list"), nullptr);
  ASSERT_NE(q.Scalar("a"), nullptr);
  EXPECT_EQ(*q.Scalar("a"), "1");

  const std::pair<std::string_view, std::int64_t> ints[] = {
      {"12", 12}, {" 12abc", 12}, {"2.9", 2}, {"1e2", 100}, {"-3", -3},   {"+5", 5},
      {"abc", 0}, {"", 0},        {".5", 0},  {"0x1A", 0},  {"1e999", 0},
  };
  for (const auto& [text, want] : ints) EXPECT_EQ(PhpIntCast(text), want) << text;
}

}  // namespace
}  // namespace storefront::prestashop::session
