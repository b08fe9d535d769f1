// The service configuration: read once at start-up from the environment, a `.env` file,
// defaults and the shop's installation files; never changed afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "prestashop/cookie/session_context.hpp"

namespace storefront::prestashop::config {

// Seventeen text settings; an unset value is the empty text. A plain value, copied freely.
// Fields have initializers so that designated initialisation of a few compiles warning-free.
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
  // STOREFRONT_THEME: "shop" (the default) dresses our pages in the shop's own theme when
  // it is PrestaShop's classic theme or a child of it; "own" keeps our own look.
  std::string StorefrontTheme{};

  // The reverse proxy's settings as given; parsed and checked when the proxy is built.
  std::string TrustedProxies{};         // TRUSTED_PROXIES, CIDR list
  std::string PrestaShopProxyCAFile{};  // PRESTASHOP_PROXY_CA_FILE, PEM
  std::string PrestaShopProxyHost{};    // PRESTASHOP_PROXY_HOST, a fixed Host for the shop
  std::string ProxyRequestBuffer{};     // PROXY_REQUEST_BUFFER, bytes (k/m suffix)
  std::string ProxyResponseBuffer{};    // PROXY_RESPONSE_BUFFER, bytes (k/m suffix)
  std::string ProxyIdleConns{};         // PROXY_IDLE_CONNS, per I/O thread
  std::string ProxyIdleTimeout{};       // PROXY_IDLE_TIMEOUT, seconds or "500ms"
  std::string ProxyBufferMemory{};      // PROXY_BUFFER_MEMORY, bytes per answer (k/m suffix)
  std::string ProxyBufferTotal{};       // PROXY_BUFFER_TOTAL, bytes for all answers
  std::string ProxyTempPath{};          // PROXY_TEMP_PATH, a directory ("": $TMPDIR or /tmp)
  std::string ProxyTempMax{};           // PROXY_TEMP_MAX, bytes per answer's file (k/m/g)
  std::string ProxyHeaderTimeout{};     // PROXY_HEADER_TIMEOUT, the shop's answer head
  std::string ProxyReadTimeout{};       // PROXY_READ_TIMEOUT, each read of its body

  // The HTTP server's time limits for clients, as given ("75s", "500ms", "2m").
  std::string HTTPIdleTimeout{};      // HTTP_IDLE_TIMEOUT: a kept-alive connection's wait
  std::string HTTPBodyReadTimeout{};  // HTTP_BODY_READ_TIMEOUT: each read of a request body
  std::string HTTPSendTimeout{};      // HTTP_SEND_TIMEOUT: a write to a client that stalls

  // The shop database's limits and its optional read replica, as given.
  std::string PrestaShopDBReadDSN{};     // PRESTASHOP_DB_READ_DSN: catalogue and shop-wide reads
  std::string DBStatementTimeout{};      // PRESTASHOP_DB_STATEMENT_TIMEOUT ("3s"; "0": none)
  std::string DBMaxStatementsPerConn{};  // PRESTASHOP_DB_MAX_STATEMENTS, per connection
  std::string DBIdleTimeout{};           // PRESTASHOP_DB_IDLE_TIMEOUT, beyond a few idle
  std::string LogLevel{};                // LOG_LEVEL: debug, info, warn or error

  // Freshness and memory of the shop data kept in memory, as given; checked at start-up.
  std::string CatalogMaxAge{};      // CATALOG_MAX_AGE: page rows' bound ("0" turns it off)
  std::string CatalogCacheBytes{};  // CATALOG_CACHE_BYTES: the page rows' memory (k/m/g)
  std::string CatalogStaleIfError{};  // CATALOG_STALE_IF_ERROR: rows served after a failure
  std::string PageCacheBytes{};     // PAGE_CACHE_BYTES: the rendered pages' memory (k/m/g)
  std::string SnapshotMaxAge{};     // SNAPSHOT_MAX_AGE: shop-wide settings' refresh interval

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

// The JSON form accepted in RouteOwnershipConfig.
struct RouteOwnership {
  std::vector<std::string> ProductPrefixes;  // JSON key "product_prefixes"
};

// Reads `.env`, the environment and the installation files, then validates. Changes the
// process environment when `.env` adds variables. Start-up thread only.
Result<Config> Load();

// "user:pass@tcp(host:port)/db?charset=utf8mb4&parseTime=true&loc=UTC", or "" when host,
// db or user is empty; the port defaults to "3306". Nothing is escaped.
std::string mysqlDSN(std::string_view host, std::string_view port, std::string_view db,
                     std::string_view user, std::string_view pass);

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
