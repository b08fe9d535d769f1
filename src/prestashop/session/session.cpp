#include "prestashop/session/session.hpp"

#include <arpa/inet.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace storefront::prestashop::session {

namespace {

// A signed decimal number greater than 0, or 0.
std::int64_t PositiveID(std::string_view v) {
  std::int64_t out = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return 0;
  return out > 0 ? out : 0;
}

// "2024-05-01 13:45:09" in UTC.
std::string NowUTC() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Splits "host:port" and "[v6]:port"; the text unchanged when it has no port.
std::string_view HostPart(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == ':') {
      return s.substr(1, close - 1);
    }
    return s;
  }
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    return s.substr(0, colon);
  }
  return s;
}

std::optional<std::int64_t> NonZero(std::int64_t v) {
  return v != 0 ? std::optional<std::int64_t>(v) : std::nullopt;
}

// The listed columns the table has, in list order.
rowValues pickColumns(const std::set<std::string>& cols,
                      std::vector<std::pair<std::string_view, sql::Param>> candidates) {
  rowValues row;
  for (auto& [name, value] : candidates) {
    if (!cols.contains(std::string(name))) continue;
    row.columns.emplace_back(name);
    row.values.push_back(std::move(value));
  }
  return row;
}

rowValues guestRow(const std::set<std::string>& cols) {
  const sql::Param zero = std::int64_t{0};
  return pickColumns(cols, {{"id_customer", zero},
                            {"id_operating_system", zero},
                            {"id_web_browser", zero},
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
                            {"accept_language", std::string()},
                            {"mobile_theme", zero}});
}

rowValues connectionRow(const std::set<std::string>& cols, const defaults& def,
                        std::int64_t guestID, const Client& visitor) {
  const std::string now = NowUTC();
  return pickColumns(cols, {{"id_guest", guestID},
                            {"id_shop", def.ShopID},
                            {"id_shop_group", def.ShopGroupID},
                            {"id_page", std::int64_t{0}},
                            {"ip_address", static_cast<std::uint64_t>(ipAsUint32(visitor.Address))},
                            {"date_add", now},
                            {"date_upd", now},
                            {"http_referer", visitor.Referer},
                            {"request_uri", visitor.RequestURI}});
}

cookie::SessionContext newSession(std::string_view cookieName, const defaults& def,
                                  std::int64_t guestID, std::int64_t connectionID) {
  cookie::SessionContext s;
  s.CookieName = std::string(cookieName);
  auto dec = [](std::int64_t v) { return fmt::format("{}", v); };
  s.Values = {
      {"id_cart", ""},
      {"checksum",
       anonymousChecksum({guestID, connectionID, def.LanguageID, def.CurrencyID, def.ShopID})},
      {"date_add", NowUTC()},
      {"id_connections", dec(connectionID)},
      {"id_currency", dec(def.CurrencyID)},
      {"id_guest", dec(guestID)},
      {"id_lang", dec(def.LanguageID)},
      {"id_language", dec(def.LanguageID)},
      {"iso_code_country", def.CountryISO},
  };
  s.OrderedKeys = {"date_add",    "id_lang",          "id_cart",
                   "id_language", "iso_code_country", "id_currency"};
  if (def.ShopID > 0) {
    s.Values["id_shop"] = dec(def.ShopID);
    s.OrderedKeys.emplace_back("id_shop");
  }
  s.OrderedKeys.insert(s.OrderedKeys.end(), {"id_guest", "id_connections", "checksum"});
  s.LanguageID = NonZero(def.LanguageID);
  s.CurrencyID = NonZero(def.CurrencyID);
  s.ShopID = NonZero(def.ShopID);
  s.GuestID = NonZero(guestID);
  s.Status = cookie::ParseStatus::Anonymous;
  return s;
}

}  // namespace

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      configQuery_(fmt::format("SELECT name, value FROM {}configuration WHERE name IN "
                               "('PS_LANG_DEFAULT', 'PS_CURRENCY_DEFAULT', 'PS_COUNTRY_DEFAULT')",
                               prefix_)),
      shopQuery_(fmt::format("SELECT id_shop, id_shop_group FROM {}shop ORDER BY id_shop LIMIT 1",
                             prefix_)),
      countryQuery_(
          fmt::format("SELECT iso_code FROM {}country WHERE id_country = ? LIMIT 1", prefix_)) {}

std::shared_ptr<Service> NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return std::make_shared<Service>(std::move(db), std::move(prefix));
}

sql::Task<Result<defaults>> Service::loadDefaults(const RequestContext& ctx) const {
  defaults def;
  auto config = co_await db_->Query(ctx, configQuery_);
  if (!config) co_return Fail(config.error());
  std::int64_t countryID = 0;
  for (const auto& row : *config) {
    const std::string name = row.Text("name");
    const std::int64_t v = PositiveID(row.Text("value"));
    if (v == 0) continue;
    if (name == "PS_LANG_DEFAULT") def.LanguageID = v;
    if (name == "PS_CURRENCY_DEFAULT") def.CurrencyID = v;
    if (name == "PS_COUNTRY_DEFAULT") countryID = v;
  }
  auto shop = co_await db_->QueryRow(ctx, shopQuery_);
  if (!shop) co_return Fail(shop.error());
  if (*shop) {
    if (const auto id = (*shop)->Int64("id_shop"); id > 0) def.ShopID = id;
    if (const auto group = (*shop)->Int64("id_shop_group"); group > 0) def.ShopGroupID = group;
  }
  if (countryID > 0) {
    sql::Params params;
    params.emplace_back(countryID);
    auto country = co_await db_->QueryRow(ctx, countryQuery_, std::move(params));
    if (!country) co_return Fail(country.error());
    if (*country) {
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
  auto cols = co_await db_->Columns(ctx, fmt::format("SELECT * FROM {} LIMIT 0", tableName));
  if (!cols) {
    if (sql::IsNoSuchTable(cols.error())) co_return std::set<std::string>();
    co_return Fail(cols.error());
  }
  co_return std::set<std::string>(cols->begin(), cols->end());
}

sql::Task<Result<rowValues>> Service::guestInsert(const RequestContext& ctx) const {
  auto cols = co_await tableColumns(ctx, prefix_ + "guest");
  if (!cols) co_return Fail(Wrap("load guest columns", cols.error()));
  co_return guestRow(*cols);
}

sql::Task<Result<rowValues>> Service::connectionInsert(const RequestContext& ctx,
                                                       const defaults& def, std::int64_t guestID,
                                                       const Client& visitor) const {
  auto cols = co_await tableColumns(ctx, prefix_ + "connections");
  if (!cols) co_return Fail(Wrap("load connections columns", cols.error()));
  co_return connectionRow(*cols, def, guestID, visitor);
}

sql::Task<Result<std::int64_t>> Service::insertGuest(const RequestContext& ctx) const {
  if (auto pool = db_->Underlying(); !pool) {
    co_return Fail(Wrap("resolve sql db for guest insert", pool.error()));
  }
  auto row = co_await guestInsert(ctx);
  if (!row) co_return Fail(row.error());
  auto res =
      co_await db_->Exec(ctx, insertQuery(prefix_ + "guest", row->columns), std::move(row->values));
  if (!res) co_return Fail(Wrap("insert guest", res.error()));
  co_return res->LastInsertID;
}

sql::Task<Result<std::int64_t>> Service::insertConnection(const RequestContext& ctx,
                                                          const defaults& def, std::int64_t guestID,
                                                          const Client& visitor) const {
  if (auto pool = db_->Underlying(); !pool) {
    co_return Fail(Wrap("resolve sql db for connection insert", pool.error()));
  }
  auto row = co_await connectionInsert(ctx, def, guestID, visitor);
  if (!row) co_return Fail(row.error());
  auto res = co_await db_->Exec(ctx, insertQuery(prefix_ + "connections", row->columns),
                                std::move(row->values));
  if (!res) co_return Fail(Wrap("insert connection", res.error()));
  co_return res->LastInsertID;
}

sql::Task<Result<cookie::SessionContext>> Service::NewAnonymous(const RequestContext& ctx,
                                                                const Client& visitor,
                                                                std::string_view cookieName) const {
  if (!db_) co_return Fail("prestashop session service is not initialized");
  auto def = co_await loadDefaults(ctx);
  if (!def) co_return Fail(def.error());
  auto guestID = co_await insertGuest(ctx);
  if (!guestID) co_return Fail(guestID.error());
  auto connectionID = co_await insertConnection(ctx, *def, *guestID, visitor);
  if (!connectionID) co_return Fail(connectionID.error());

  co_return newSession(cookieName, *def, *guestID, *connectionID);
}

std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) out.append(i == 0 ? "?" : ", ?");
  return out;
}

std::string insertQuery(std::string_view tableName, const std::vector<std::string>& columns) {
  if (columns.empty()) return fmt::format("INSERT INTO {} () VALUES ()", tableName);
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", tableName, fmt::join(columns, ", "),
                     placeholders(columns.size()));
}

std::uint32_t ipAsUint32(std::string_view address) {
  const std::string host(HostPart(TrimSpace(address)));
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return ntohl(v4.s_addr);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    const auto* b = v6.s6_addr + 12;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
  }
  return 0;
}

std::string anonymousChecksum(std::initializer_list<std::int64_t> values) {
  std::string text;
  for (const auto v : values) text += fmt::format("{}|", v);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
  return fmt::format("{}", static_cast<std::uint32_t>(crc));
}

}  // namespace storefront::prestashop::session
