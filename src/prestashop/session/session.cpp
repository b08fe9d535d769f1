#include "prestashop/session/session.hpp"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/host_port.hpp"
#include "core/text.hpp"
#include "log/logger.hpp"
#include "metrics/families.hpp"
#include "prestashop/session/guest.hpp"
#include "prestashop/session/php_query.hpp"

namespace storefront::prestashop::session {

namespace {

// A signed decimal number greater than 0, or 0.
std::int64_t PositiveID(std::string_view v) {
  // The whole text has to be the number: "12" gives 12, while "12a", " 12", "-3", an empty text
  // and a value too big for 64 bits all give 0. Callers can therefore treat 0 as "not set" without
  // a separate error path.
  std::int64_t out = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return 0;
  return out > 0 ? out : 0;
}

// Now as the shop writes its dates: "2024-05-01 13:45:09" in the shop's time zone.
std::string ShopNow(const TimeZone& zone) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return FormatShopTime(zone, static_cast<std::int64_t>(t));
}

// How long a new visitor's inserts may take, whatever happens to the request.
constexpr auto kInsertLimit = std::chrono::seconds(5);

std::string_view WithoutWWW(std::string_view host) {
  if (host.size() > 4 && EqualFold(host.substr(0, 4), "www.")) host.remove_prefix(4);
  return host;
}

// The bytes of well-formed UTF-8 sequences only.
std::string ValidUTF8(std::string_view in) {
  // Walks the input one sequence at a time, copying good sequences whole. A bad lead byte, or a
  // sequence that turns out broken, costs one byte, and scanning resumes right after it. For the
  // bytes E2 82 41, E2 announces three bytes but 41 is no continuation, so E2 is dropped, then 82
  // as a stray, and 41 ("A") is kept.
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      // n is the length the lead byte announces and cp starts with its payload bits. The range
      // begins at C2 because C0 and C1 could encode nothing but values below 0x80, which is why
      // the later overlong test needs no case for two bytes.
      n = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4, cp = b & 0x07;
    } else {
      ++i;
      continue;
    }
    // A sequence cut off by the end of the input fails here, before the loop could read past the
    // view.
    bool ok = i + n <= in.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      ok = (c & 0xC0) == 0x80;
      // Each continuation byte adds six bits. ED A0 80 becomes 0xD, then 0x360, then 0xD800, which
      // the surrogate test below turns away although its bytes have the right shape.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (ok && ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (ok) {
      out.append(in.substr(i, n));
      // The step covers the whole sequence on success but a single byte on failure, so a valid
      // character that follows a broken lead byte is still found.
      i += n;
    } else {
      ++i;
    }
  }
  return out;
}

// The host of "host", "host:port", "[v6]" or "[v6]:port"; the text unchanged when it is
// none of these.
std::string_view HostPart(std::string_view s) {
  // Relies on SplitHostOptionalPort to tell a port from the rest. The result is a view into s, so
  // the text behind s has to outlive it.
  const auto hp = SplitHostOptionalPort(s);
  return hp ? hp->Host : s;
}

std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Turns the 0 that stands for "not set" in the defaults into an empty optional, the form the typed
// id fields of a session use.
std::optional<std::int64_t> NonZero(std::int64_t v) {
  return v != 0 ? std::optional<std::int64_t>(v) : std::nullopt;
}

// The listed columns the table has, in list order.
rowValues pickColumns(const std::set<std::string>& cols,
                      std::vector<std::pair<std::string_view, sql::Param>> candidates) {
  // columns and values grow together, so index i in one belongs to index i in the other;
  // insertQuery and the bound parameters depend on that pairing. Names are compared
  // case-sensitively with what the server reported. A listed column the table lacks is left out
  // instead of failing the insert, and a table column not listed here gets the server's default.
  rowValues row;
  for (auto& [name, value] : candidates) {
    if (!cols.contains(std::string(name))) continue;
    // The lookup set holds std::string, hence the temporary above. The value can be moved because
    // candidates was taken by value and is not read again.
    row.columns.emplace_back(name);
    row.values.push_back(std::move(value));
  }
  return row;
}

// The guest row Guest::setNewGuest writes: the browser's language, system and browser,
// every other column at the value the shop's object leaves it (0, "").
rowValues guestRow(const std::set<std::string>& cols, const ShopSettings* shop,
                   const Client& visitor) {
  const sql::Param zero = std::int64_t{0};
  static const ShopSettings kNone;
  const ShopSettings& names = shop ? *shop : kNone;
  return pickColumns(cols, {{"id_customer", zero},
                            {"id_operating_system", GuestOperatingSystem(names, visitor.UserAgent)},
                            {"id_web_browser", GuestWebBrowser(names, visitor.UserAgent)},
                            {"javascript", zero},
                            {"screen_resolution_x", zero},
                            {"screen_resolution_y", zero},
                            {"screen_color", zero},
                            {"sun_java", zero},
                            {"adobe_flash", zero},
                            {"adobe_director", zero},
                            {"apple_quicktime", zero},
                            {"real_player", zero},
                            {"windows_media", zero},
                            {"accept_language", GuestLanguage(visitor.AcceptLanguage)},
                            {"mobile_theme", zero}});
}

rowValues connectionRow(const std::set<std::string>& cols, const defaults& def,
                        std::int64_t guestID, const Client& visitor, std::int64_t pageID) {
  const std::string now = ShopNow(def.Zone);
  // No outside Referer is stored as the shop's object stores an unset text: "".
  std::string referer = shopReferer(visitor.Referer, visitor.Host);
  return pickColumns(cols, {{"id_guest", guestID},
                            {"id_shop", def.ShopID},
                            {"id_shop_group", def.ShopGroupID},
                            {"id_page", pageID},
                            {"ip_address", static_cast<std::uint64_t>(ipAsUint32(visitor.Address))},
                            {"date_add", now},
                            {"date_upd", now},
                            {"http_referer", std::move(referer)},
                            {"request_uri", visitor.RequestURI}});
}

// The pairs of a new guest session, as the shop's cookie holds them after a first page:
// its date, language and currency, then the guest and its connection.
cookie::SessionContext newSession(std::string_view cookieName, const defaults& def,
                                  std::int64_t guestID, std::int64_t connectionID) {
  cookie::SessionContext s;
  s.CookieName = std::string(cookieName);
  auto dec = [](std::int64_t v) { return fmt::format("{}", v); };
  s.Values = {
      {"date_add", ShopNow(def.Zone)},       {"id_lang", dec(def.LanguageID)},
      {"id_currency", dec(def.CurrencyID)},  {"id_guest", dec(guestID)},
      {"id_connections", dec(connectionID)},
  };
  s.OrderedKeys = {"date_add", "id_lang", "id_currency", "id_guest", "id_connections"};
  s.LanguageID = NonZero(def.LanguageID);
  s.CurrencyID = NonZero(def.CurrencyID);
  s.ShopID = NonZero(def.ShopID);
  s.GuestID = NonZero(guestID);
  s.Status = cookie::ParseStatus::Anonymous;
  return s;
}

// The connection's page of the last pages each thread resolved, per service: a page row,
// once made, is the page's for good.
struct PageKey {
  std::uint64_t service = 0;
  std::int64_t kind = 0, object = 0;
  bool operator==(const PageKey&) const = default;
};
struct PageKeyHash {
  size_t operator()(const PageKey& k) const {
    return std::hash<std::int64_t>()(k.kind * 1000003 + k.object) ^ k.service;
  }
};
constexpr size_t kKeptPages = 4096;

std::uint64_t nextServiceID() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : id_(nextServiceID()),
      db_(std::move(db)),
      prefix_(std::move(prefix)),
      countryQuery_(
          fmt::format("SELECT iso_code FROM {}country WHERE id_country = ? LIMIT 1", prefix_)),
      domainsQuery_(fmt::format("SELECT domain, domain_ssl FROM {}shop_url WHERE id_shop = ? "
                                "AND active = 1 ORDER BY main DESC, id_shop_url",
                                prefix_)),
      countriesQuery_(fmt::format(
          "SELECT id_country, iso_code, active, id_currency FROM {}country ORDER BY id_country",
          prefix_)),
      currenciesQuery_(fmt::format(
          "SELECT c.id_currency, c.active, c.deleted, cs.id_shop FROM {0}currency c "
          "LEFT JOIN {0}currency_shop cs ON cs.id_currency = c.id_currency AND cs.id_shop = ? "
          "ORDER BY c.id_currency",
          prefix_)),
      urlsQuery_(fmt::format(
          "SELECT su.id_shop, su.domain, su.domain_ssl, su.physical_uri, su.virtual_uri, su.main "
          "FROM {0}shop_url su LEFT JOIN {0}shop s ON s.id_shop = su.id_shop "
          "WHERE (s.active = 1 AND s.deleted = 0) OR su.id_shop = ? "
          "ORDER BY LENGTH(CONCAT(su.physical_uri, su.virtual_uri)) DESC, su.id_shop_url",
          prefix_)),
      namesQuery_(fmt::format(
          "SELECT 'browser' AS kind, name, id_web_browser AS id FROM {0}web_browser "
          "UNION ALL SELECT 'system', name, id_operating_system FROM {0}operating_system "
          "UNION ALL SELECT 'page', name, id_page_type FROM {0}page_type "
          "WHERE name IN ('product', 'category')",
          prefix_)),
      pageTypeQuery_(fmt::format(
          "SELECT id_page_type FROM {}page_type WHERE name = ? ORDER BY id_page_type LIMIT 1",
          prefix_)),
      pageTypeInsert_(fmt::format("INSERT INTO {}page_type (name) VALUES (?)", prefix_)),
      pageQuery_(fmt::format("SELECT id_page FROM {}page WHERE id_page_type = ? AND "
                             "id_object = ? ORDER BY id_page LIMIT 1",
                             prefix_)),
      pageInsert_(
          fmt::format("INSERT INTO {}page (id_page_type, id_object) VALUES (?, ?)", prefix_)) {}

std::shared_ptr<Service> NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return std::make_shared<Service>(std::move(db), std::move(prefix));
}

sql::Task<Result<defaults>> Service::loadDefaults(const RequestContext& ctx,
                                                  const configuration::Values& config,
                                                  std::int64_t shopID,
                                                  std::int64_t shopGroupID) const {
  defaults def;
  const auto id = [&](std::string_view name) { return PositiveID(config.Text(name)); };
  if (const auto v = id("PS_LANG_DEFAULT"); v > 0) def.LanguageID = v;
  if (const auto v = id("PS_CURRENCY_DEFAULT"); v > 0) def.CurrencyID = v;
  const std::int64_t countryID = id("PS_COUNTRY_DEFAULT");
  if (shopID > 0) def.ShopID = shopID;
  if (shopGroupID > 0) def.ShopGroupID = shopGroupID;
  if (countryID > 0) {
    sql::Params params;
    params.emplace_back(countryID);
    auto country = co_await db_->QueryRow(ctx, countryQuery_, std::move(params));
    if (!country) co_return Fail(country.error());
    if (*country) {
      def.CountryID = countryID;
      std::string iso = (*country)->Text("iso_code");
      if (!iso.empty()) def.CountryISO = std::move(iso);
    }
  }
  co_return def;
}

// The columns come from the metadata of an empty read of the table, not from
// information_schema: every information_schema.columns query makes the server build
// and drop a temporary table, one per new visitor here, and MariaDB 10.11 has crashed
// dropping one under load. A missing table has no columns, as information_schema would
// say; the insert that follows then fails with the server's own error.
sql::Task<Result<std::set<std::string>>> Service::tableColumns(const RequestContext& ctx,
                                                               std::string_view tableName) const {
  // Awaiting the metadata costs one round trip on each call. LoadSettings therefore keeps the two
  // column sets in the settings, and NewAnonymous uses those instead of calling this for each
  // visitor.
  auto cols = co_await db_->Columns(ctx, fmt::format("SELECT * FROM {} LIMIT 0", tableName));
  if (!cols) {
    if (sql::IsNoSuchTable(cols.error())) co_return std::set<std::string>();
    co_return Fail(cols.error());
  }
  co_return std::set<std::string>(cols->begin(), cols->end());
}

sql::Task<Result<rowValues>> Service::guestInsert(const RequestContext& ctx, const Client& visitor,
                                                  const ShopSettings* shop) const {
  auto cols = co_await tableColumns(ctx, prefix_ + "guest");
  if (!cols) co_return Fail(Wrap("load guest columns", cols.error()));
  co_return guestRow(*cols, shop, visitor);
}

sql::Task<Result<rowValues>> Service::connectionInsert(const RequestContext& ctx,
                                                       const defaults& def, std::int64_t guestID,
                                                       const Client& visitor,
                                                       std::int64_t pageID) const {
  auto cols = co_await tableColumns(ctx, prefix_ + "connections");
  if (!cols) co_return Fail(Wrap("load connections columns", cols.error()));
  co_return connectionRow(*cols, def, guestID, visitor, pageID);
}

sql::Task<Result<ShopSettings>> Service::LoadSettings(const RequestContext& ctx,
                                                      const configuration::Values& config,
                                                      std::int64_t shopID,
                                                      std::int64_t shopGroupID) const {
  if (!db_) co_return Fail("prestashop session service is not initialized");
  auto def = co_await loadDefaults(ctx, config, shopID, shopGroupID);
  if (!def) co_return Fail(def.error());
  ShopSettings out;
  out.ShopID = def->ShopID;
  out.ShopGroupID = def->ShopGroupID;
  out.LanguageID = def->LanguageID;
  out.CurrencyID = def->CurrencyID;
  out.CountryISO = def->CountryISO;
  out.CountryID = def->CountryID;
  out.DefaultShopID = out.ShopID;
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    const auto v = config.Get(name);
    if (!v) return std::nullopt;
    return std::string(TrimSpace(*v));
  };
  // The shop's flags are true for any value but "" and "0".
  const auto flag = [&](std::string_view name) {
    const auto v = text(name);
    return v && !v->empty() && *v != "0";
  };
  if (const auto v = text("PS_TIMEZONE")) out.TimeZoneName = *v;
  if (const auto v = text("PS_COOKIE_SAMESITE")) out.CookieSameSite = normalSameSite(*v);
  out.DetectCountry = flag("PS_DETECT_COUNTRY");
  out.Geolocation = flag("PS_GEOLOCATION_ENABLED");
  out.SSLEnabled = flag("PS_SSL_ENABLED");
  out.Rewriting = flag("PS_REWRITING_SETTINGS");
  if (const auto v = text("PS_CANONICAL_REDIRECT"))
    out.CanonicalRedirect = static_cast<int>(PhpIntCast(*v));
  if (const auto v = text("PS_SHOP_DEFAULT"); v && PhpIntCast(*v) > 0)
    out.DefaultShopID = PhpIntCast(*v);
  if (const auto v = text("PS_COOKIE_LIFETIME_FO"); v && !v->empty()) {
    int hours = 0;
    const auto r = std::from_chars(v->data(), v->data() + v->size(), hours);
    // The shop casts the text to a number: anything unreadable counts as 0.
    out.CookieLifetimeHours = r.ec == std::errc() ? hours : 0;
  }
  auto zone = LoadTimeZone(out.TimeZoneName);
  if (!zone) co_return Fail(Wrap("PS_TIMEZONE", zone.error()));
  out.Zone = std::move(*zone);
  auto guestCols = co_await tableColumns(ctx, prefix_ + "guest");
  if (!guestCols) co_return Fail(Wrap("load guest columns", guestCols.error()));
  auto connCols = co_await tableColumns(ctx, prefix_ + "connections");
  if (!connCols) co_return Fail(Wrap("load connections columns", connCols.error()));
  out.GuestColumns = std::move(*guestCols);
  out.ConnectionColumns = std::move(*connCols);
  auto domains = co_await loadDomains(ctx, out.ShopID);
  if (!domains) co_return Fail(Wrap("load shop domains", domains.error()));
  out.Domains = std::move(*domains);
  if (auto data = co_await loadVisitorData(ctx, out); !data) co_return Fail(data.error());
  co_return out;
}

// A table the shop may lack (an older or trimmed schema) reads as empty.
namespace {
template <class Rows>
bool MissingTable(const Rows& rows) {
  return !rows && sql::IsNoSuchTable(rows.error());
}
}  // namespace

sql::Task<Result<void>> Service::loadVisitorData(const RequestContext& ctx,
                                                 ShopSettings& out) const {
  auto countries = co_await db_->Query(ctx, countriesQuery_);
  if (!countries && !MissingTable(countries))
    co_return Fail(Wrap("load countries", countries.error()));
  if (countries) {
    for (const auto& row : *countries) {
      out.Countries.push_back(Country{row.Int64("id_country"),
                                      UpperASCII(TrimSpace(row.Text("iso_code"))),
                                      row.Int64("active") != 0, row.Int64("id_currency")});
    }
  }
  sql::Params shop;
  shop.emplace_back(out.ShopID);
  auto currencies = co_await db_->Query(ctx, currenciesQuery_, shop);
  if (!currencies && !MissingTable(currencies))
    co_return Fail(Wrap("load currencies", currencies.error()));
  if (currencies) {
    for (const auto& row : *currencies) {
      out.Currencies[row.Int64("id_currency")] = CurrencyState{
          row.Int64("active") != 0, row.Int64("deleted") != 0, !row.IsNull("id_shop")};
    }
  }
  auto urls = co_await db_->Query(ctx, urlsQuery_, shop);
  if (!urls) co_return Fail(Wrap("load shop urls", urls.error()));
  for (const auto& row : *urls) {
    out.URLs.push_back(ShopURL{row.Int64("id_shop"), std::string(TrimSpace(row.Text("domain"))),
                               std::string(TrimSpace(row.Text("domain_ssl"))),
                               row.Text("physical_uri") + row.Text("virtual_uri"),
                               row.Int64("main") != 0});
  }
  auto names = co_await db_->Query(ctx, namesQuery_);
  if (!names && !MissingTable(names)) co_return Fail(Wrap("load visitor names", names.error()));
  if (names) {
    for (const auto& row : *names) {
      const std::string kind = row.Text("kind");
      std::string name = ToLowerASCII(TrimSpace(row.Text("name")));
      const std::int64_t id = row.Int64("id");
      // The shop takes the first row of a name.
      if (kind == "browser") out.WebBrowsers.try_emplace(std::move(name), id);
      if (kind == "system") out.OperatingSystems.try_emplace(std::move(name), id);
      if (kind == "page" && name == "product" && out.ProductPageType == 0) out.ProductPageType = id;
      if (kind == "page" && name == "category" && out.CategoryPageType == 0)
        out.CategoryPageType = id;
    }
  }
  co_return Result<void>{};
}

sql::Task<Result<std::int64_t>> Service::pageID(const RequestContext& ctx, const ShopSettings& shop,
                                                PageKind kind, std::int64_t object) const {
  if (kind == PageKind::None) co_return std::int64_t{0};
  const bool product = kind == PageKind::Product;
  thread_local std::unordered_map<PageKey, std::int64_t, PageKeyHash> kept;
  const PageKey key{id_, product ? 1 : 2, object};
  if (const auto it = kept.find(key); it != kept.end()) co_return it->second;
  const auto keep = [&](std::int64_t id) {
    if (kept.size() >= kKeptPages) kept.clear();
    kept[key] = id;
  };
  // A database that refuses the rows for good (no grant, no table) is not asked again
  // for this page: its connections record no page.
  const auto refused = [&](const Error& e) {
    const std::string& m = e.Message();
    if (m.starts_with("Error 1142 (") || sql::IsNoSuchTable(e)) keep(0);
  };
  // Page::getCurrentId: the page type by the controller's name, then the page by its
  // object, each made when the shop has none yet.
  std::int64_t type = product ? shop.ProductPageType : shop.CategoryPageType;
  const std::string name = product ? "product" : "category";
  if (type == 0) {
    sql::Params byName;
    byName.emplace_back(name);
    auto row = co_await db_->QueryRow(ctx, pageTypeQuery_, std::move(byName));
    if (!row) {
      refused(row.error());
      co_return Fail(Wrap("read page type", row.error()));
    }
    if (*row) {
      type = (*row)->Int64("id_page_type");
    } else {
      sql::Params insert;
      insert.emplace_back(name);
      auto made = co_await db_->Exec(ctx, pageTypeInsert_, std::move(insert));
      if (!made) {
        refused(made.error());
        co_return Fail(Wrap("insert page type", made.error()));
      }
      type = made->LastInsertID;
    }
  }
  sql::Params byObject;
  byObject.emplace_back(type);
  byObject.emplace_back(object);
  auto row = co_await db_->QueryRow(ctx, pageQuery_, byObject);
  if (!row) {
    refused(row.error());
    co_return Fail(Wrap("read page", row.error()));
  }
  std::int64_t id = 0;
  if (*row) {
    id = (*row)->Int64("id_page");
  } else {
    auto made = co_await db_->Exec(ctx, pageInsert_, std::move(byObject));
    if (!made) {
      refused(made.error());
      co_return Fail(Wrap("insert page", made.error()));
    }
    id = made->LastInsertID;
  }
  keep(id);
  co_return id;
}

namespace {

// Trims, cuts the port and lowers the case before looking for a duplicate, so "Shop.example:8080"
// and "shop.example" become one entry. The first occurrence keeps its place, and a blank text,
// such as an unset domain, adds nothing.
void addDomain(std::vector<std::string>& out, std::string_view text) {
  std::string host = ToLowerASCII(HostPart(TrimSpace(text)));
  if (!host.empty() && std::find(out.begin(), out.end(), host) == out.end()) {
    out.push_back(std::move(host));
  }
}

}  // namespace

// Returns the distinct host names of the shop's active URLs, with those of the main URL in front.
// A shop without active URLs gives an empty list, not an error.
sql::Task<Result<std::vector<std::string>>> Service::loadDomains(const RequestContext& ctx,
                                                                 std::int64_t shopID) const {
  sql::Params params;
  params.emplace_back(shopID);
  auto rows = co_await db_->Query(ctx, domainsQuery_, std::move(params));
  if (!rows) co_return Fail(rows.error());
  std::vector<std::string> out;
  for (const auto& row : *rows) {
    // The shop stores hosts, sometimes with a port; links and cookies need the name.
    addDomain(out, row.Text("domain"));
    // Added after the plain domain of the same row; when the two are the same host, as is common,
    // the second adds nothing.
    addDomain(out, row.Text("domain_ssl"));
  }
  co_return out;
}

sql::Task<Result<cookie::SessionContext>> Service::NewAnonymous(
    const RequestContext& /*ctx: the inserts run under their own*/,
    std::shared_ptr<const ShopSettings> settings, const Client& visitor,
    std::string_view cookieName) const {
  if (!db_) co_return Fail("prestashop session service is not initialized");
  if (!settings) co_return Fail("prestashop session: no shop settings");
  defaults def;
  def.LanguageID = settings->LanguageID;
  def.CurrencyID = settings->CurrencyID;
  def.ShopID = settings->ShopID;
  def.ShopGroupID = settings->ShopGroupID;
  def.CountryISO = settings->CountryISO;
  def.CountryID = settings->CountryID;
  def.Zone = settings->Zone;

  // Both rows or neither, and never cut off halfway by the visitor leaving.
  const RequestContext own = RequestContext::Background().WithTimeout(kInsertLimit);
  // The page the visit lands on. A shop that refuses the page's row (a database user
  // without the grant for it) still gets its visitor's rows, with no page.
  std::int64_t page = 0;
  if (auto id = co_await pageID(own, *settings, visitor.Page, visitor.PageObject); id) {
    page = *id;
  } else {
    log::Default().Error("visitor page row unavailable; the connection records no page",
                         {{"error", id.error()}});
  }
  std::int64_t guestID = 0, connectionID = 0;
  rowValues guest = guestRow(settings->GuestColumns, settings.get(), visitor);
  const std::string guestSQL = insertQuery(prefix_ + "guest", guest.columns);
  auto done = co_await db_->InTransaction(own, [&](sql::Tx& tx) -> sql::Task<Result<void>> {
    auto inserted = co_await tx.Exec(guestSQL, guest.values);
    if (!inserted) co_return Fail(Wrap("insert guest", inserted.error()));
    guestID = inserted->LastInsertID;
    rowValues conn = connectionRow(settings->ConnectionColumns, def, guestID, visitor, page);
    auto connected = co_await tx.Exec(insertQuery(prefix_ + "connections", conn.columns),
                                      std::move(conn.values));
    if (!connected) co_return Fail(Wrap("insert connection", connected.error()));
    connectionID = connected->LastInsertID;
    co_return Result<void>{};
  });
  if (!done) co_return Fail(done.error());
  metrics::GuestRowWritten();
  co_return newSession(cookieName, def, guestID, connectionID);
}

std::string shopReferer(std::string_view referer, std::string_view host) {
  referer = TrimSpace(referer);
  size_t scheme = 0;
  if (referer.size() > 7 && EqualFold(referer.substr(0, 7), "http://")) scheme = 7;
  if (referer.size() > 8 && EqualFold(referer.substr(0, 8), "https://")) scheme = 8;
  if (scheme == 0) return {};
  std::string_view authority = referer.substr(scheme);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view refHost = HostPart(authority);
  if (refHost.empty()) return {};
  // The shop compares the Referer's host with its Host as it came, a port included.
  if (EqualFold(WithoutWWW(refHost), WithoutWWW(host))) return {};
  std::string out = ValidUTF8(referer);
  constexpr size_t kColumnBytes = 254;
  if (out.size() > kColumnBytes) {
    size_t cut = kColumnBytes;
    // Never end inside a character: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

bool isRobot(std::string_view userAgent) {
  // The shop's robot names (Connection::setNewConnection), matched as it matches them:
  // anywhere in the user agent, in any letter case (the next to last as the shop's
  // source spells it).
  static constexpr std::string_view kNames[] = {"BotLink",
                                                "ahoy",
                                                "AlkalineBOT",
                                                "anthill",
                                                "appie",
                                                "arale",
                                                "araneo",
                                                "AraybOt",
                                                "ariadne",
                                                "arks",
                                                "ATN_Worldwide",
                                                "Atomz",
                                                "bbot",
                                                "Bjaaland",
                                                "Ukonline",
                                                "borg-bot/0.9",
                                                "boxseabot",
                                                "bspider",
                                                "calif",
                                                "christcrawler",
                                                "CMC/0.01",
                                                "combine",
                                                "confuzzledbot",
                                                "CoolBot",
                                                "cosmos",
                                                "Internet Cruiser Robot",
                                                "cusco",
                                                "cyberspyder",
                                                "cydralspider",
                                                "desertrealm, desert realm",
                                                "digger",
                                                "DIIbot",
                                                "grabber",
                                                "downloadexpress",
                                                "DragonBot",
                                                "dwcp",
                                                "ecollector",
                                                "ebiness",
                                                "elfinbot",
                                                "esculapio",
                                                "esther",
                                                "fastcrawler",
                                                "FDSE",
                                                "FELIX IDE",
                                                "ESI",
                                                "fido",
                                                "KIT-Fireball",
                                                "fouineur",
                                                "Freecrawl",
                                                "gammaSpider",
                                                "gazz",
                                                "gcreep",
                                                "golem",
                                                "googlebot",
                                                "griffon",
                                                "Gromit",
                                                "gulliver",
                                                "gulper",
                                                "hambot",
                                                "havIndex",
                                                "hotwired",
                                                "htdig",
                                                "iajabot",
                                                "INGRID/0.1",
                                                "Informant",
                                                "InfoSpiders",
                                                "inspectorwww",
                                                "irobot",
                                                "Iron33",
                                                "JBot",
                                                "jcrawler",
                                                "Teoma",
                                                "Jeeves",
                                                "jobo",
                                                "image.kapsi.net",
                                                "KDD-Explorer",
                                                "ko_yappo_robot",
                                                "label-grabber",
                                                "larbin",
                                                "legs",
                                                "Linkidator",
                                                "linkwalker",
                                                "Lockon",
                                                "logo_gif_crawler",
                                                "marvin",
                                                "mattie",
                                                "mediafox",
                                                "MerzScope",
                                                "NEC-MeshExplorer",
                                                "MindCrawler",
                                                "udmsearch",
                                                "moget",
                                                "Motor",
                                                "msnbot",
                                                "muncher",
                                                "muninn",
                                                "MuscatFerret",
                                                "MwdSearch",
                                                "sharp-info-agent",
                                                "WebMechanic",
                                                "NetScoop",
                                                "newscan-online",
                                                "ObjectsSearch",
                                                "Occam",
                                                "Orbsearch/1.0",
                                                "packrat",
                                                "pageboy",
                                                "ParaSite",
                                                "patric",
                                                "pegasus",
                                                "perlcrawler",
                                                "phpdig",
                                                "piltdownman",
                                                "Pimptrain",
                                                "pjspider",
                                                "PlumtreeWebAccessor",
                                                "PortalBSpider",
                                                "psbot",
                                                "Getterrobo-Plus",
                                                "Raven",
                                                "RHCS",
                                                "RixBot",
                                                "roadrunner",
                                                "Robbie",
                                                "robi",
                                                "RoboCrawl",
                                                "robofox",
                                                "Scooter",
                                                "Search-AU",
                                                "searchprocess",
                                                "Senrigan",
                                                "Shagseeker",
                                                "sift",
                                                "SimBot",
                                                "Site Valet",
                                                "skymob",
                                                "SLCrawler/2.0",
                                                "slurp",
                                                "snooper",
                                                "solbot",
                                                "speedy",
                                                "spider_monkey",
                                                "SpiderBot/1.0",
                                                "spiderline",
                                                "nil",
                                                "suke",
                                                "http://www.sygol.com",
                                                "tach_bw",
                                                "TechBOT",
                                                "templeton",
                                                "titin",
                                                "topiclink",
                                                "UdmSearch",
                                                "urlck",
                                                "Valkyrie libwww-perl",
                                                "verticrawl",
                                                "Victoria",
                                                "void-bot",
                                                "Voyager",
                                                "VWbot_K",
                                                "crawlpaper",
                                                "wapspider",
                                                "WebBandit/1.0",
                                                "webcatcher",
                                                "T-H-U-N-D-E-R-S-T-O-N-E",
                                                "WebMoose",
                                                "webquest",
                                                "webreaper",
                                                "webs",
                                                "webspider",
                                                "WebWalker",
                                                "wget",
                                                "winona",
                                                "whowhere",
                                                "wlm",
                                                "WOLP",
                                                "WWWC",
                                                "none",
                                                "XGET",
                                                "Nederland.zoek",
                                                "AISearchBot",
                                                "woriobot",
                                                "NetSeer",
                                                "Nutch",
                                                "H\xEF\xBF\xBDm\xEF\xBF\xBDh\xEF\xBF\xBDkki",
                                                "YandexBot"};
  if (userAgent.empty()) return false;
  std::string lower(userAgent);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string_view name : kNames) {
    std::string n(name);
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find(n) != std::string::npos) return true;
  }
  return false;
}

cookie::SessionContext completeSession(const cookie::SessionContext& read,
                                       const cookie::SessionContext& created, bool fresh) {
  cookie::SessionContext out = read;
  auto take = [&](const std::string& key, bool replace) {
    const auto from = created.Values.find(key);
    if (from == created.Values.end()) return;
    const auto have = out.Values.find(key);
    if (have != out.Values.end() && !have->second.empty() && !replace) return;
    out.Values[key] = from->second;
    if (std::find(out.OrderedKeys.begin(), out.OrderedKeys.end(), key) == out.OrderedKeys.end()) {
      // The shop dates a new cookie first thing, before its language and currency.
      if (fresh && key == "date_add") {
        out.OrderedKeys.insert(out.OrderedKeys.begin(), key);
      } else {
        out.OrderedKeys.push_back(key);
      }
    }
  };
  for (const char* key : {"date_add", "id_lang", "id_currency"}) take(key, false);
  for (const char* key : {"id_guest", "id_connections"}) take(key, true);
  if (!out.LanguageID) out.LanguageID = created.LanguageID;
  if (!out.CurrencyID) out.CurrencyID = created.CurrencyID;
  if (!out.ShopID) out.ShopID = created.ShopID;
  out.GuestID = created.GuestID;
  // The pairs changed: the checksum is recomputed the shop's way when the cookie is written.
  out.Plaintext.clear();
  out.RawCookie.clear();
  return out;
}

CustomerStanding customerStanding(const cookie::SessionContext& session, bool found, bool allowed) {
  if (!session.CustomerID || *session.CustomerID == 0) return CustomerStanding::Guest;
  if (!found) return CustomerStanding::Unknown;
  return allowed ? CustomerStanding::SignedIn : CustomerStanding::Banned;
}

cookie::SessionContext loggedOutSession(const cookie::SessionContext& read) {
  cookie::SessionContext out;
  out.CookieName = read.CookieName;
  out.Status = read.Status;
  return out;
}

// Gives n question marks for a VALUES list: 3 gives "?, ?, ?" and 0 an empty text. Three bytes per
// mark is slightly more than needed, so the string does not grow while it is filled.
std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) out.append(i == 0 ? "?" : ", ?");
  return out;
}

// For the columns id_guest and id_page this gives "(id_guest, id_page) VALUES (?, ?)" after the
// table name. The values must be bound in the order of columns, which pickColumns ensures. Table
// and column names enter the text as they are.
std::string insertQuery(std::string_view tableName, const std::vector<std::string>& columns) {
  // MySQL accepts empty lists and fills the row with column defaults. A missing table also ends up
  // here, because tableColumns reports it as having no columns, and the server then rejects the
  // statement.
  if (columns.empty()) return fmt::format("INSERT INTO {} () VALUES ()", tableName);
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", tableName, fmt::join(columns, ", "),
                     placeholders(columns.size()));
}

// Gives the address as a number with the first byte highest: the bytes 1, 2, 3, 4 make 16777216 +
// 131072 + 768 + 4 = 16909060. A port or brackets are cut off first. Text that is no address, and
// IPv6 that does not wrap an IPv4 address, give 0.
std::uint32_t ipAsUint32(std::string_view address) {
  // A string of its own is needed because inet_pton expects a terminated C string, which a view
  // does not promise.
  const std::string host(HostPart(TrimSpace(address)));
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return ntohl(v4.s_addr);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    // An IPv4-mapped address carries the IPv4 bytes in its last four of sixteen, highest first.
    // They are joined by shifts, so the result matches the ntohl branch on any byte order.
    // Widening each byte before the shift keeps a top byte of 128 or more out of the sign bit of
    // an int.
    const auto* b = v6.s6_addr + 12;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
  }
  return 0;
}

// Joins the numbers in the order given, each followed by "|", and returns the CRC-32 of that text
// as an unsigned decimal. The values 12, 34, 1, 1, 1 are hashed as "12|34|1|1|1|", including the
// final bar. The bars keep 1, 23 apart from 12, 3, and a different order gives a different text.
std::string anonymousChecksum(std::initializer_list<std::int64_t> values) {
  std::string text;
  for (const auto v : values) text += fmt::format("{}|", v);
  // Called with Z_NULL, zlib's crc32 returns the starting value, which the outer call then carries
  // through the text.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
  return fmt::format("{}", static_cast<std::uint32_t>(crc));
}

}  // namespace storefront::prestashop::session
