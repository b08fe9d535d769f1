#include "prestashop/config/bootstrap.hpp"

#include <initializer_list>
#include <optional>

#include <re2/re2.h>

#include "core/files.hpp"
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
    cfg.PrestaShopProjectRoot = DirPath(DirPath(cfg.PrestaShopBootstrap));
  }
  if (cfg.PrestaShopProjectRoot.empty()) return;
  const std::string& root = cfg.PrestaShopProjectRoot;

  // 1.6 keeps its secrets as constants in settings.inc.php; 1.7 and later in parameters.php.
  const std::optional<std::string> settings =
      ReadWholeFile(joinPath({root, "config", "settings.inc.php"}));
  std::optional<std::map<std::string, std::string, std::less<>>> params;
  if (auto text = ReadWholeFile(joinPath({root, "app", "config", "parameters.php"}))) {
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
