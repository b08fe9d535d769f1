// The service configuration: read once at start-up from the environment, a `.env` file,
// defaults and the shop's installation files; never changed afterwards.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "log/logger.hpp"
#include "prestashop/cookie/session_context.hpp"

namespace storefront::prestashop::config {

// The service's settings, each parsed once by Load into its type: texts, addresses,
// durations, byte sizes, counts and lists. A plain value, copied freely. Fields have
// initializers so that designated initialisation of a few compiles warning-free.
struct Config {
  std::string AppAddr{};
  std::string AppEnv{};
  std::string AppDBDSN{};
  std::string AssetManifestPath{};
  std::string PrestaShopBaseURL{};
  std::string PrestaShopProxyTarget{};
  std::string PrestaShopVersion{};
  std::string PrestaShopCookieKey{};
  std::string PrestaShopCookieIV{};
  std::string PrestaShopLegacyCookieKey{};  // the shop's `cookie_key` (_COOKIE_KEY_); optional
  std::string PrestaShopCookieName{};
  std::string PrestaShopDBDSN{};
  std::string PrestaShopDBDialect{};
  std::string PrestaShopTablePrefix{};
  std::string PrestaShopProjectRoot{};
  std::string PrestaShopBootstrap{};
  std::string RouteOwnershipConfig{};
  std::string MetricsAddr{};  // "": no metrics listener
  // STOREFRONT_THEME: "shop" (the default) dresses our pages in the shop's own theme when
  // it is PrestaShop's classic theme or a child of it; "own" keeps our own look.
  std::string StorefrontTheme{};
  // CHANGE_FEED: "binlog" (the default: the shop database's binary log, else polling),
  // "poll" or "off" (the age bound alone).
  std::string ChangeFeed{};

  // The reverse proxy's settings.
  std::vector<std::string> TrustedProxies{};  // CIDR blocks, as written; checked by the proxy
  std::string PrestaShopProxyCAFile{};        // PEM
  std::string PrestaShopProxyHost{};          // a fixed Host for the shop; "": the client's
  std::size_t ProxyRequestBuffer = 0;
  std::size_t ProxyResponseBuffer = 0;
  std::size_t ProxyIdleConns = 0;  // per I/O thread
  std::chrono::milliseconds ProxyIdleTimeout{};
  std::size_t ProxyBufferMemory = 0;               // per answer
  std::size_t ProxyBufferTotal = 0;                // for all answers
  std::string ProxyTempPath{};                     // "": $TMPDIR or /tmp
  std::size_t ProxyTempMax = 0;                    // per answer's file
  std::chrono::milliseconds ProxyHeaderTimeout{};  // the shop's answer head; 0: none
  std::chrono::milliseconds ProxyReadTimeout{};    // each read of its body; 0: none

  // The HTTP server's time limits for clients, each above zero.
  std::chrono::milliseconds HTTPIdleTimeout{};      // a kept-alive connection's wait
  std::chrono::milliseconds HTTPBodyReadTimeout{};  // each read of a request body
  std::chrono::milliseconds HTTPSendTimeout{};      // a write to a client that stalls

  // The shop database's limits and its optional read replica.
  std::string PrestaShopDBReadDSN{};               // catalogue and shop-wide reads
  std::chrono::milliseconds DBStatementTimeout{};  // 0: only the request's own deadline
  std::size_t DBMaxStatementsPerConn = 0;          // above zero
  std::chrono::milliseconds DBIdleTimeout{};       // above zero
  log::Level LogLevel = log::Level::Info;

  // Freshness and memory of the shop data kept in memory.
  std::chrono::milliseconds CatalogMaxAge{};        // page rows' bound; 0 turns it off
  std::size_t CatalogCacheBytes = 0;                // the page rows' memory, above zero
  std::chrono::milliseconds CatalogStaleIfError{};  // rows served after a failed read
  std::size_t PageCacheBytes = 0;                   // the rendered pages' memory; 0: off
  std::chrono::milliseconds SnapshotMaxAge{};       // shop-wide data's reload interval

  // The shop's front-office cookie name for a request host (its Host or X-Forwarded-Host)
  // and shop, as the shop itself names it: the fixed name when one is set, else
  // "PrestaShop-" + md5(version + "ps-s" + shop id + shopCookieDomain(host)). Without a
  // host (start-up) the base URL's host, then the proxy target's, stands in. Any thread.
  std::string DeriveCookieName(std::string_view host, std::int64_t shopID) const;
  // The same for the default shop (id 1).
  std::string DeriveCookieName(std::string_view host) const;

  // The product path prefixes: the "product_prefixes" list of inline JSON, or else the
  // raw setting as the one prefix. Never empty.
  std::vector<std::string> ParseRouteOwnership() const;

  // The cookie codec's configuration (cookie name derived for an empty host).
  cookie::Config CookieConfig() const;
};

// How a setting's text is read into its field. An unset or empty variable means the
// entry's fallback text (except where EmptyTurnsOff says otherwise).
enum class Kind : std::uint8_t {
  Text,      // as given
  Address,   // "host:port", "[v6]:port", ":port"
  Duration,  // "500ms", "60s", "2m", "60" (seconds)
  Size,      // bytes: "1048576", "64k", "1m", "2g" (binary multiples, any letter case)
  Count,     // a whole number up to a million
  List,      // comma-separated, items trimmed, none empty
  Level,     // debug, info, warn or error
};

// The field a setting fills; monostate for the variables Load combines itself (DSN
// parts and the fallbacks between keys).
using Slot =
    std::variant<std::monostate, std::string Config::*, std::chrono::milliseconds Config::*,
                 std::size_t Config::*, std::vector<std::string> Config::*, log::Level Config::*>;

// One environment variable: adding a setting is one entry in the table of Settings().
struct Setting {
  std::string_view Name;
  Kind Type = Kind::Text;
  std::string_view Fallback{};  // the text an unset variable stands for
  Slot Into{};
  bool AboveZero = false;      // a duration, size or count of 0 is refused
  bool EmptyTurnsOff = false;  // set to "" is a value of its own (off), not the fallback
  std::string_view Doc{};
};

// Every variable Load reads, in the README's order.
std::span<const Setting> Settings();

// The JSON form accepted in RouteOwnershipConfig.
struct RouteOwnership {
  std::vector<std::string> ProductPrefixes;  // JSON key "product_prefixes"
};

// Reads `.env`, the environment and the installation files, parses every setting into
// its field (an error names the variable and its value, `PROXY_IDLE_TIMEOUT: invalid
// duration "1h" ...`), then validates. Changes the process environment when `.env` adds
// variables. Start-up thread only.
Result<Config> Load();

// "user:pass@tcp(host:port)/db?charset=utf8mb4&parseTime=true&loc=UTC", or "" when host,
// db or user is empty; the port defaults to "3306". Nothing is escaped.
std::string mysqlDSN(std::string_view host, std::string_view port, std::string_view db,
                     std::string_view user, std::string_view pass);

// Refuses an own database that is the shop's: same database name on the same server
// (loopback names and the default port compared as equal), so the service never creates
// its table among the shop's. DSNs that do not parse pass; opening them reports why.
Result<void> RefuseSharedDatabase(std::string_view appDSN, std::string_view shopDSN);

// Helpers of Load, exposed for its tests.

// Adds the variables of a `.env` file that the environment does not hold yet. A missing
// file is not an error.
Result<void> loadDotEnv(std::string_view path);
// The variable's value, or `fallback` when it is unset or empty.
std::string envOr(const char* key, std::string_view fallback);
// The first non-empty text, or "".
std::string firstNonEmpty(std::initializer_list<std::string_view> values);
// The DSN assembled from the PRESTASHOP_DB_* / DB_* variables.
std::string dbDSNFromEnv();
// The cookie domain the shop sets for a host, host:port or URL text: the host as given
// (letter case and "www." kept, port dropped), or "" for an IP address or a host without a
// dot, for which the shop sets none.
std::string shopCookieDomain(std::string_view input);

// The version assumed when neither PRESTASHOP_VERSION nor the installation gives one.
inline constexpr std::string_view kDefaultVersion = "1.7.3";

}  // namespace storefront::prestashop::config
