#include "prestashop/config/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "core/hex.hpp"
#include "core/text.hpp"
#include "prestashop/config/bootstrap.hpp"

namespace storefront::prestashop::config {
namespace {

// bufio-style limit: a line together with its line feed must fit in this many bytes.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

std::string getEnv(const char* key) {
  const char* v = std::getenv(key);
  return v ? std::string(v) : std::string();
}

// The system's text for an errno value, lower-case like the rest of our errors.
std::string errnoText(int err) {
  std::string msg = std::system_category().message(err);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z')
    msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  return msg;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Sets a variable unless the environment already has it. Names and values cannot
// carry a NUL byte through the C environment, so those are refused.
Result<void> setDotEnvVariable(const std::string& key, const std::string& value) {
  const bool hasNUL = key.find('\0') != std::string::npos || value.find('\0') != std::string::npos;
  if (!hasNUL && std::getenv(key.c_str()) != nullptr) return {};
  int err = EINVAL;
  if (!hasNUL) {
    if (::setenv(key.c_str(), value.c_str(), 1) == 0) return {};
    err = errno;
  }
  const Error inner("setenv: " + errnoText(err));
  return Fail(WrapText(fmt::format("set env {}: {}", key, inner.Message()), inner));
}

// One line of a `.env` file: "KEY=value", optionally after "export ".
Result<void> applyDotEnvLine(std::string_view raw) {
  std::string_view line = TrimSpace(raw);
  if (line.empty() || line.starts_with('#')) return {};
  if (line.starts_with("export ")) line = TrimSpace(line.substr(7));
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  const std::string_view key = TrimSpace(line.substr(0, eq));
  if (key.empty()) return {};
  std::string_view value = TrimSpace(line.substr(eq + 1));
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return setDotEnvVariable(std::string(key), std::string(value));
}

Error scanError(std::string_view path, const Error& inner) {
  return WrapText(fmt::format("scan {}: {}", path, inner.Message()), inner);
}

// Four decimal parts, the first from 1: the shop's own test for an IP address. Its
// pattern leaves the separating dots unescaped, so any character separates the parts.
bool looksLikeIPv4(std::string_view host) {
  static const RE2 re(
      "(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[1-9])."
      "(?:(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9]).){2}"
      "(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9])");
  return RE2::FullMatch(re2::StringPiece(host.data(), host.size()), re);
}

// Decodes the JSON form; unknown keys are ignored and the key matches regardless of case.
// A later match replaces an earlier one; null clears the list, a null entry is "".
std::optional<RouteOwnership> decodeRouteOwnership(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(text, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  RouteOwnership out;
  for (const auto& member : doc.get_object()) {
    if (!EqualFold(member.key(), "product_prefixes")) continue;
    const boost::json::value& v = member.value();
    out.ProductPrefixes.clear();
    if (v.is_null()) continue;
    if (!v.is_array()) return std::nullopt;
    for (const auto& entry : v.get_array()) {
      if (entry.is_null()) {
        out.ProductPrefixes.emplace_back();
      } else if (entry.is_string()) {
        out.ProductPrefixes.emplace_back(entry.get_string());
      } else {
        return std::nullopt;
      }
    }
  }
  return out;
}

// Lower-case hex of the MD5 digest; "" when the crypto library refuses MD5 (a FIPS-only
// build), which Load reports at start so no request meets it.
std::string md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), digest, &len) != 1) {
    return {};
  }
  return EncodeHex(digest, len);
}

// A target the reverse proxy can reach: an absolute http or https URL with a host.
Result<void> validateProxyTarget(std::string_view target) {
  if (target.empty()) return Fail("PRESTASHOP_PROXY_TARGET is required");
  const auto parsed = boost::urls::parse_uri(target);
  const bool usable =
      parsed && (EqualFold(parsed->scheme(), "http") || EqualFold(parsed->scheme(), "https")) &&
      !parsed->host_address().empty();
  if (usable) return {};
  // The value is not repeated: it may carry credentials in its user part.
  return Fail(
      "PRESTASHOP_PROXY_TARGET must be an http:// or https:// URL with a host, such as "
      "http://127.0.0.1:8081");
}

Result<void> validate(const Config& cfg) {
  if (cfg.StorefrontTheme != "shop" && cfg.StorefrontTheme != "own")
    return Fail(fmt::format("STOREFRONT_THEME must be \"shop\" or \"own\", not {:?}",
                            cfg.StorefrontTheme));
  if (cfg.PrestaShopProjectRoot.empty() && cfg.PrestaShopBootstrap.empty() &&
      cfg.PrestaShopCookieKey.empty()) {
    return Fail("prestashop cookie configuration is incomplete");
  }
  if (cfg.PrestaShopCookieKey.empty()) {
    return Fail(
        "PRESTASHOP_COOKIE_KEY is required: the installation gives no new_cookie_key "
        "(app/config/parameters.php) or _NEW_COOKIE_KEY_ (config/settings.inc.php)");
  }
  if (cfg.PrestaShopDBDSN.empty()) return Fail("PRESTASHOP_DB_DSN is required");
  if (cfg.AppDBDSN.empty()) {
    return Fail(
        "APP_DB_DSN is required: set it to a database of the service's own (the service "
        "creates its feature_flags table there and changes nothing in the shop's database)");
  }
  return {};
}

}  // namespace

Result<void> loadDotEnv(std::string_view path) {
  const std::string p(path);
  FileDescriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    const Error inner(fmt::format("open {}: {}", path, errnoText(err)));
    return Fail(WrapText(fmt::format("open {}: {}", path, inner.Message()), inner));
  }

  std::string pending;
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(scanError(path, Error(fmt::format("read {}: {}", path, errnoText(errno)))));
    }
    if (n == 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));

    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(pending.data() + start, nl - start);
      if (line.size() + 1 > kMaxLineBytes) return Fail(scanError(path, Error("token too long")));
      if (auto r = applyDotEnvLine(line); !r) return r;
    }
    pending.erase(0, start);
    if (pending.size() >= kMaxLineBytes) return Fail(scanError(path, Error("token too long")));
  }
  if (!pending.empty()) return applyDotEnvLine(pending);
  return {};
}

std::string envOr(const char* key, std::string_view fallback) {
  std::string v = getEnv(key);
  return v.empty() ? std::string(fallback) : v;
}

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!v.empty()) return std::string(v);
  }
  return {};
}

std::string mysqlDSN(std::string_view host, std::string_view port, std::string_view db,
                     std::string_view user, std::string_view pass) {
  if (host.empty() || db.empty() || user.empty()) return {};
  if (port.empty()) port = "3306";
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4&parseTime=true&loc=UTC", user, pass, host,
                     port, db);
}

std::string dbDSNFromEnv() {
  const auto pick = [](const char* primary, const char* secondary) {
    return firstNonEmpty({getEnv(primary), getEnv(secondary)});
  };
  return mysqlDSN(pick("PRESTASHOP_DB_HOST", "DB_HOST"), pick("PRESTASHOP_DB_PORT", "DB_PORT"),
                  pick("PRESTASHOP_DB_NAME", "DB_NAME"), pick("PRESTASHOP_DB_USER", "DB_USER"),
                  pick("PRESTASHOP_DB_PASS", "DB_PASS"));
}

std::string shopCookieDomain(std::string_view input) {
  std::string_view text = TrimSpace(input);
  // A URL (base URL, proxy target) stands for its host; the shop only ever sees hosts.
  if (const std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    text.remove_prefix(sep + 3);
    text = text.substr(0, text.find_first_of("/?#"));
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
      text.remove_prefix(at + 1);
    }
  }
  if (text.starts_with('[')) return {};  // an IPv6 literal
  const std::string_view host = TrimSpace(text.substr(0, text.find_first_of("/:")));
  if (host.find('.') == std::string_view::npos || looksLikeIPv4(host)) return {};
  return std::string(host);
}

std::string Config::DeriveCookieName(std::string_view host, std::int64_t shopID) const {
  if (!PrestaShopCookieName.empty()) return PrestaShopCookieName;
  std::string domain;
  if (!TrimSpace(host).empty()) {
    domain = shopCookieDomain(host);
  } else if (!TrimSpace(PrestaShopBaseURL).empty()) {
    domain = shopCookieDomain(PrestaShopBaseURL);
  } else {
    domain = shopCookieDomain(PrestaShopProxyTarget);
  }
  return "PrestaShop-" + md5Hex(fmt::format("{}ps-s{}{}", PrestaShopVersion, shopID, domain));
}

std::string Config::DeriveCookieName(std::string_view host) const {
  return DeriveCookieName(host, 1);
}

std::vector<std::string> Config::ParseRouteOwnership() const {
  if (TrimSpace(RouteOwnershipConfig).starts_with('{')) {
    if (auto parsed = decodeRouteOwnership(RouteOwnershipConfig);
        parsed && !parsed->ProductPrefixes.empty()) {
      return std::move(parsed->ProductPrefixes);
    }
  }
  return {RouteOwnershipConfig};
}

cookie::Config Config::CookieConfig() const {
  return cookie::Config{
      .Version = PrestaShopVersion,
      .CookieName = DeriveCookieName(""),
      .CookieKey = PrestaShopCookieKey,
      .CookieIV = PrestaShopCookieIV,
      .ProjectRoot = PrestaShopProjectRoot,
      .BootstrapPath = PrestaShopBootstrap,
  };
}

Result<Config> Load() {
  if (auto r = loadDotEnv(".env"); !r) return Fail(r.error());

  const std::string assembledDSN = dbDSNFromEnv();
  Config cfg{
      .AppAddr = envOr("APP_ADDR", ":8080"),
      .AppEnv = envOr("APP_ENV", "development"),
      // Never the shop's database: the service's own table must not land among the shop's.
      .AppDBDSN = getEnv("APP_DB_DSN"),
      .AssetManifestPath = envOr("ASSET_MANIFEST_PATH", "web/dist/manifest.json"),
      .PrestaShopBaseURL = getEnv("PRESTASHOP_BASE_URL"),
      .PrestaShopProxyTarget = getEnv("PRESTASHOP_PROXY_TARGET"),
      .PrestaShopVersion = getEnv("PRESTASHOP_VERSION"),  // else the installation's
      .PrestaShopCookieKey = getEnv("PRESTASHOP_COOKIE_KEY"),
      .PrestaShopCookieIV = getEnv("PRESTASHOP_COOKIE_IV"),
      .PrestaShopLegacyCookieKey = getEnv("PRESTASHOP_LEGACY_COOKIE_KEY"),
      .PrestaShopCookieName = getEnv("PRESTASHOP_COOKIE_NAME"),
      .PrestaShopDBDSN = firstNonEmpty({getEnv("PRESTASHOP_DB_DSN"), assembledDSN}),
      .PrestaShopDBDialect = envOr("PRESTASHOP_DB_DIALECT", "mariadb"),
      .PrestaShopTablePrefix =
          firstNonEmpty({getEnv("PRESTASHOP_TABLE_PREFIX"), getEnv("DB_PREFIX"), "ps_"}),
      .PrestaShopProjectRoot = getEnv("PRESTASHOP_PROJECT_ROOT"),
      .PrestaShopBootstrap = getEnv("PRESTASHOP_BOOTSTRAP_PATH"),
      .RouteOwnershipConfig = envOr("ROUTE_OWNERSHIP_CONFIG", "/product/"),
      .StorefrontTheme = envOr("STOREFRONT_THEME", "shop"),
      .TrustedProxies = envOr("TRUSTED_PROXIES", "127.0.0.0/8,::1/128"),
      .PrestaShopProxyCAFile = getEnv("PRESTASHOP_PROXY_CA_FILE"),
      .PrestaShopProxyHost = getEnv("PRESTASHOP_PROXY_HOST"),
      .ProxyRequestBuffer = envOr("PROXY_REQUEST_BUFFER", "1m"),
      .ProxyResponseBuffer = envOr("PROXY_RESPONSE_BUFFER", "64k"),
      .ProxyIdleConns = envOr("PROXY_IDLE_CONNS", "32"),
      .ProxyIdleTimeout = envOr("PROXY_IDLE_TIMEOUT", "60s"),
      .ProxyBufferMemory = envOr("PROXY_BUFFER_MEMORY", "1m"),
      .ProxyBufferTotal = envOr("PROXY_BUFFER_TOTAL", "64m"),
      .ProxyTempPath = getEnv("PROXY_TEMP_PATH"),
      .ProxyTempMax = envOr("PROXY_TEMP_MAX", "1g"),
      .ProxyHeaderTimeout = envOr("PROXY_HEADER_TIMEOUT", "60s"),
      .ProxyReadTimeout = envOr("PROXY_READ_TIMEOUT", "60s"),
      .HTTPIdleTimeout = envOr("HTTP_IDLE_TIMEOUT", "75s"),
      .HTTPBodyReadTimeout = envOr("HTTP_BODY_READ_TIMEOUT", "60s"),
      .HTTPSendTimeout = envOr("HTTP_SEND_TIMEOUT", "60s"),
      .PrestaShopDBReadDSN = getEnv("PRESTASHOP_DB_READ_DSN"),
      .DBStatementTimeout = envOr("PRESTASHOP_DB_STATEMENT_TIMEOUT", "3s"),
      .DBMaxStatementsPerConn = envOr("PRESTASHOP_DB_MAX_STATEMENTS", "64"),
      .DBIdleTimeout = envOr("PRESTASHOP_DB_IDLE_TIMEOUT", "60s"),
      .LogLevel = envOr("LOG_LEVEL", "info"),
      .CatalogMaxAge = envOr("CATALOG_MAX_AGE", "1s"),
      .CatalogCacheBytes = envOr("CATALOG_CACHE_BYTES", "128m"),
      .CatalogStaleIfError = envOr("CATALOG_STALE_IF_ERROR", "5m"),
      .PageCacheBytes = envOr("PAGE_CACHE_BYTES", "64m"),
      .SnapshotMaxAge = envOr("SNAPSHOT_MAX_AGE", "10s"),
  };

  // The proxy target is checked first: without it nothing else matters.
  if (auto r = validateProxyTarget(cfg.PrestaShopProxyTarget); !r) return Fail(r.error());
  if (md5Hex("").empty()) {
    return Fail("the cookie name needs MD5, which this OpenSSL refuses (FIPS-only provider?)");
  }
  if (auto r = bootstrap(cfg); !r) return Fail(r.error());
  if (cfg.PrestaShopVersion.empty()) cfg.PrestaShopVersion = kDefaultVersion;

  if (auto r = validate(cfg); !r) return Fail(r.error());
  return cfg;
}

}  // namespace storefront::prestashop::config
