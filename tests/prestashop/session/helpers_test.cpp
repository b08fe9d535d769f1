#include <gtest/gtest.h>

#include "prestashop/session/session.hpp"

namespace storefront::prestashop::session {
namespace {

TEST(SessionHelpers, InsertStatements) {
  EXPECT_EQ(insertQuery("ps_guest", {"id_customer", "accept_language"}),
            "INSERT INTO ps_guest (id_customer, accept_language) VALUES (?, ?)");
  // An empty column list still gives a statement MySQL accepts: the row is then filled from the
  // column defaults. The guest insert needs this when the table has none of the known columns.
  EXPECT_EQ(insertQuery("ps_guest", {}), "INSERT INTO ps_guest () VALUES ()");
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(3), "?, ?, ?");
}

TEST(SessionHelpers, ChecksumOfTheIds) {
  // The ids go in as guest, connection, language, currency and shop, the same order the service
  // test uses.
  EXPECT_EQ(anonymousChecksum({42, 17, 1, 1, 1}), "345343462");
}

TEST(SessionHelpers, ClientAddressAsNumber) {
  struct {
    std::string address;
    std::uint32_t want;
  } const cases[] = {
      {"192.0.2.10:40000", 0xC000020A},
      {" 203.0.113.5 ", 0xCB007105},
      {"[2001:db8::1]:443", 0},
      {"::ffff:198.51.100.7", 0xC6336407},
      {"[::ffff:198.51.100.7]:80", 0xC6336407},
      {"'; DROP TABLE ps_guest; --", 0},
      {"not an address", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ipAsUint32(c.address), c.want) << c.address;
}

// The Referer as the shop stores it in connections.http_referer.
TEST(SessionHelpers, RefererAsTheShopStoresIt) {
  const std::string longPath = "https://ref.example/" + std::string(300, 'a');
  // 233 ASCII bytes, then two-byte characters: the cut at 254 would split one.
  const std::string accented = "https://ref.example/" + std::string(213, 'a') +
                               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  struct {
    std::string referer, host, want;
  } const cases[] = {
      {"https://search.example/?q=x", "shop.test", "https://search.example/?q=x"},
      {"https://shop.test/3-coffee", "shop.test", ""},
      {"http://www.shop.test:8080/x", "shop.test", ""},
      // The shop's Host with a port is never the Referer's host, for the shop either.
      {"http://shop.test:8080/x", "shop.test:8080", "http://shop.test:8080/x"},
      {"https://SHOP.test/", "www.shop.test", ""},
      {"https://user@other.test/", "shop.test", "https://user@other.test/"},
      {"/relative/path", "shop.test", ""},
      {"android-app://com.example", "shop.test", ""},
      {"", "shop.test", ""},
      {"https://ref.example/\xFF\xFEok\xC3\xA9", "shop.test", "https://ref.example/ok\xC3\xA9"},
      {"https://ref.example/\xED\xA0\x80x\xC0\xAF", "shop.test", "https://ref.example/x"},
      {longPath, "shop.test", longPath.substr(0, 254)},
      {accented, "shop.test", accented.substr(0, 253)},
  };
  for (const auto& c : cases) EXPECT_EQ(shopReferer(c.referer, c.host), c.want) << c.referer;
}

TEST(SessionHelpers, RobotsOfTheShopsList) {
  for (std::string_view bot :
       {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
        "msnbot/2.0b (+http://search.msn.com/msnbot.htm)", "Wget/1.21.3",
        "Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)",
        "Apache Nutch/1.19", "Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)"})
    EXPECT_TRUE(isRobot(bot)) << bot;
  for (std::string_view browser :
       {"",
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36",
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
        "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
        "like Gecko) Version/17.1 Mobile/15E148 Safari/604.1"})
    EXPECT_FALSE(isRobot(browser)) << browser;
}

TEST(SessionHelpers, CompletingACookieKeepsWhatItRead) {
  cookie::SessionContext read;
  read.Values = {{"date_add", "2024-01-02 03:04:05"},
                 {"id_currency", "2"},
                 {"viewed", "5,6"},
                 {"id_cart", "9"},
                 {"id_connections", "3"},
                 {"checksum", "x"}};
  read.OrderedKeys = {"date_add", "id_currency", "viewed", "id_cart", "id_connections", "checksum"};
  read.CurrencyID = 2;
  read.CartID = 9;
  read.RawCookie = "raw";
  cookie::SessionContext created;
  created.Values = {{"date_add", "2026-12-21 07:00:00"},
                    {"id_lang", "1"},
                    {"id_currency", "1"},
                    {"id_guest", "42"},
                    {"id_connections", "17"},
                    {"iso_code_country", "FR"},
                    {"id_cart", ""}};
  created.GuestID = 42;
  created.LanguageID = 1;
  created.CurrencyID = 1;
  const auto out = completeSession(read, created);
  EXPECT_EQ(out.Values.at("date_add"), "2024-01-02 03:04:05");
  EXPECT_EQ(out.Values.at("id_currency"), "2");
  EXPECT_EQ(out.Values.at("viewed"), "5,6");
  EXPECT_EQ(out.Values.at("id_cart"), "9");
  EXPECT_EQ(out.Values.at("id_lang"), "1");
  EXPECT_EQ(out.Values.at("id_guest"), "42");
  EXPECT_EQ(out.Values.at("id_connections"), "17");
  EXPECT_FALSE(out.Values.contains("iso_code_country"));
  EXPECT_EQ(out.OrderedKeys,
            (std::vector<std::string>{"date_add", "id_currency", "viewed", "id_cart",
                                      "id_connections", "checksum", "id_lang", "id_guest"}));
  EXPECT_EQ(out.CurrencyID, 2);
  EXPECT_EQ(out.GuestID, 42);
  EXPECT_EQ(out.CartID, 9);
  EXPECT_EQ(out.RawCookie, "");

  // A new cookie (the visitor sent none) starts with its date, as the shop writes it.
  cookie::SessionContext settled;
  settled.Values = {{"id_lang", "2"}, {"id_currency", "1"}, {"iso_code_country", "US"}};
  settled.OrderedKeys = {"id_lang", "id_currency", "iso_code_country"};
  const auto fresh = completeSession(settled, created, true);
  EXPECT_EQ(fresh.OrderedKeys,
            (std::vector<std::string>{"date_add", "id_lang", "id_currency", "iso_code_country",
                                      "id_guest", "id_connections"}));
  EXPECT_EQ(fresh.Values.at("id_lang"), "2");
  EXPECT_EQ(fresh.Values.at("iso_code_country"), "US");
}

// What the shop does with the customer a cookie names: config.inc.php loads it by id
// ((int) id_customer, 0 names none), FrontController::init bans an inactive or deleted one.
TEST(SessionHelpers, CustomerStandingAsTheShopJudgesIt) {
  cookie::SessionContext none, zero, named;
  zero.CustomerID = 0;
  named.CustomerID = 7;
  EXPECT_EQ(customerStanding(none, false, false), CustomerStanding::Guest);
  EXPECT_EQ(customerStanding(zero, false, false), CustomerStanding::Guest);
  EXPECT_EQ(customerStanding(named, false, false), CustomerStanding::Unknown);
  EXPECT_EQ(customerStanding(named, true, true), CustomerStanding::SignedIn);
  EXPECT_EQ(customerStanding(named, true, false), CustomerStanding::Banned);
}

// Cookie::logout(): `_content = []`, every pair, not only the customer's (that is
// mylogout()).
TEST(SessionHelpers, LogoutDropsEveryPair) {
  cookie::SessionContext read;
  read.CookieName = "PrestaShop-x";
  read.RawCookie = "def50200...";
  read.Plaintext = "id_lang|1";
  read.Status = cookie::ParseStatus::Decoded;
  read.CustomerID = 1;
  read.CartID = 2;
  read.LanguageID = 1;
  read.CurrencyID = 1;
  read.ShopID = 1;
  read.GuestID = 3;
  read.IsLoggedIn = true;
  read.Values = {{"id_customer", "1"}, {"id_cart", "2"}, {"id_lang", "1"}, {"id_guest", "3"}};
  read.OrderedKeys = {"id_customer", "id_cart", "id_lang", "id_guest"};
  const cookie::SessionContext out = loggedOutSession(read);
  EXPECT_EQ(out.CookieName, "PrestaShop-x");
  EXPECT_EQ(out.Status, cookie::ParseStatus::Decoded);
  EXPECT_EQ(out.RawCookie, "");
  EXPECT_EQ(out.Plaintext, "");
  EXPECT_TRUE(out.Values.empty());
  EXPECT_TRUE(out.OrderedKeys.empty());
  EXPECT_FALSE(out.CustomerID || out.CartID || out.LanguageID || out.CurrencyID || out.ShopID ||
               out.GuestID);
  EXPECT_FALSE(out.IsLoggedIn);
}

TEST(SessionHelpers, ShopTimeZone) {
  auto paris = LoadTimeZone("Europe/Paris");
  ASSERT_TRUE(paris) << paris.error().Message();
  EXPECT_EQ(FormatShopTime(*paris, 1'704'067'200), "2024-01-01 01:00:00");  // winter, +1
  EXPECT_EQ(FormatShopTime(*paris, 1'719'792'000), "2024-07-01 02:00:00");  // summer, +2
  // An empty name means UTC and is not an error.
  auto utc = LoadTimeZone("");
  ASSERT_TRUE(utc);
  EXPECT_EQ(FormatShopTime(*utc, 1'704'067'200), "2024-01-01 00:00:00");
  auto ny = LoadTimeZone("America/New_York");
  ASSERT_TRUE(ny);
  // Five hours before midnight falls in the previous year, so the whole date has to shift, not
  // just the hour.
  EXPECT_EQ(FormatShopTime(*ny, 1'704'067'200), "2023-12-31 19:00:00");
  for (std::string_view bad : {"../../etc/passwd", "/etc/localtime", "Europe/Nowhere", "a b"})
    EXPECT_FALSE(LoadTimeZone(bad)) << bad;
  EXPECT_EQ(normalSameSite("none"), "None");
  EXPECT_EQ(normalSameSite("STRICT"), "Strict");
  EXPECT_EQ(normalSameSite("sometimes"), "Lax");
}

TEST(SessionHelpers, KnownHostIsOneOfTheShopsDomains) {
  ShopSettings shop;
  EXPECT_EQ(shop.KnownHost("Anything.test:81"), "Anything.test:81");  // no domains listed
  shop.Domains = {"shop.test", "www.shop.test"};
  // Once domains are listed the answer is one of them: the port is cut, letters are lowered, and a
  // host that is not listed gets the first domain.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"shop.test", "shop.test"},
      {"WWW.Shop.Test:8080", "www.shop.test"},
      {"evil.test", "shop.test"},
      {"shop.test.evil.test", "shop.test"},
      {"", "shop.test"},
      {"[::1]:80", "shop.test"},
      {"shop.test:bad:port", "shop.test"}};
  for (const auto& [host, want] : cases) EXPECT_EQ(shop.KnownHost(host), want) << host;
}

}  // namespace
}  // namespace storefront::prestashop::session
