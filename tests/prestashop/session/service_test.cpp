// The anonymous-session service against a real MariaDB holding the shop's schema.
#include <ctime>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prestashop/configuration/configuration.hpp"
#include "prestashop/session/session.hpp"
#include "support/fake_transport.hpp"
#include "support/log_capture.hpp"
#include "support/shop_database.hpp"

namespace storefront::prestashop::session {
namespace {

using storefront::testing::LoadShop;
using storefront::testing::ShopData;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Seconds since the epoch of a "2024-05-01 13:45:09" text read as UTC; -1 if malformed.
std::int64_t ParseUTC(const std::string& text) {
  // The shape is checked first because strptime alone also takes single-digit fields and ignores
  // trailing text. A query result must therefore be cut to its 19 date characters before it comes
  // here, since its newline would fail the match.
  static const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)");
  if (!std::regex_match(text, shape)) return -1;
  // Zeroed because strptime fills in only the fields its format names.
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return -1;
  // timegm takes the fields as UTC; mktime would apply the time zone of the machine running the
  // tests.
  return static_cast<std::int64_t>(timegm(&tm));
}

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A connections table with every column the service knows, date_upd and request_uri
// included (the shop's own table has neither).
constexpr std::string_view kFullConnections = R"(
  DROP TABLE ps_connections;
  CREATE TABLE ps_connections (
    id_connections int unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY,
    id_shop_group int unsigned NOT NULL DEFAULT 1,
    id_shop int unsigned NOT NULL DEFAULT 1,
    id_guest int unsigned NOT NULL,
    id_page int unsigned NOT NULL,
    ip_address bigint DEFAULT NULL,
    date_add datetime NOT NULL,
    date_upd datetime DEFAULT NULL,
    http_referer varchar(255) DEFAULT NULL,
    request_uri varchar(255) DEFAULT NULL
  );
)";

// The served shop (the first by id, else shop 1 of group 1) and its configuration values,
// as the shop state loads them.
struct ServedShop {
  configuration::Values config;
  std::int64_t shop = 1, group = 1;
};
Result<ServedShop> ReadServedShop(const sql::DB& db) {
  const auto bg = RequestContext::Background();
  auto table = sql::RunSync(configuration::LoadTable(bg, db, "ps_"));
  if (!table) return Fail(table.error());
  auto row = sql::RunSync(
      db.QueryRow(bg, "SELECT id_shop, id_shop_group FROM ps_shop ORDER BY id_shop LIMIT 1"));
  if (!row) return Fail(row.error());
  ServedShop out;
  if (*row) {
    out.shop = (*row)->Int64("id_shop");
    out.group = (*row)->Int64("id_shop_group");
  }
  out.config = table->ForShop(out.shop, out.group);
  return out;
}

Result<ShopSettings> LoadServedSettings(const Service& svc, const sql::DB& db) {
  auto served = ReadServedShop(db);
  if (!served) return Fail(served.error());
  return sql::RunSync(
      svc.LoadSettings(RequestContext::Background(), served->config, served->shop, served->group));
}

Result<defaults> LoadServedDefaults(const Service& svc, const sql::DB& db) {
  auto served = ReadServedShop(db);
  if (!served) return Fail(served.error());
  return sql::RunSync(
      svc.loadDefaults(RequestContext::Background(), served->config, served->shop, served->group));
}

// A new session of the served shop, with its settings read now.
Result<cookie::SessionContext> NewServedSession(const Service& svc, const sql::DB& db,
                                                const RequestContext& ctx, const Client& visitor,
                                                std::string_view cookieName) {
  auto settings = LoadServedSettings(svc, db);
  if (!settings) return Fail(settings.error());
  return sql::RunSync(svc.NewAnonymous(
      ctx, std::make_shared<const ShopSettings>(std::move(*settings)), visitor, cookieName));
}

class SessionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    db_.emplace();
    ASSERT_TRUE(db_->Ok());
    ASSERT_TRUE(LoadShop(*db_, ShopData::SchemaOnly));
    auto h = sql::DB::Open(db_->DSN());
    ASSERT_TRUE(h) << h.error().Message();
    handle_ = *h;
    svc_ = NewService(handle_, "ps_");
  }

  // Replaces the configuration and shop rows.
  void SetDefaults(std::string_view configRows, std::string_view shopRows = "") {
    // Both tables are emptied first, so a test can call this repeatedly and later calls do not see
    // earlier rows. An ASSERT that fails in here leaves only this helper; the calling test goes
    // on.
    ASSERT_TRUE(db_->Run("DELETE FROM ps_configuration; DELETE FROM ps_shop;"));
    // The arguments are ready-made SQL tuples. Empty text has to skip the insert, as VALUES with
    // nothing after it is a syntax error; the table then simply stays empty.
    if (!configRows.empty()) {
      ASSERT_TRUE(db_->Run(
          fmt::format("INSERT INTO ps_configuration (name, value) VALUES {}", configRows)));
    }
    if (!shopRows.empty()) {
      ASSERT_TRUE(db_->Run(
          fmt::format("INSERT INTO ps_shop (id_shop, id_shop_group) VALUES {}", shopRows)));
    }
  }

  Result<cookie::SessionContext> NewSession(const Client& visitor,
                                            std::string_view cookieName = "PrestaShop-abc") {
    return NewServedSession(*svc_, *handle_, RequestContext::Background(), visitor, cookieName);
  }

  // Members are destroyed in reverse order, so the service and the handle let go of their
  // connections before the test database itself goes away.
  std::optional<storefront::testing::TestDatabase> db_;
  std::shared_ptr<sql::DB> handle_;
  std::shared_ptr<Service> svc_;
};

TEST_F(SessionServiceTest, NewAnonymousInsertsOneGuestAndOneConnection) {
  SetDefaults("('PS_LANG_DEFAULT','2'), ('PS_CURRENCY_DEFAULT','3'), ('PS_COUNTRY_DEFAULT','8')",
              "(4, 5)");
  ASSERT_TRUE(
      db_->Run("INSERT INTO ps_country (id_country, iso_code) VALUES (8, 'FR'), (9, 'DE');"
               "INSERT INTO ps_guest (id_guest) VALUES (40);"
               "INSERT INTO ps_connections (id_connections, id_guest, id_page, date_add) "
               "VALUES (70, 40, 1, '2024-01-01 00:00:00');"
               "INSERT INTO ps_web_browser (id_web_browser, name) VALUES (3, 'Firefox');"
               "INSERT INTO ps_operating_system (id_operating_system, name) VALUES "
               "(6, 'Windows 10');"));
  Client req{"192.0.2.10:40000", "https://www.example.org/blog", "/fr/3-cafe?page=2"};
  req.UserAgent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
  req.AcceptLanguage = "fr-FR,fr;q=0.9,en;q=0.8";

  const std::int64_t before = NowSeconds();
  auto s = NewSession(req, "PrestaShop-e2c1");
  ASSERT_TRUE(s) << s.error().Message();
  const std::int64_t after = NowSeconds();

  // The ids are the ones the database gave the new rows.
  EXPECT_EQ(db_->Query("SELECT COUNT(*), MAX(id_guest) FROM ps_guest"), "2\t41\n");
  EXPECT_EQ(db_->Query("SELECT COUNT(*), MAX(id_connections) FROM ps_connections"), "2\t71\n");
  EXPECT_EQ(s->GuestID, 41);
  EXPECT_EQ(s->LanguageID, 2);
  EXPECT_EQ(s->CurrencyID, 3);
  EXPECT_EQ(s->ShopID, 4);
  EXPECT_FALSE(s->CustomerID);
  EXPECT_FALSE(s->CartID);
  EXPECT_FALSE(s->IsLoggedIn);
  EXPECT_EQ(s->Status, cookie::ParseStatus::Anonymous);
  EXPECT_EQ(s->CookieName, "PrestaShop-e2c1");
  EXPECT_EQ(s->RawCookie, "");
  EXPECT_EQ(s->Plaintext, "");

  // The pairs the shop's cookie holds after a first page (the checksum comes with the
  // write); no country for the default one.
  EXPECT_THAT(s->OrderedKeys,
              ElementsAre("date_add", "id_lang", "id_currency", "id_guest", "id_connections"));
  EXPECT_EQ(s->Values.size(), 5u);
  EXPECT_EQ(s->Values["id_lang"], "2");
  EXPECT_EQ(s->Values["id_currency"], "3");
  EXPECT_EQ(s->Values["id_guest"], "41");
  EXPECT_EQ(s->Values["id_connections"], "71");
  const std::int64_t cookieDate = ParseUTC(s->Values["date_add"]);
  EXPECT_GE(cookieDate, before) << s->Values["date_add"];
  EXPECT_LE(cookieDate, after) << s->Values["date_add"];

  // The browser's system, browser and language, as the shop's guest row names them.
  EXPECT_EQ(db_->Query("SELECT id_customer, id_operating_system, id_web_browser, javascript, "
                       "screen_resolution_x, screen_color, mobile_theme, accept_language "
                       "FROM ps_guest WHERE id_guest = 41"),
            "0\t6\t3\t0\t0\t0\t0\tfr\n");
  // The client is 192.0.2.10.
  EXPECT_EQ(db_->Query("SELECT id_guest, id_shop, id_shop_group, id_page, ip_address, "
                       "http_referer FROM ps_connections WHERE id_connections = 71"),
            "41\t4\t5\t0\t3221225994\thttps://www.example.org/blog\n");
  // The connection's date is UTC too, taken at its own moment.
  const std::int64_t rowDate = ParseUTC(
      db_->Query("SELECT date_add FROM ps_connections WHERE id_connections = 71").substr(0, 19));
  EXPECT_GE(rowDate, before);
  EXPECT_LE(rowDate, after);
}

// The connection's page as Page::getCurrentId finds it: the page type by the
// controller's name and the page by its object, each made once when the shop has none.
TEST_F(SessionServiceTest, TheConnectionsPage) {
  storefront::testing::LogCapture logs;
  log::SetDefault(logs.logger());
  ASSERT_TRUE(
      db_->Run("INSERT INTO ps_page_type (id_page_type, name) VALUES (4, 'category');"
               "INSERT INTO ps_page (id_page, id_page_type, id_object) VALUES "
               "(20, 4, 3), (21, 4, 3);"));
  const auto pageOf = [&](PageKind kind, std::int64_t object) {
    Client visitor{"192.0.2.10", "", "/x"};
    visitor.Page = kind;
    visitor.PageObject = object;
    auto s = NewSession(visitor);
    EXPECT_TRUE(s) << s.error().Message();
    if (!s) return std::string();
    return db_->Query(fmt::format("SELECT id_page FROM ps_connections WHERE id_connections = {}",
                                  s->Values["id_connections"]));
  };
  EXPECT_EQ(pageOf(PageKind::Category, 3), "20\n") << "the first of the page's rows";
  EXPECT_EQ(pageOf(PageKind::Category, 9), "22\n") << "a page the shop has no row for yet";
  EXPECT_EQ(pageOf(PageKind::Product, 1), "23\n") << "and a page type";
  EXPECT_EQ(pageOf(PageKind::Product, 1), "23\n");
  EXPECT_EQ(pageOf(PageKind::None, 0), "0\n");
  EXPECT_EQ(db_->Query("SELECT name FROM ps_page_type WHERE id_page_type > 4"), "product\n");
  EXPECT_EQ(db_->Query("SELECT id_page_type, id_object FROM ps_page WHERE id_page > 21"),
            "4\t9\n5\t1\n");

  // A page row the shop's database refuses costs the visitor nothing: the rows are
  // written without a page, the cause is logged once, and that page is not asked again.
  ASSERT_TRUE(db_->Run("DROP TABLE ps_page"));
  EXPECT_EQ(pageOf(PageKind::Category, 77), "0\n");
  EXPECT_EQ(pageOf(PageKind::Category, 77), "0\n");
  EXPECT_EQ(logs.Records().size(), 1u) << logs.Raw();
  EXPECT_NE(logs.Raw().find("visitor page row unavailable"), std::string::npos) << logs.Raw();
  EXPECT_NE(logs.Raw().find("ps_page"), std::string::npos);
  EXPECT_EQ(pageOf(PageKind::Product, 1), "23\n") << "a page known before";
  log::SetDefault(log::Logger(1));
}

TEST_F(SessionServiceTest, ShopDefaults) {
  struct Case {
    std::string name, config, shops, countries;
    std::int64_t lang, currency, shop, group;
    std::string iso;
  } const cases[] = {
      {"country named", "('PS_COUNTRY_DEFAULT','8')", "(1,1)", "(8,'FR')", 1, 1, 1, 1, "FR"},
      {"nothing configured", "", "", "(8,'FR')", 1, 1, 1, 1, "US"},
      {"country 0", "('PS_COUNTRY_DEFAULT','0')", "", "(8,'FR')", 1, 1, 1, 1, "US"},
      {"country not a number", "('PS_COUNTRY_DEFAULT','FR')", "", "(8,'FR')", 1, 1, 1, 1, "US"},
      {"country without row", "('PS_COUNTRY_DEFAULT','99')", "", "(8,'FR')", 1, 1, 1, 1, "US"},
      {"empty iso code", "('PS_COUNTRY_DEFAULT','7')", "", "(7,'')", 1, 1, 1, 1, "US"},
      {"later language row wins", "('PS_LANG_DEFAULT','2'), ('PS_LANG_DEFAULT','3')", "", "", 3, 1,
       1, 1, "US"},
      {"non-positive and odd values ignored",
       "('PS_LANG_DEFAULT','-2'), ('PS_CURRENCY_DEFAULT','2 '), ('PS_CURRENCY_DEFAULT','')", "", "",
       1, 1, 1, 1, "US"},
      {"lowest shop", "('PS_CURRENCY_DEFAULT','4')", "(6,2), (3,0)", "", 1, 4, 3, 1, "US"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaults(c.config, c.shops);
    ASSERT_TRUE(db_->Run("DELETE FROM ps_country"));
    if (!c.countries.empty()) {
      ASSERT_TRUE(db_->Run("INSERT INTO ps_country (id_country, iso_code) VALUES " + c.countries));
    }
    auto d = LoadServedDefaults(*svc_, *handle_);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->LanguageID, c.lang);
    EXPECT_EQ(d->CurrencyID, c.currency);
    EXPECT_EQ(d->ShopID, c.shop);
    EXPECT_EQ(d->ShopGroupID, c.group);
    EXPECT_EQ(d->CountryISO, c.iso);
  }
}

TEST_F(SessionServiceTest, NoCountryQueryWithoutADefaultCountry) {
  // Without a default country the country table is never read: its absence is no error.
  ASSERT_TRUE(db_->Run("DROP TABLE ps_country"));
  for (std::string_view config : {"", "('PS_COUNTRY_DEFAULT','0')", "('PS_COUNTRY_DEFAULT','x')"}) {
    SetDefaults(config);
    auto d = LoadServedDefaults(*svc_, *handle_);
    ASSERT_TRUE(d) << config << ": " << d.error().Message();
    EXPECT_EQ(d->CountryISO, "US");
  }
  SetDefaults("('PS_COUNTRY_DEFAULT','8')");
  auto d = LoadServedDefaults(*svc_, *handle_);
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(), HasSubstr("ps_country"));
}

TEST_F(SessionServiceTest, EmptyShopTableStillGivesShopOne) {
  SetDefaults("");
  auto s = NewSession(Client{"192.0.2.10:40000", "", "/3-coffee"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->ShopID, 1);
  EXPECT_EQ(db_->Query("SELECT id_shop, id_shop_group FROM ps_connections"), "1\t1\n");
}

// Columns are chosen by what the table really has, so one service can write to tables of different
// shapes. The statements are only built here, not run, which is why the guest id 9 needs no row.
TEST_F(SessionServiceTest, ColumnsFollowTheTables) {
  const auto req = Client{"192.0.2.10:40000", "", "/3-coffee"};
  const auto ctx = RequestContext::Background();

  // The shop's own connections table: no date_upd, no request_uri.
  auto shopShape = sql::RunSync(svc_->connectionInsert(ctx, defaults{}, 9, req));
  ASSERT_TRUE(shopShape) << shopShape.error().Message();
  EXPECT_THAT(shopShape->columns, ElementsAre("id_guest", "id_shop", "id_shop_group", "id_page",
                                              "ip_address", "date_add", "http_referer"));
  // Values and columns run in parallel, one value for each placeholder. A column left out without
  // its value would shift the later values or make the insert fail.
  EXPECT_EQ(shopShape->values.size(), shopShape->columns.size());

  // The service stays the same while the table changes under it, so this call must see the new
  // shape and not the one from the call before. date_upd and request_uri take their places among
  // the other columns.
  ASSERT_TRUE(db_->Run(kFullConnections));
  auto full = sql::RunSync(svc_->connectionInsert(ctx, defaults{}, 9, req));
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_THAT(full->columns,
              ElementsAre("id_guest", "id_shop", "id_shop_group", "id_page", "ip_address",
                          "date_add", "date_upd", "http_referer", "request_uri"));

  // id_guest is not in the list because the database assigns it; the service reads it back after
  // the insert.
  auto guest = sql::RunSync(svc_->guestInsert(ctx));
  ASSERT_TRUE(guest) << guest.error().Message();
  EXPECT_THAT(
      guest->columns,
      ElementsAreArray({"id_customer", "id_operating_system", "id_web_browser", "javascript",
                        "screen_resolution_x", "screen_resolution_y", "screen_color", "sun_java",
                        "adobe_flash", "adobe_director", "apple_quicktime", "real_player",
                        "windows_media", "accept_language", "mobile_theme"}));
}

TEST_F(SessionServiceTest, GuestTableWithNoneOfTheColumns) {
  // The counter starts at 500, so the id in the session and in the connection row can only come
  // from this table. The note column is unknown to the service, and its default shows that the
  // database filled the row.
  ASSERT_TRUE(
      db_->Run("DROP TABLE ps_guest;"
               "CREATE TABLE ps_guest (id_guest int unsigned NOT NULL AUTO_INCREMENT "
               "PRIMARY KEY, note varchar(8) NOT NULL DEFAULT 'empty') AUTO_INCREMENT=500;"));
  auto guest = sql::RunSync(svc_->guestInsert(RequestContext::Background()));
  ASSERT_TRUE(guest) << guest.error().Message();
  // Having no columns is a valid result, not an error: the insert then has empty column and value
  // lists.
  EXPECT_TRUE(guest->columns.empty());
  EXPECT_TRUE(guest->values.empty());

  auto s = NewSession(Client{"192.0.2.10:40000", "", "/3-coffee"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->GuestID, 500);
  EXPECT_EQ(db_->Query("SELECT id_guest, note FROM ps_guest"), "500\tempty\n");
  EXPECT_EQ(db_->Query("SELECT id_guest FROM ps_connections"), "500\n");
}

TEST_F(SessionServiceTest, HeadersAreStoredAsValues) {
  ASSERT_TRUE(db_->Run(kFullConnections));
  const std::string hostileReferer = "https://evil.example/?q=\"a'b\"); DROP TABLE ps_guest; --";
  // The visitor as the visit stage hands it over: the first forwarded address (or the
  // peer's, with its port), the Referer and the raw request URI.
  struct Case {
    std::string address, referer, target;
    std::string wantIP;
  } const cases[] = {
      {"203.0.113.5", hostileReferer, "/3-coffee?q=%27x%27", "3405803781"},
      {"[2001:db8::1]:443", "", "/en/3-coffee", "0"},
      {"198.51.100.7:5555", "", "/", "3325256711"},
      {"1' OR '1'='1", "", "/3-coffee", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto s = NewSession(Client{c.address, c.referer, c.target});
    ASSERT_TRUE(s) << s.error().Message();
    const std::string wantURI = c.target;
    EXPECT_EQ(db_->Query(fmt::format("SELECT ip_address, http_referer, request_uri, "
                                     "date_add = date_upd FROM ps_connections "
                                     "WHERE id_connections = {}",
                                     s->Values["id_connections"])),
              c.wantIP + "\t" + c.referer + "\t" + wantURI + "\t1\n");
  }
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ps_guest"), "4\n");
}

// The shop-wide settings, looked up as the shop does (its shop's row over its group's
// over the global one), and the shop's time zone in the rows' dates.
TEST_F(SessionServiceTest, ShopSettingsAndTheShopsTimeZone) {
  SetDefaults("('PS_LANG_DEFAULT','2')", "(4, 5)");
  ASSERT_TRUE(db_->Run(
      "INSERT INTO ps_configuration (name, value, id_shop_group, id_shop) VALUES "
      "('PS_TIMEZONE', 'Europe/Paris', NULL, NULL), ('PS_TIMEZONE', 'America/New_York', 5, 4),"
      "('PS_TIMEZONE', 'Asia/Tokyo', 5, 3), ('PS_COOKIE_LIFETIME_FO', '24', NULL, NULL),"
      "('PS_COOKIE_LIFETIME_FO', '48', 5, NULL), ('PS_COOKIE_SAMESITE', 'none', NULL, NULL)"));
  auto loaded = LoadServedSettings(*svc_, *handle_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->ShopID, 4);
  EXPECT_EQ(loaded->LanguageID, 2);
  EXPECT_EQ(loaded->TimeZoneName, "America/New_York");
  EXPECT_EQ(loaded->CookieLifetimeHours, 48);
  EXPECT_EQ(loaded->CookieSameSite, "None");
  EXPECT_TRUE(loaded->ConnectionColumns.contains("http_referer"));

  // A referer from the shop's own host is not stored.
  Client visitor{"192.0.2.10", "https://www.shop.test/3-coffee", "/3-coffee"};
  visitor.Host = "shop.test";
  const std::int64_t now = NowSeconds();
  auto s = NewSession(visitor);
  ASSERT_TRUE(s) << s.error().Message();
  const std::string row = db_->Query(
      fmt::format("SELECT date_add, http_referer FROM ps_connections WHERE id_connections = {}",
                  s->Values["id_connections"]));
  EXPECT_EQ(row.substr(19), "\t\n") << "no outside Referer: stored as the shop stores it, empty";
  // New York is 4 or 5 hours behind UTC.
  const std::int64_t shift = ParseUTC(row.substr(0, 19)) - now;
  EXPECT_TRUE((shift >= -5 * 3600 - 5 && shift <= -5 * 3600 + 5) ||
              (shift >= -4 * 3600 - 5 && shift <= -4 * 3600 + 5))
      << row;
  const std::int64_t cookieShift = ParseUTC(s->Values["date_add"]) - now;
  EXPECT_LE(std::abs(cookieShift - shift), 5) << s->Values["date_add"];

  // A zone the database does not know stops the start.
  ASSERT_TRUE(
      db_->Run("UPDATE ps_configuration SET value = '../../etc/passwd' "
               "WHERE name = 'PS_TIMEZONE'"));
  auto refused = LoadServedSettings(*svc_, *handle_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("PS_TIMEZONE"));
}

// A visitor who leaves does not cut the inserts off halfway: they run to completion
// under their own deadline, whatever becomes of the request.
TEST_F(SessionServiceTest, InsertsOutliveTheRequestsCancellation) {
  CancelSource request;
  request.Cancel();
  auto s = NewServedSession(*svc_, *handle_, request.Context(),
                            Client{"192.0.2.10", "", "/3-coffee"}, "n");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(db_->Query("SELECT COUNT(*) FROM ps_guest"), "1\n");
  EXPECT_EQ(db_->Query(fmt::format("SELECT id_guest FROM ps_connections WHERE id_connections = {}",
                                   s->Values["id_connections"])),
            s->Values["id_guest"] + "\n");
}

TEST_F(SessionServiceTest, FailuresCarryTheirContext) {
  const auto req = Client{"192.0.2.10:40000", "", "/3-coffee"};
  struct Case {
    std::string name, breakIt, wantPrefix, wantTable;
    std::string guestsAfter;
  } const cases[] = {
      {"guest insert", "DROP TABLE ps_guest", "insert guest: ", "ps_guest", ""},
      // The guest row goes with the failed connection insert: one transaction.
      {"connection insert", "DROP TABLE ps_connections", "insert connection: ", "ps_connections",
       "0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storefront::testing::TestDatabase fresh;
    ASSERT_TRUE(fresh.Ok());
    ASSERT_TRUE(LoadShop(fresh, ShopData::SchemaOnly, c.breakIt));
    auto h = sql::DB::Open(fresh.DSN());
    ASSERT_TRUE(h) << h.error().Message();
    auto s = NewServedSession(*NewService(*h, "ps_"), **h, RequestContext::Background(), req,
                              "PrestaShop-x");
    ASSERT_FALSE(s);
    const std::string& text = s.error().Message();
    EXPECT_THAT(text, HasSubstr(c.wantTable));
    EXPECT_THAT(text, HasSubstr("doesn't exist"));
    if (c.wantPrefix.empty()) {
      // The SQL layer's error, unchanged.
      EXPECT_THAT(text, StartsWith("Error 1146 (42S02): "));
    } else {
      EXPECT_THAT(text, StartsWith(c.wantPrefix));
      ASSERT_TRUE(s.error().Cause().has_value());
      EXPECT_EQ(text, c.wantPrefix + s.error().Cause()->Message());
    }
    if (!c.guestsAfter.empty()) {
      EXPECT_EQ(fresh.Query("SELECT COUNT(*) FROM ps_guest"), c.guestsAfter);
    }
  }
}

TEST(SessionService, WithoutADatabase) {
  const Service svc(nullptr, "ps_");
  const auto req = Client{"192.0.2.10:40000", "", "/3-coffee"};
  auto s = sql::RunSync(svc.NewAnonymous(
      RequestContext::Background(), std::make_shared<const ShopSettings>(), req, "PrestaShop-x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "prestashop session service is not initialized");
}

}  // namespace
}  // namespace storefront::prestashop::session

namespace storefront::prestashop::session {
namespace {

TEST_F(SessionServiceTest, DomainsOfTheShopsActiveURLs) {
  SetDefaults("('PS_LANG_DEFAULT','1')", "(2, 1)");
  ASSERT_TRUE(db_->Run(
      "INSERT INTO ps_shop_url (id_shop, domain, domain_ssl, physical_uri, virtual_uri, main, "
      "active) VALUES (2, 'Alias.Shop.test:8080', 'alias.shop.test', '/', 'a/', 0, 1),"
      "(2, 'shop.test', 'secure.shop.test', '/', '', 1, 1),"
      "(2, 'gone.shop.test', 'gone.shop.test', '/', 'g/', 0, 0),"
      "(1, 'first.shop.test', 'first.shop.test', '/', '', 1, 1)"));
  auto loaded = LoadServedSettings(*svc_, *handle_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_THAT(loaded->Domains, ElementsAre("shop.test", "secure.shop.test", "alias.shop.test"));
}

// What the shop's front controller settles a visit from, read with the other settings.
TEST_F(SessionServiceTest, CountriesCurrenciesURLsAndNames) {
  SetDefaults("('PS_COUNTRY_DEFAULT','8'), ('PS_CURRENCY_DEFAULT','1')", "(2, 1), (3, 1)");
  ASSERT_TRUE(db_->Run(
      "UPDATE ps_shop SET active = 1 WHERE id_shop = 3;"
      "INSERT INTO ps_configuration (name, value, id_shop_group, id_shop) VALUES "
      "('PS_DETECT_COUNTRY', '1', NULL, NULL), ('PS_GEOLOCATION_ENABLED', '0', NULL, NULL),"
      "('PS_CANONICAL_REDIRECT', '1', NULL, NULL), ('PS_SSL_ENABLED', '1', NULL, NULL),"
      "('PS_REWRITING_SETTINGS', '1', NULL, NULL), ('PS_SHOP_DEFAULT', '3', NULL, NULL);"
      "INSERT INTO ps_country (id_country, iso_code, active, id_currency) VALUES "
      "(8, 'FR', 1, 0), (19, 'ch ', 0, 2);"
      "INSERT INTO ps_currency (id_currency, iso_code, conversion_rate, active, deleted) VALUES "
      "(1, 'EUR', 1, 1, 0), (2, 'CHF', 1, 0, 0), (3, 'USD', 1, 1, 1);"
      "INSERT INTO ps_currency_shop (id_currency, id_shop, conversion_rate) VALUES "
      "(1, 2, 1), (3, 2, 1), (2, 3, 1);"
      "INSERT INTO ps_shop_url (id_shop, domain, domain_ssl, physical_uri, virtual_uri, main, "
      "active) VALUES (2, 'shop.test', 'shop.test', '/', '', 1, 1),"
      "(2, 'shop.test', 'shop.test', '/', 'b/', 0, 0), (3, 'three.test', 'three.test', '/', '', 1, "
      "1),"
      "(4, 'gone.test', 'gone.test', '/', '', 1, 1);"
      "INSERT INTO ps_web_browser (id_web_browser, name) VALUES (11, 'Chrome'), (12, 'chrome');"
      "INSERT INTO ps_operating_system (id_operating_system, name) VALUES (8, 'Linux');"
      "INSERT INTO ps_page_type (id_page_type, name) VALUES (4, 'category'), (6, 'product'),"
      "(1, 'index');"));
  auto loaded = LoadServedSettings(*svc_, *handle_);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  const ShopSettings& s = *loaded;
  EXPECT_EQ(s.ShopID, 2);
  EXPECT_EQ(s.CountryID, 8);
  EXPECT_EQ(s.DefaultShopID, 3);
  EXPECT_TRUE(s.DetectCountry);
  EXPECT_FALSE(s.Geolocation);
  EXPECT_EQ(s.CanonicalRedirect, 1);
  EXPECT_TRUE(s.SSLEnabled);
  EXPECT_TRUE(s.Rewriting);
  ASSERT_EQ(s.Countries.size(), 2u);
  const Country* ch = s.CountryByISO("CH", false);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->ID, 19);
  EXPECT_EQ(ch->CurrencyID, 2);
  EXPECT_EQ(s.CountryByISO("ch", true), nullptr) << "not active";
  ASSERT_EQ(s.Currencies.size(), 3u);
  EXPECT_TRUE(s.Currencies.at(1).Active && s.Currencies.at(1).InShop);
  EXPECT_FALSE(s.Currencies.at(2).InShop) << "another shop's";
  EXPECT_TRUE(s.Currencies.at(3).Deleted);
  // Every URL of a live shop and of the visit's own, inactive ones included, longest
  // URI first; a shop without its row (4) has none.
  ASSERT_EQ(s.URLs.size(), 3u);
  EXPECT_EQ(s.URLs[0].URI, "/b/");
  EXPECT_FALSE(s.URLs[0].Main);
  EXPECT_EQ(s.URLs[1].Domain, "shop.test");
  EXPECT_EQ(s.URLs[2].ShopID, 3);
  EXPECT_EQ(s.WebBrowsers.at("chrome"), 11) << "the first row of a name";
  EXPECT_EQ(s.OperatingSystems.at("linux"), 8);
  EXPECT_EQ(s.ProductPageType, 6);
  EXPECT_EQ(s.CategoryPageType, 4);
}

}  // namespace
}  // namespace storefront::prestashop::session
