#include "prestashop/config/bootstrap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/paths.hpp"

namespace storefront::prestashop::config {
namespace {

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

// Byte-wise matching (Latin-1), so any bytes in the PHP files pass through unchanged.
RE2::Options byteOptions() {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingLatin1);
  opt.set_log_errors(false);
  return opt;
}

std::string quoteMeta(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// PHP single-quoted string body: "\\" is a backslash and "\'" a quote; every other
// backslash stays as it is.
std::string unquotePHP(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '\'')) ++i;
    out += s[i];
  }
  return out;
}

// The shop's loader turns "%%" back into "%" in every parameter value.
std::string unescapePercent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

// The system's text for an errno value, lower-case like the rest of our errors.
std::string errnoText(int err) {
  std::string msg = std::system_category().message(err);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = static_cast<char>(msg[0] + 32);
  return msg;
}

// A whole file, or the errno that stopped the reading (ENOENT for a missing file).
struct FileText {
  std::optional<std::string> text;
  int err = 0;
};

FileText readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, errno};
  FileText out{std::string(), 0};
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = {std::nullopt, errno};
      break;
    }
    if (n == 0) break;
    out.text->append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The text of a PHP file without its comments, or nothing when the file is missing.
// Other failures name the file.
Result<std::optional<std::string>> readPHP(const std::string& path) {
  FileText f = readFile(path);
  if (!f.text) {
    if (f.err == ENOENT) return std::optional<std::string>();
    return Fail(fmt::format("read {}: {}", path, errnoText(f.err)));
  }
  auto stripped = stripPHPComments(*f.text);
  if (!stripped) return Fail(fmt::format("parse {}: {}", path, stripped.error().Message()));
  return std::optional<std::string>(std::move(*stripped));
}

// "host:port" as the shop writes _DB_SERVER_ (and may write database_host): split when
// the part after the one colon is a port number.
std::pair<std::string, std::string> splitServer(std::string host, std::string port) {
  const std::size_t colon = host.find(':');
  if (!port.empty() || colon == std::string::npos || host.find(':', colon + 1) != host.npos)
    return {std::move(host), std::move(port)};
  const std::string tail = host.substr(colon + 1);
  if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos)
    return {std::move(host), std::move(port)};
  return {host.substr(0, colon), tail};
}

// The settings one configuration file of the shop gives; "" for what it lacks.
struct InstallationValues {
  std::string cookieKey, legacyCookieKey, cookieIV, prefix, version;
  std::string dbHost, dbPort, dbName, dbUser, dbPass;
};

// app/config/parameters.php: the array the shop's config/bootstrap.php loads.
InstallationValues fromParameters(const std::map<std::string, std::string, std::less<>>& params) {
  const auto param = [&](std::string_view key) {
    const auto it = params.find(key);
    return it == params.end() ? std::string() : unescapePercent(it->second);
  };
  return {.cookieKey = param("new_cookie_key"),
          .legacyCookieKey = param("cookie_key"),
          .cookieIV = param("cookie_iv"),
          .prefix = param("database_prefix"),
          .version = {},
          .dbHost = param("database_host"),
          .dbPort = param("database_port"),
          .dbName = param("database_name"),
          .dbUser = param("database_user"),
          .dbPass = param("database_password")};
}

// config/settings.inc.php: the constants of a shop before 1.7.
InstallationValues fromSettings(std::string_view text) {
  const auto define = [&](std::string_view key) { return parseDefine(text, key); };
  return {.cookieKey = define("_NEW_COOKIE_KEY_"),
          .legacyCookieKey = define("_COOKIE_KEY_"),
          .cookieIV = define("_COOKIE_IV_"),
          .prefix = define("_DB_PREFIX_"),
          .version = define("_PS_VERSION_"),
          .dbHost = define("_DB_SERVER_"),
          .dbPort = {},
          .dbName = define("_DB_NAME_"),
          .dbUser = define("_DB_USER_"),
          .dbPass = define("_DB_PASSWD_")};
}

// The release the shop reports as _PS_VERSION_: AppKernel::VERSION, which 8.0 and later
// take from src/Core/Version.php. Unreadable files only leave it unknown.
std::string kernelVersion(const std::string& root) {
  for (const auto& rel : {"app/AppKernel.php", "src/Core/Version.php"}) {
    auto text = readPHP(joinPath({root, rel}));
    if (!text || !*text) continue;
    if (std::string v = parseVersionConstant(**text); !v.empty()) return v;
  }
  return {};
}

}  // namespace

std::string parseDefine(std::string_view input, std::string_view key) {
  const RE2 re("define\\('" + quoteMeta(key) + "',\\s*'((?:[^'\\\\]|\\\\(?s:.))*)'", byteOptions());
  std::string value;
  if (!re.ok() || !RE2::PartialMatch(re2::StringPiece(input.data(), input.size()), re, &value)) {
    return {};
  }
  return unquotePHP(value);
}

std::map<std::string, std::string, std::less<>> parsePHPParameters(std::string_view input) {
  static const RE2 re(R"((?s)'((?:[^'\\]|\\.)+)'\s*=>\s*'((?:[^'\\]|\\.)*)')", byteOptions());
  std::map<std::string, std::string, std::less<>> out;
  re2::StringPiece rest(input.data(), input.size());
  re2::StringPiece key, value;
  while (RE2::FindAndConsume(&rest, re, &key, &value)) {
    out.insert_or_assign(unquotePHP(key), unquotePHP(value));
  }
  return out;
}

std::string parseVersionConstant(std::string_view input) {
  static const RE2 re(R"(\bconst\s+VERSION\s*=\s*'([^'\\]*)')", byteOptions());
  std::string value;
  if (!RE2::PartialMatch(re2::StringPiece(input.data(), input.size()), re, &value)) return {};
  return value;
}

Result<std::string> stripPHPComments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '\'' || c == '"') {
      // A quoted string, copied whole; a backslash always takes the next byte along.
      std::size_t j = i + 1;
      while (j < in.size() && in[j] != c) j += in[j] == '\\' ? 2 : 1;
      if (j >= in.size()) return Fail("unterminated string");
      out.append(in.substr(i, j + 1 - i));
      i = j + 1;
    } else if (c == '#' || (c == '/' && i + 1 < in.size() && in[i + 1] == '/')) {
      // To the end of the line, or to a closing tag, which ends a line comment too.
      std::size_t j = i;
      while (j < in.size() && in[j] != '\n' && in.compare(j, 2, "?>") != 0) ++j;
      i = j;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      const std::size_t end = in.find("*/", i + 2);
      if (end == std::string_view::npos) return Fail("unterminated comment");
      out.push_back(' ');  // tokens on either side stay apart
      i = end + 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

Result<void> bootstrap(Config& cfg) {
  // Errors name the setting the operator gave.
  std::string origin;
  if (!cfg.PrestaShopProjectRoot.empty()) {
    origin = "PRESTASHOP_PROJECT_ROOT " + cfg.PrestaShopProjectRoot;
  } else if (!cfg.PrestaShopBootstrap.empty()) {
    cfg.PrestaShopProjectRoot = DirPath(DirPath(cfg.PrestaShopBootstrap));
    origin = fmt::format("PRESTASHOP_BOOTSTRAP_PATH {}: shop directory {}", cfg.PrestaShopBootstrap,
                         cfg.PrestaShopProjectRoot);
  } else {
    return {};
  }
  const std::string& root = cfg.PrestaShopProjectRoot;
  const auto fail = [&](std::string_view what) {
    return Fail(fmt::format("{}: {}", origin, what));
  };

  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(errnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");

  // As the shop's own config/bootstrap.php: parameters.php when it exists, and only
  // without it the settings file of a shop before 1.7.
  const std::string paramsPath = joinPath({root, "app", "config", "parameters.php"});
  const std::string settingsPath = joinPath({root, "config", "settings.inc.php"});
  InstallationValues v;
  auto params = readPHP(paramsPath);
  if (!params) return fail(params.error().Message());
  if (*params) {
    const auto pairs = parsePHPParameters(**params);
    if (pairs.empty())
      return fail(fmt::format("parse {}: no 'key' => 'value' settings", paramsPath));
    v = fromParameters(pairs);
  } else {
    auto settings = readPHP(settingsPath);
    if (!settings) return fail(settings.error().Message());
    if (!*settings) {
      return fail(
          "no app/config/parameters.php (nor the config/settings.inc.php of a shop before 1.7)");
    }
    if ((*settings)->find("define(") == std::string::npos) {
      return fail(fmt::format("parse {}: no define('...', '...') settings", settingsPath));
    }
    v = fromSettings(**settings);
  }

  if (cfg.PrestaShopCookieKey.empty()) cfg.PrestaShopCookieKey = v.cookieKey;
  if (cfg.PrestaShopLegacyCookieKey.empty()) cfg.PrestaShopLegacyCookieKey = v.legacyCookieKey;
  if (cfg.PrestaShopCookieIV.empty()) cfg.PrestaShopCookieIV = v.cookieIV;
  if (cfg.PrestaShopTablePrefix == "ps_" && !v.prefix.empty()) cfg.PrestaShopTablePrefix = v.prefix;
  if (cfg.PrestaShopDBDSN.empty()) {
    const auto [host, port] = splitServer(v.dbHost, v.dbPort);
    cfg.PrestaShopDBDSN = mysqlDSN(host, port, v.dbName, v.dbUser, v.dbPass);
  }
  if (cfg.PrestaShopVersion.empty()) {
    cfg.PrestaShopVersion = *params ? kernelVersion(root) : v.version;
  }
  if (cfg.PrestaShopBootstrap.empty()) {
    cfg.PrestaShopBootstrap = joinPath({root, "config", "config.inc.php"});
  }
  return {};
}

}  // namespace storefront::prestashop::config
