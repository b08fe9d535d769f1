#include "prestashop/config/bootstrap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>

#include <re2/re2.h>

namespace storefront::prestashop::config {
namespace {

// Lexical path cleaning: drops empty and "." elements, resolves ".." against the element
// before it (never above the root), removes a trailing "/"; "" becomes ".".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  std::size_t dotdot = out.size();  // out[:dotdot] cannot be backtracked over
  std::size_t r = rooted ? 1 : 0;
  const std::size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return joined.empty() ? std::string() : cleanPath(joined);
}

// The path without its last element, cleaned: "a/b/c" gives "a/b", "c" gives ".".
std::string dirPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return cleanPath(slash == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, slash + 1));
}

// The whole content of a regular file, or none when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(text);
        break;
      }
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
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

}  // namespace

std::string parseDefine(std::string_view input, std::string_view key) {
  const RE2 re("define\\('" + quoteMeta(key) + "',\\s*'([^']*)'", byteOptions());
  std::string value;
  if (!re.ok() || !RE2::PartialMatch(re2::StringPiece(input.data(), input.size()), re, &value)) {
    return {};
  }
  return value;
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

void bootstrap(Config& cfg) {
  if (cfg.PrestaShopProjectRoot.empty() && !cfg.PrestaShopBootstrap.empty()) {
    cfg.PrestaShopProjectRoot = dirPath(dirPath(cfg.PrestaShopBootstrap));
  }
  if (cfg.PrestaShopProjectRoot.empty()) return;
  const std::string& root = cfg.PrestaShopProjectRoot;

  // 1.6 keeps its secrets as constants in settings.inc.php; 1.7 and later in parameters.php.
  const std::optional<std::string> settings =
      readWholeFile(joinPath({root, "config", "settings.inc.php"}));
  std::optional<std::map<std::string, std::string, std::less<>>> params;
  if (auto text = readWholeFile(joinPath({root, "app", "config", "parameters.php"}))) {
    params = parsePHPParameters(*text);
  }

  const auto define = [&](std::string_view key) {
    return settings ? parseDefine(*settings, key) : std::string();
  };
  const auto param = [&](std::string_view key) {
    if (!params) return std::string();
    const auto it = params->find(key);
    return it == params->end() ? std::string() : unescapePercent(it->second);
  };

  // The key that encrypts the cookie comes first; the older constants are fallbacks.
  if (cfg.PrestaShopCookieKey.empty()) {
    cfg.PrestaShopCookieKey = firstNonEmpty({define("_NEW_COOKIE_KEY_"), param("new_cookie_key"),
                                             define("_COOKIE_KEY_"), param("secret")});
  }
  if (cfg.PrestaShopCookieIV.empty()) {
    cfg.PrestaShopCookieIV = firstNonEmpty({define("_COOKIE_IV_"), param("cookie_iv")});
  }
  if (cfg.PrestaShopTablePrefix == "ps_") {
    const std::string prefix = firstNonEmpty({define("_DB_PREFIX_"), param("database_prefix")});
    if (!prefix.empty()) cfg.PrestaShopTablePrefix = prefix;
  }
  if (params && cfg.PrestaShopDBDSN.empty()) {
    cfg.PrestaShopDBDSN =
        mysqlDSN(param("database_host"), param("database_port"), param("database_name"),
                 param("database_user"), param("database_password"));
  }
  if (cfg.PrestaShopBootstrap.empty()) {
    cfg.PrestaShopBootstrap = joinPath({root, "config", "config.inc.php"});
  }
}

}  // namespace storefront::prestashop::config
