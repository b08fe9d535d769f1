#include "prestashop/config/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "core/duration.hpp"
#include "core/hex.hpp"
#include "core/host_port.hpp"
#include "core/size.hpp"
#include "core/text.hpp"
#include "prestashop/config/bootstrap.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::config {
namespace {

// bufio-style limit: a line together with its line feed must fit in this many bytes.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// An unset variable and one set to nothing both come back as "", so callers cannot tell them
// apart.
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

// Owns one descriptor and closes it on every way out of the reader, errors included. Copying is
// off because two owners would close the same number twice. A negative number means the open
// failed and is not closed.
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
  // A variable that exists but is empty counts as set here, so it blocks the file's line.
  if (!hasNUL && std::getenv(key.c_str()) != nullptr) return {};
  // Stays EINVAL for a name or value with a NUL byte, where setenv is not called at all.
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
  // A line without "=" or without a name is skipped silently, not reported.
  if (eq == std::string_view::npos) return {};
  const std::string_view key = TrimSpace(line.substr(0, eq));
  if (key.empty()) return {};
  // The split is at the first "=", so A=b=c gives A the value b=c. Quotes then come off each end
  // on their own, in any number and matched or not; spaces inside them stay, and so does a "#"
  // after the value.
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
  // The whole host must match, so a name that only begins like an address is not taken for one.
  return RE2::FullMatch(re2::StringPiece(host.data(), host.size()), re);
}

// Decodes the JSON form; unknown keys are ignored and the key matches regardless of case.
// A later match replaces an earlier one; null clears the list, a null entry is "".
std::optional<RouteOwnership> decodeRouteOwnership(std::string_view text) {
  boost::system::error_code ec;
  // With ec passed in, a syntax error is reported there instead of being thrown.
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
        // One entry of another type rejects the whole text, and ParseRouteOwnership then falls
        // back to the raw setting.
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
  if (cfg.ChangeFeed != "binlog" && cfg.ChangeFeed != "poll" && cfg.ChangeFeed != "off")
    return Fail(fmt::format("CHANGE_FEED must be binlog, poll or off, not {:?}", cfg.ChangeFeed));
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

// Applies each complete line as soon as it has been read, so when a later line fails, the earlier
// ones have already changed the environment. A missing file counts as success.
Result<void> loadDotEnv(std::string_view path) {
  const std::string p(path);
  FileDescriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved at once, because building the error text may change errno.
    const int err = errno;
    if (err == ENOENT) return {};
    const Error inner(fmt::format("open {}: {}", path, errnoText(err)));
    return Fail(WrapText(fmt::format("open {}: {}", path, inner.Message()), inner));
  }

  // Bytes read but not yet applied. After each chunk this is the unfinished last line, which may
  // go on in the next chunk.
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
    // With "A=1", "B=2" and a cut-off "C=" in pending, the loop applies the first two and leaves
    // start at the "C". Erasing waits until after the loop, since each line is a view into
    // pending.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(pending.data() + start, nl - start);
      // A line of 65535 bytes plus its line feed just fits; one byte more is refused.
      if (line.size() + 1 > kMaxLineBytes) return Fail(scanError(path, Error("token too long")));
      if (auto r = applyDotEnvLine(line); !r) return r;
    }
    pending.erase(0, start);
    // Stops a file without line feeds from growing pending without bound: at 65536 bytes the line
    // could no longer fit together with its line feed.
    if (pending.size() >= kMaxLineBytes) return Fail(scanError(path, Error("token too long")));
  }
  // The last line may lack a line feed.
  if (!pending.empty()) return applyDotEnvLine(pending);
  return {};
}

// An empty variable takes the fallback too, so a default cannot be switched off by setting its
// variable to nothing.
std::string envOr(const char* key, std::string_view fallback) {
  std::string v = getEnv(key);
  return v.empty() ? std::string(fallback) : v;
}

// Returns a copy, because callers pass views of temporary strings that are gone once the calling
// expression ends.
std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!v.empty()) return std::string(v);
  }
  return {};
}

std::string mysqlDSN(std::string_view host, std::string_view port, std::string_view db,
                     std::string_view user, std::string_view pass) {
  // The empty result marks the DSN as still missing, so that Load leaves the field for bootstrap
  // to fill. An empty password is accepted.
  if (host.empty() || db.empty() || user.empty()) return {};
  if (port.empty()) port = "3306";
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4&parseTime=true&loc=UTC", user, pass, host,
                     port, db);
}

// Each part falls back on its own, so a host from PRESTASHOP_DB_HOST can be combined with a name
// from DB_NAME.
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
    // The path goes before the user part is looked for, so an "@" in a path or query is not
    // mistaken for the end of the user part.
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

// A configured name wins outright. Otherwise the first non-blank one of host, base URL and proxy
// target decides alone: a host of "localhost" gives an empty domain even when the base URL has a
// usable one.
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
  // Version 8.1.0, shop 1 and domain shop.example hash the text "8.1.0ps-s1shop.example". A change
  // to any part or to their order gives a different cookie name.
  return "PrestaShop-" + md5Hex(fmt::format("{}ps-s{}{}", PrestaShopVersion, shopID, domain));
}

std::string Config::DeriveCookieName(std::string_view host) const {
  return DeriveCookieName(host, 1);
}

// Text starting with "{" is tried as JSON. When it does not decode or yields no prefixes, the
// whole setting is returned as the single prefix, so the result is never empty.
std::vector<std::string> Config::ParseRouteOwnership() const {
  if (TrimSpace(RouteOwnershipConfig).starts_with('{')) {
    if (auto parsed = decodeRouteOwnership(RouteOwnershipConfig);
        parsed && !parsed->ProductPrefixes.empty()) {
      return std::move(parsed->ProductPrefixes);
    }
  }
  return {RouteOwnershipConfig};
}

// The blank host makes a derived name depend on the base URL, or on the proxy target when that is
// blank, and always on shop 1.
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

namespace {

constexpr std::size_t kMaxCount = 1'000'000;

// The fallback the installation or Load supplies is "" here; the README says where it
// comes from.
// clang-format off
constexpr Setting kSettings[] = {
    {.Name = "APP_ADDR", .Type = Kind::Address, .Fallback = ":8080", .Into = &Config::AppAddr, .Doc = "listen address"},
    {.Name = "APP_ENV", .Fallback = "development", .Into = &Config::AppEnv, .Doc = "kept for the operator"},
    {.Name = "APP_DB_DSN", .Doc = "the service's own database"},
    {.Name = "ASSET_MANIFEST_PATH", .Fallback = "web/dist/manifest.json", .Into = &Config::AssetManifestPath, .Doc = "asset manifest"},
    {.Name = "PRESTASHOP_BASE_URL", .Into = &Config::PrestaShopBaseURL, .Doc = "the shop's public base URL"},
    {.Name = "PRESTASHOP_PROXY_TARGET", .Into = &Config::PrestaShopProxyTarget, .Doc = "the shop's web server"},
    {.Name = "PRESTASHOP_VERSION", .Into = &Config::PrestaShopVersion, .Doc = "the shop's version; else the installation's, else 1.7.3"},
    {.Name = "PRESTASHOP_COOKIE_KEY", .Into = &Config::PrestaShopCookieKey, .Doc = "new_cookie_key; else the installation's"},
    {.Name = "PRESTASHOP_COOKIE_IV", .Into = &Config::PrestaShopCookieIV, .Doc = "cookie_iv; else the installation's"},
    {.Name = "PRESTASHOP_LEGACY_COOKIE_KEY", .Into = &Config::PrestaShopLegacyCookieKey, .Doc = "cookie_key; else the installation's"},
    {.Name = "PRESTASHOP_COOKIE_NAME", .Into = &Config::PrestaShopCookieName, .Doc = "a fixed cookie name"},
    {.Name = "PRESTASHOP_DB_DSN", .Doc = "the shop's database; else assembled, else the installation's"},
    {.Name = "PRESTASHOP_DB_DIALECT", .Fallback = "mariadb", .Into = &Config::PrestaShopDBDialect, .Doc = "mariadb or mysql"},
    {.Name = "PRESTASHOP_TABLE_PREFIX", .Doc = "table prefix; else DB_PREFIX, else ps_"},
    {.Name = "DB_PREFIX", .Doc = "second source of the table prefix"},
    {.Name = "PRESTASHOP_PROJECT_ROOT", .Into = &Config::PrestaShopProjectRoot, .Doc = "the shop's installation directory"},
    {.Name = "PRESTASHOP_BOOTSTRAP_PATH", .Into = &Config::PrestaShopBootstrap, .Doc = "the shop's bootstrap file"},
    {.Name = "METRICS_ADDR", .Type = Kind::Address, .Fallback = "127.0.0.1:9464", .Into = &Config::MetricsAddr, .EmptyTurnsOff = true, .Doc = "the metrics listener; empty turns it off"},
    {.Name = "CHANGE_FEED", .Fallback = "binlog", .Into = &Config::ChangeFeed, .Doc = "binlog, poll or off"},
    {.Name = "STOREFRONT_THEME", .Fallback = "shop", .Into = &Config::StorefrontTheme, .Doc = "shop: the shop's classic theme; own: our look"},
    {.Name = "ROUTE_OWNERSHIP_CONFIG", .Fallback = "/product/", .Into = &Config::RouteOwnershipConfig, .Doc = "product path prefix or JSON"},
    {.Name = "TRUSTED_PROXIES", .Type = Kind::List, .Fallback = "127.0.0.0/8,::1/128", .Into = &Config::TrustedProxies, .Doc = "CIDR list of trusted fronts"},
    {.Name = "PRESTASHOP_PROXY_HOST", .Into = &Config::PrestaShopProxyHost, .Doc = "the Host sent to the shop"},
    {.Name = "PRESTASHOP_PROXY_CA_FILE", .Into = &Config::PrestaShopProxyCAFile, .Doc = "PEM file of an internal CA"},
    {.Name = "PROXY_REQUEST_BUFFER", .Type = Kind::Size, .Fallback = "1m", .Into = &Config::ProxyRequestBuffer, .Doc = "request bodies read in full up to this"},
    {.Name = "PROXY_RESPONSE_BUFFER", .Type = Kind::Size, .Fallback = "64k", .Into = &Config::ProxyResponseBuffer, .Doc = "answer read-ahead"},
    {.Name = "PROXY_IDLE_CONNS", .Type = Kind::Count, .Fallback = "32", .Into = &Config::ProxyIdleConns, .Doc = "idle shop connections per I/O thread"},
    {.Name = "PROXY_IDLE_TIMEOUT", .Type = Kind::Duration, .Fallback = "60s", .Into = &Config::ProxyIdleTimeout, .Doc = "idle shop connections close after this"},
    {.Name = "PROXY_BUFFER_MEMORY", .Type = Kind::Size, .Fallback = "1m", .Into = &Config::ProxyBufferMemory, .Doc = "memory per answer for a slow client"},
    {.Name = "PROXY_BUFFER_TOTAL", .Type = Kind::Size, .Fallback = "64m", .Into = &Config::ProxyBufferTotal, .Doc = "memory for all answers"},
    {.Name = "PROXY_TEMP_PATH", .Into = &Config::ProxyTempPath, .Doc = "directory of answers' temporary files"},
    {.Name = "PROXY_TEMP_MAX", .Type = Kind::Size, .Fallback = "1g", .Into = &Config::ProxyTempMax, .Doc = "most one answer's temporary file holds"},
    {.Name = "PROXY_HEADER_TIMEOUT", .Type = Kind::Duration, .Fallback = "60s", .Into = &Config::ProxyHeaderTimeout, .Doc = "wait for the shop's answer head"},
    {.Name = "PROXY_READ_TIMEOUT", .Type = Kind::Duration, .Fallback = "60s", .Into = &Config::ProxyReadTimeout, .Doc = "wait for each read of the shop's answer"},
    {.Name = "HTTP_IDLE_TIMEOUT", .Type = Kind::Duration, .Fallback = "75s", .Into = &Config::HTTPIdleTimeout, .AboveZero = true, .Doc = "a kept-alive client's wait"},
    {.Name = "HTTP_BODY_READ_TIMEOUT", .Type = Kind::Duration, .Fallback = "60s", .Into = &Config::HTTPBodyReadTimeout, .AboveZero = true, .Doc = "each read of a request body"},
    {.Name = "HTTP_SEND_TIMEOUT", .Type = Kind::Duration, .Fallback = "60s", .Into = &Config::HTTPSendTimeout, .AboveZero = true, .Doc = "a stalled write to a client"},
    {.Name = "PRESTASHOP_DB_READ_DSN", .Into = &Config::PrestaShopDBReadDSN, .Doc = "a read replica of the shop's database"},
    {.Name = "PRESTASHOP_DB_STATEMENT_TIMEOUT", .Type = Kind::Duration, .Fallback = "3s", .Into = &Config::DBStatementTimeout, .Doc = "each shop statement's deadline; 0: none"},
    {.Name = "PRESTASHOP_DB_MAX_STATEMENTS", .Type = Kind::Count, .Fallback = "64", .Into = &Config::DBMaxStatementsPerConn, .AboveZero = true, .Doc = "prepared statements per connection"},
    {.Name = "PRESTASHOP_DB_IDLE_TIMEOUT", .Type = Kind::Duration, .Fallback = "60s", .Into = &Config::DBIdleTimeout, .AboveZero = true, .Doc = "idle connections beyond a few close after this"},
    {.Name = "LOG_LEVEL", .Type = Kind::Level, .Fallback = "info", .Into = &Config::LogLevel, .Doc = "records below it are not written"},
    {.Name = "CATALOG_MAX_AGE", .Type = Kind::Duration, .Fallback = "1s", .Into = &Config::CatalogMaxAge, .Doc = "age of the rows a page shows; 0: off"},
    {.Name = "CATALOG_STALE_IF_ERROR", .Type = Kind::Duration, .Fallback = "5m", .Into = &Config::CatalogStaleIfError, .Doc = "rows served after a failed read"},
    {.Name = "CATALOG_CACHE_BYTES", .Type = Kind::Size, .Fallback = "128m", .Into = &Config::CatalogCacheBytes, .AboveZero = true, .Doc = "memory for page rows"},
    {.Name = "PAGE_CACHE_BYTES", .Type = Kind::Size, .Fallback = "64m", .Into = &Config::PageCacheBytes, .Doc = "memory for rendered pages; 0: off"},
    {.Name = "SNAPSHOT_MAX_AGE", .Type = Kind::Duration, .Fallback = "10s", .Into = &Config::SnapshotMaxAge, .AboveZero = true, .Doc = "shop-wide data reload interval"},
    {.Name = "PRESTASHOP_DB_HOST", .Doc = "host of the assembled DSN"},
    {.Name = "DB_HOST", .Doc = "host of the assembled DSN"},
    {.Name = "PRESTASHOP_DB_PORT", .Doc = "port of the assembled DSN (3306)"},
    {.Name = "DB_PORT", .Doc = "port of the assembled DSN (3306)"},
    {.Name = "PRESTASHOP_DB_NAME", .Doc = "database of the assembled DSN"},
    {.Name = "DB_NAME", .Doc = "database of the assembled DSN"},
    {.Name = "PRESTASHOP_DB_USER", .Doc = "user of the assembled DSN"},
    {.Name = "DB_USER", .Doc = "user of the assembled DSN"},
    {.Name = "PRESTASHOP_DB_PASS", .Doc = "password of the assembled DSN"},
    {.Name = "DB_PASS", .Doc = "password of the assembled DSN"},
};
// clang-format on

// The server a DSN reaches, with the loopback spellings made one.
std::string serverOf(const sql::DSN& d) {
  std::string host = d.host;
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (host == "localhost" || host == "::1" || host.starts_with("127.")) host = "loopback";
  return host + ":" + std::to_string(d.port);
}

Error invalid(const Setting& s, std::string_view what, std::string_view value,
              std::string_view why) {
  return Error(fmt::format("{}: invalid {} \"{}\"{}", s.Name, what, value, why));
}

bool wholeNumber(std::string_view text, std::size_t& n) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

// A port the server can bind: 0 to 65535.
bool plausibleAddress(std::string_view text) {
  const auto hp = SplitHostPort(text);
  std::size_t port = 0;
  return hp && wholeNumber(hp->Port, port) && port <= 65535;
}

std::vector<std::string> splitList(std::string_view text, bool& emptyItem) {
  std::vector<std::string> out;
  emptyItem = false;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = TrimSpace(text.substr(0, comma));
    if (item.empty()) {
      emptyItem = true;
    } else {
      out.emplace_back(item);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Reads one setting's text into its field.
Result<void> parseSetting(const Setting& s, std::string_view text, Config& cfg) {
  const std::string_view zero = s.AboveZero ? ": must be above zero" : "";
  return std::visit(
      [&](auto field) -> Result<void> {
        using F = decltype(field);
        if constexpr (std::is_same_v<F, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<F, std::string Config::*>) {
          if (s.Type == Kind::Address && !text.empty() && !plausibleAddress(text)) {
            return Fail(invalid(s, "address", text, " (such as \":8080\", \"127.0.0.1:9464\")"));
          }
          cfg.*field = std::string(text);
          return {};
        } else if constexpr (std::is_same_v<F, std::chrono::milliseconds Config::*>) {
          const auto d = ParseDuration(text);
          if (!d) {
            return Fail(invalid(s, "duration", text, " (such as \"500ms\", \"60s\", \"2m\")"));
          }
          if (s.AboveZero && d->count() == 0) return Fail(invalid(s, "duration", text, zero));
          cfg.*field = *d;
          return {};
        } else if constexpr (std::is_same_v<F, std::size_t Config::*>) {
          std::size_t n = 0;
          if (s.Type == Kind::Count) {
            if (!wholeNumber(text, n) || n > kMaxCount) {
              return Fail(invalid(s, "count", text, " (a whole number up to 1000000)"));
            }
          } else {
            const auto v = ParseByteSize(text);
            if (!v) return Fail(invalid(s, "size", text, " (such as \"512k\", \"64m\", \"1g\")"));
            n = *v;
          }
          if (s.AboveZero && n == 0) {
            return Fail(invalid(s, s.Type == Kind::Count ? "count" : "size", text, zero));
          }
          cfg.*field = n;
          return {};
        } else if constexpr (std::is_same_v<F, std::vector<std::string> Config::*>) {
          bool emptyItem = false;
          auto items = splitList(text, emptyItem);
          if (emptyItem) return Fail(invalid(s, "list", text, ": empty item"));
          cfg.*field = std::move(items);
          return {};
        } else {
          const auto level = log::ParseLevel(text);
          if (!level) return Fail(invalid(s, "level", text, " (debug, info, warn or error)"));
          cfg.*field = *level;
          return {};
        }
      },
      s.Into);
}

// Every setting of the table from the environment, in the table's order.
Result<void> readSettings(Config& cfg) {
  for (const Setting& s : kSettings) {
    if (std::holds_alternative<std::monostate>(s.Into)) continue;
    const std::string name(s.Name);
    const char* raw = std::getenv(name.c_str());
    std::string text = raw ? std::string(raw) : std::string();
    if (text.empty() && !(raw && s.EmptyTurnsOff)) text = std::string(s.Fallback);
    if (auto r = parseSetting(s, text, cfg); !r) return r;
  }
  return {};
}

// The checks of settings that would otherwise only fail later (every first visit, or
// every cookie the shop reads back), before any database is opened or changed.
Result<void> checkCookieAndDatabases(const Config& cfg) {
  if (auto key = cookie::ValidateKey(cfg.PrestaShopCookieKey); !key) {
    return Fail(
        Wrap("PRESTASHOP_COOKIE_KEY is not a valid cookie key (new_cookie_key)", key.error()));
  }
  // The shop's cookie checksum hashes the IV from 1.7.7 on: a cookie written without it
  // fails the shop's check, which signs the shopper out.
  if (cfg.PrestaShopCookieIV.empty() && cookie::usesSHA256Checksum(cfg.PrestaShopVersion)) {
    return Fail(
        "PRESTASHOP_COOKIE_IV is required for PrestaShop 1.7.7 and later (cookie_iv in "
        "app/config/parameters.php): the shop checks every cookie with it");
  }
  return RefuseSharedDatabase(cfg.AppDBDSN, cfg.PrestaShopDBDSN);
}

}  // namespace

std::span<const Setting> Settings() { return kSettings; }

Result<void> RefuseSharedDatabase(std::string_view appDSN, std::string_view shopDSN) {
  const auto app = sql::ParseDSN(appDSN);
  const auto shop = sql::ParseDSN(shopDSN);
  if (!app || !shop) return {};
  if (app->database != shop->database || serverOf(*app) != serverOf(*shop)) return {};
  return Fail(
      "APP_DB_DSN names the shop's database (PRESTASHOP_DB_DSN): set APP_DB_DSN to a "
      "database of the service's own");
}

Result<Config> Load() {
  if (auto r = loadDotEnv(".env"); !r) return Fail(r.error());

  Config cfg;
  if (auto r = readSettings(cfg); !r) return Fail(r.error());
  // Never the shop's database: the service's own table must not land among the shop's.
  cfg.AppDBDSN = getEnv("APP_DB_DSN");
  cfg.PrestaShopDBDSN = firstNonEmpty({getEnv("PRESTASHOP_DB_DSN"), dbDSNFromEnv()});
  cfg.PrestaShopTablePrefix =
      firstNonEmpty({getEnv("PRESTASHOP_TABLE_PREFIX"), getEnv("DB_PREFIX"), "ps_"});

  // The proxy target is checked first: without it nothing else matters.
  if (auto r = validateProxyTarget(cfg.PrestaShopProxyTarget); !r) return Fail(r.error());
  if (md5Hex("").empty()) {
    return Fail("the cookie name needs MD5, which this OpenSSL refuses (FIPS-only provider?)");
  }
  if (auto r = bootstrap(cfg); !r) return Fail(r.error());
  if (cfg.PrestaShopVersion.empty()) cfg.PrestaShopVersion = kDefaultVersion;

  if (auto r = validate(cfg); !r) return Fail(r.error());
  if (auto r = checkCookieAndDatabases(cfg); !r) return Fail(r.error());
  return cfg;
}

}  // namespace storefront::prestashop::config
