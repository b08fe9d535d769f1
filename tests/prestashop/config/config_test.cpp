#include "prestashop/config/config.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "prestashop/config/scoped_env.hpp"
#include "support/env.hpp"

namespace storefront::prestashop::config {
namespace {

using ::testing::ElementsAre;
using testing::ScopedEnv;
using testing::ScopedWorkDir;
using namespace std::string_literals;
using namespace std::chrono_literals;

// Keeps an unset variable (nullopt) apart from one set to "", which the .env rules treat
// differently. The value is copied because a later setenv may invalidate the pointer from getenv.
std::optional<std::string> Env(const char* key) {
  const char* v = std::getenv(key);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A well-formed cookie key (new_cookie_key), made for these tests.
const std::string kKey =
    "def000003e59d8c12cde978eca267e07f3d5a06b9b3d376b9180d174e7ee3696065a39f305631b3ff715c4e9a96e12"
    "e09b0fcd3bc1f4befa40fd40b20b37f4b623b2b4e1";

// The least environment with which Load succeeds.
void SetMinimal(ScopedEnv& env) {
  env.Set("PRESTASHOP_PROXY_TARGET", "http://shop.internal:8081");
  env.Set("PRESTASHOP_COOKIE_KEY", kKey);
  env.Set("PRESTASHOP_DB_DSN", "u:p@tcp(db:3306)/shop");
  env.Set("APP_DB_DSN", "u:p@tcp(db:3306)/app");
}

TEST(DotEnv, LineRules) {
  // Every name the file below may set is listed, because loadDotEnv changes the environment of the
  // whole test process.
  const std::vector<std::string> keys = {"SFT_A", "SFT_B", "SFT_C", "SFT_D", "SFT_E",
                                         "SFT_F", "SFT_G", "SFT_H", "SFT_I", "SFT_J",
                                         "SFT_K", "SFT_L", "SFT_M", "SFT_N", "SFT_O"};
  ScopedEnv env(keys);
  ScopedWorkDir dir;
  env.Set("SFT_F", "");  // set to empty: still blocks the file's line
  // A line is split at its first =, so SFT_N becomes x=y. Quotes of either kind are taken off both
  // ends without having to match: "abc' gives abc and "'mixed'" gives mixed, while the quote
  // inside a"b stays. A # after a value, backslash escapes and $HOME are plain text. The bytes
  // around SFT_I are Unicode spaces, which are trimmed like ordinary ones.
  dir.Write(".env",
            "export SFT_A='value one'\n"
            "SFT_B=\"'mixed'\"\n"
            "SFT_C\n"
            "   # SFT_D=commented\n"
            "SFT_E=first\n"
            "SFT_E=second\n"
            "SFT_F=from-file\n"
            "SFT_G=a #b\n"
            "SFT_H=crlf\r\n"
            "\xC2\xA0SFT_I = spaced\xE3\x80\x80\n"
            "=no-key\n"
            "SFT_J=\n"
            "SFT_K=\"abc'\n"
            "SFT_L=a\"b\n"
            "SFT_M=a\\nb $HOME\n"
            "\n"
            "SFT_N=x=y\n"
            "SFT_O=last-line-without-newline");
  ASSERT_TRUE(loadDotEnv(".env"));

  // SFT_E keeps "first" because a variable that is already set is not replaced, whether it was set
  // by the environment or by an earlier line.
  const std::map<std::string, std::optional<std::string>> want = {
      {"SFT_A", "value one"},
      {"SFT_B", "mixed"},
      {"SFT_C", std::nullopt},
      {"SFT_D", std::nullopt},
      {"SFT_E", "first"},
      {"SFT_F", ""},
      {"SFT_G", "a #b"},
      {"SFT_H", "crlf"},
      {"SFT_I", "spaced"},
      {"SFT_J", ""},
      {"SFT_K", "abc"},
      {"SFT_L", "a\"b"},
      {"SFT_M", "a\\nb $HOME"},
      {"SFT_N", "x=y"},
      {"SFT_O", "last-line-without-newline"},
  };
  // The comparison tells unset from empty: SFT_C has no = and stays unset, whereas SFT_J= sets an
  // empty value.
  for (const auto& [k, v] : want) EXPECT_EQ(Env(k.c_str()), v) << k;
}

// Without the file Load can work from the environment alone.
TEST(DotEnv, MissingFileIsNotAnError) {
  ScopedWorkDir dir;
  EXPECT_TRUE(loadDotEnv(".env"));
}

// A line together with its line feed may take up 65536 bytes. A last line without a line feed gets
// no extra byte: 65535 passes and 65536 fails.
TEST(DotEnv, LineLengthLimit) {
  ScopedEnv env({"SFT_LONG"});
  struct Case {
    std::string content;
    bool ok;
  };
  const std::string prefix = "SFT_LONG=";
  // total includes the nine bytes of "SFT_LONG=", so 65535 means a value of 65526 bytes. It must
  // not be less than nine, since the unsigned subtraction would wrap around.
  const auto line = [&](std::size_t total) {
    return prefix + std::string(total - prefix.size(), 'v');
  };
  const Case cases[] = {
      {line(65535) + "\n", true},   // line and line feed are exactly 64 KiB
      {line(65536) + "\n", false},  // one byte more
      {line(65535), true},          // last line without line feed
      {line(65536), false},        {"#" + std::string(70000, 'c') + "\n", false},  // even a comment
  };
  for (const auto& c : cases) {
    // Each pass gets its own directory and unsets the variable, since a value left by the case
    // before would keep the file's line from being applied.
    ScopedWorkDir dir;
    ::unsetenv("SFT_LONG");
    dir.Write(".env", c.content);
    const auto r = loadDotEnv(".env");
    // The size labels a failure, as the content itself runs to tens of thousands of bytes.
    EXPECT_EQ(r.has_value(), c.ok) << c.content.size();
    if (!r) {
      EXPECT_EQ(r.error().Message(), "scan .env: token too long");
    }
  }
}

// Each failure is a chain: the outer message names the step (set env, scan or open) and contains
// the text of its cause, which Cause() returns on its own.
TEST(DotEnv, Errors) {
  ScopedEnv env({"SFT_BEFORE"});
  {
    ScopedWorkDir dir;
    // The s suffix makes a std::string that keeps the NUL byte and all that follows; as a plain C
    // string the text would end there. The expected message needs it for the same reason.
    dir.Write(".env", "SFT_BEFORE=kept\nSFT_\0NUL=x\nSFT_AFTER=no\n"s);
    const auto r = loadDotEnv(".env");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "set env SFT_\0NUL: setenv: invalid argument"s);
    ASSERT_TRUE(r.error().Cause());
    EXPECT_EQ(r.error().Cause()->Message(), "setenv: invalid argument");
    EXPECT_EQ(Env("SFT_BEFORE"), "kept") << "variables set before a failure stay set";
    // Reading stops at the failing line, so later lines have no effect.
    EXPECT_EQ(Env("SFT_AFTER"), std::nullopt);
  }
  {
    ScopedWorkDir dir;
    // A directory can be opened but not read, so this reaches the scan step and not the open step.
    std::filesystem::create_directory(dir.Path() / ".env");
    const auto r = loadDotEnv(".env");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "scan .env: read .env: is a directory");
    ASSERT_TRUE(r.error().Cause());
    EXPECT_EQ(r.error().Cause()->Message(), "read .env: is a directory");
  }
  {
    ScopedWorkDir dir;  // a self-referencing link cannot be opened, even by root
    std::filesystem::create_symlink(".env", dir.Path() / ".env");
    const auto r = loadDotEnv(".env");
    ASSERT_FALSE(r);
    // The outer "open .env" comes from loadDotEnv and the inner one from the file error it wraps.
    EXPECT_EQ(r.error().Message(), "open .env: open .env: too many levels of symbolic links");
    ASSERT_TRUE(r.error().Cause());
    EXPECT_EQ(r.error().Cause()->Message(), "open .env: too many levels of symbolic links");
  }
}

TEST(Load, DefaultsFromMinimalEnvironment) {
  ScopedEnv env;
  ScopedWorkDir dir;
  SetMinimal(env);
  const auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->AppAddr, ":8080");
  EXPECT_EQ(cfg->AppEnv, "development");
  EXPECT_EQ(cfg->AppDBDSN, "u:p@tcp(db:3306)/app");
  EXPECT_EQ(cfg->AssetManifestPath, "web/dist/manifest.json");
  EXPECT_EQ(cfg->PrestaShopBaseURL, "");
  EXPECT_EQ(cfg->PrestaShopProxyTarget, "http://shop.internal:8081");
  EXPECT_EQ(cfg->PrestaShopVersion, "1.7.3");
  EXPECT_EQ(cfg->PrestaShopCookieKey, kKey);
  EXPECT_EQ(cfg->PrestaShopCookieIV, "");
  EXPECT_EQ(cfg->PrestaShopLegacyCookieKey, "");
  EXPECT_EQ(cfg->PrestaShopCookieName, "");
  EXPECT_EQ(cfg->PrestaShopDBDSN, "u:p@tcp(db:3306)/shop");
  EXPECT_EQ(cfg->PrestaShopDBDialect, "mariadb");
  EXPECT_EQ(cfg->PrestaShopTablePrefix, "ps_");
  EXPECT_EQ(cfg->PrestaShopProjectRoot, "");
  EXPECT_EQ(cfg->PrestaShopBootstrap, "");
  EXPECT_EQ(cfg->RouteOwnershipConfig, "/product/");
}

TEST(Load, EnvironmentAndDotEnvTogether) {
  ScopedEnv env;
  ScopedWorkDir dir;
  env.Set("APP_ADDR", "");  // set but empty: blocks the file and falls back to the default
  env.Set("PRESTASHOP_VERSION", "8.1.7");
  dir.Write(".env",
            "APP_ADDR=:9000\n"
            "PRESTASHOP_VERSION=1.6\n"
            "PRESTASHOP_PROXY_TARGET=http://shop:80\n"
            "PRESTASHOP_COOKIE_KEY='" +
                kKey +
                "'\n"
                "PRESTASHOP_COOKIE_IV=iv\n"
                "PRESTASHOP_LEGACY_COOKIE_KEY=legacy-key\n"
                "APP_DB_DSN=own@tcp(db:3306)/own\n"
                "DB_HOST=db\nDB_NAME=shop\nDB_USER=app\n"
                "DB_PREFIX=shop_\n"
                "ROUTE_OWNERSHIP_CONFIG={\"product_prefixes\":[\"/p/\"]}\n");
  const auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->AppAddr, ":8080");
  EXPECT_EQ(cfg->PrestaShopVersion, "8.1.7");
  EXPECT_EQ(cfg->PrestaShopCookieKey, kKey);
  EXPECT_EQ(cfg->PrestaShopLegacyCookieKey, "legacy-key");
  const std::string assembled = "app:@tcp(db:3306)/shop?charset=utf8mb4&parseTime=true&loc=UTC";
  EXPECT_EQ(cfg->PrestaShopDBDSN, assembled);
  EXPECT_EQ(cfg->AppDBDSN, "own@tcp(db:3306)/own");
  EXPECT_EQ(cfg->PrestaShopTablePrefix, "shop_");
  EXPECT_THAT(cfg->ParseRouteOwnership(), ElementsAre("/p/"));
}

// A complete PRESTASHOP_DB_DSN beats the separate parts. Among the parts, each PRESTASHOP_DB_
// variable beats its DB_ counterpart on its own, and an empty one counts as missing. So the second
// case takes host ph and port 3307 from the specific names, but user u from DB_USER because
// PRESTASHOP_DB_USER is empty.
TEST(Load, DSNPrecedence) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string shopDSN;
  };
  const std::string suffix = "?charset=utf8mb4&parseTime=true&loc=UTC";
  const Case cases[] = {
      {{{"PRESTASHOP_DB_DSN", "shop"}, {"DB_HOST", "h"}, {"DB_NAME", "n"}, {"DB_USER", "u"}},
       "shop"},
      {{{"PRESTASHOP_DB_HOST", "ph"},
        {"DB_HOST", "h"},
        {"DB_NAME", "n"},
        {"PRESTASHOP_DB_PORT", "3307"},
        {"DB_PORT", "1"},
        {"DB_USER", "u"},
        {"PRESTASHOP_DB_USER", ""},
        {"DB_PASS", "pw"}},
       "u:pw@tcp(ph:3307)/n" + suffix},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    ScopedWorkDir dir;
    // The minimal environment includes a complete shop DSN, which would hide the parts, so it is
    // removed before the case adds its own variables.
    SetMinimal(env);
    ::unsetenv("PRESTASHOP_DB_DSN");
    for (const auto& [k, v] : c.vars) env.Set(k, v);
    const auto cfg = Load();
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_EQ(cfg->PrestaShopDBDSN, c.shopDSN);
    EXPECT_EQ(cfg->AppDBDSN, "u:p@tcp(db:3306)/app") << "only APP_DB_DSN names the own database";
  }
}

const std::string kBadTarget =
    "PRESTASHOP_PROXY_TARGET must be an http:// or https:// URL with a host, such as "
    "http://127.0.0.1:8081";

// Load reports a single problem, so the order of its checks is visible to users. A missing or
// malformed proxy target comes before a missing shop DSN, an installation that is not there before
// a missing cookie key, and the cookie key before the shop DSN.
TEST(Load, ValidationOrder) {
  struct Case {
    std::vector<std::string> unset;
    std::map<std::string, std::string> extra;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {{"PRESTASHOP_PROXY_TARGET", "PRESTASHOP_COOKIE_KEY", "PRESTASHOP_DB_DSN"},
       {},
       "PRESTASHOP_PROXY_TARGET is required"},
      {{"PRESTASHOP_PROXY_TARGET"}, {}, "PRESTASHOP_PROXY_TARGET is required"},
      {{"PRESTASHOP_COOKIE_KEY", "PRESTASHOP_DB_DSN"},
       {},
       "prestashop cookie configuration is incomplete"},
      {{"PRESTASHOP_DB_DSN"}, {}, "PRESTASHOP_DB_DSN is required"},
      // host and user but no database name: nothing assembled
      {{"PRESTASHOP_DB_DSN"},
       {{"DB_HOST", "h"}, {"DB_USER", "u"}},
       "PRESTASHOP_DB_DSN is required"},
      // the shop's database is never the service's own
      {{"APP_DB_DSN"},
       {},
       "APP_DB_DSN is required: set it to a database of the service's own (the service "
       "creates its feature_flags table there and changes nothing in the shop's database)"},
      // a proxy target the proxy could never reach
      {{}, {{"PRESTASHOP_PROXY_TARGET", "localhost:8081"}}, kBadTarget},
      {{}, {{"PRESTASHOP_PROXY_TARGET", "127.0.0.1:8081"}}, kBadTarget},
      {{}, {{"PRESTASHOP_PROXY_TARGET", "ftp://shop.internal"}}, kBadTarget},
      {{}, {{"PRESTASHOP_PROXY_TARGET", "http://"}}, kBadTarget},
      {{}, {{"PRESTASHOP_PROXY_TARGET", "http:///path"}}, kBadTarget},
      {{}, {{"PRESTASHOP_PROXY_TARGET", "/relative"}}, kBadTarget},
      {{"PRESTASHOP_DB_DSN"}, {{"PRESTASHOP_PROXY_TARGET", "shop:80"}}, kBadTarget},
      {{}, {{"PRESTASHOP_PROXY_TARGET", "HTTPS://[::1]:8443/base"}}, ""},
      // an installation that is not there
      {{"PRESTASHOP_COOKIE_KEY"},
       {{"PRESTASHOP_PROJECT_ROOT", "no-shop-here"}},
       "PRESTASHOP_PROJECT_ROOT no-shop-here: no such file or directory"},
      {{"PRESTASHOP_COOKIE_KEY"},
       {{"PRESTASHOP_BOOTSTRAP_PATH", "none/config/config.inc.php"}},
       "PRESTASHOP_BOOTSTRAP_PATH none/config/config.inc.php: shop directory none: no such file "
       "or directory"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    ScopedWorkDir dir;
    SetMinimal(env);
    // Removal comes after SetMinimal and before the extras, so a case states only how it differs
    // from an environment that works.
    for (const auto& k : c.unset) ::unsetenv(k.c_str());
    for (const auto& [k, v] : c.extra) env.Set(k, v);
    const auto cfg = Load();
    if (c.error.empty()) {
      EXPECT_TRUE(cfg) << cfg.error().Message();
    } else {
      ASSERT_FALSE(cfg) << c.error;
      EXPECT_EQ(cfg.error().Message(), c.error);
    }
  }
}

TEST(Load, TypedSettingsAndTheirDefaults) {
  ScopedEnv env;
  ScopedWorkDir dir;
  SetMinimal(env);
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->MetricsAddr, "127.0.0.1:9464");
  EXPECT_THAT(cfg->TrustedProxies, ElementsAre("127.0.0.0/8", "::1/128"));
  EXPECT_EQ(cfg->ProxyRequestBuffer, 1u << 20);
  EXPECT_EQ(cfg->ProxyResponseBuffer, 64u << 10);
  EXPECT_EQ(cfg->ProxyIdleConns, 32u);
  EXPECT_EQ(cfg->ProxyIdleTimeout, 60s);
  EXPECT_EQ(cfg->ProxyBufferMemory, 1u << 20);
  EXPECT_EQ(cfg->ProxyBufferTotal, 64u << 20);
  EXPECT_EQ(cfg->ProxyTempMax, std::size_t{1} << 30);
  EXPECT_EQ(cfg->ProxyHeaderTimeout, 60s);
  EXPECT_EQ(cfg->ProxyReadTimeout, 60s);
  EXPECT_EQ(cfg->HTTPIdleTimeout, 75s);
  EXPECT_EQ(cfg->HTTPBodyReadTimeout, 60s);
  EXPECT_EQ(cfg->HTTPSendTimeout, 60s);
  EXPECT_EQ(cfg->DBStatementTimeout, 3s);
  EXPECT_EQ(cfg->DBMaxStatementsPerConn, 64u);
  EXPECT_EQ(cfg->DBIdleTimeout, 60s);
  EXPECT_EQ(cfg->LogLevel, log::Level::Info);
  EXPECT_EQ(cfg->CatalogMaxAge, 1s);
  EXPECT_EQ(cfg->CatalogCacheBytes, std::size_t{128} << 20);
  EXPECT_EQ(cfg->CatalogStaleIfError, 5min);
  EXPECT_EQ(cfg->PageCacheBytes, std::size_t{64} << 20);
  EXPECT_EQ(cfg->SnapshotMaxAge, 10s);

  // Each form a setting may take.
  env.Set("METRICS_ADDR", "");  // set to empty: off, not the default
  env.Set("TRUSTED_PROXIES", " 10.0.0.0/8 ,192.0.2.0/24");
  env.Set("PROXY_RESPONSE_BUFFER", "2MiB");
  env.Set("PROXY_IDLE_TIMEOUT", "90");  // seconds
  env.Set("PROXY_READ_TIMEOUT", "0");   // no limit
  env.Set("PROXY_TEMP_MAX", "2g");
  env.Set("PRESTASHOP_DB_STATEMENT_TIMEOUT", "500ms");
  env.Set("LOG_LEVEL", "warn");
  env.Set("CATALOG_MAX_AGE", "0");
  env.Set("SNAPSHOT_MAX_AGE", "2m");
  env.Set("APP_ADDR", "[::1]:9000");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->MetricsAddr, "");
  EXPECT_THAT(cfg->TrustedProxies, ElementsAre("10.0.0.0/8", "192.0.2.0/24"));
  EXPECT_EQ(cfg->ProxyResponseBuffer, 2u << 20);
  EXPECT_EQ(cfg->ProxyIdleTimeout, 90s);
  EXPECT_EQ(cfg->ProxyReadTimeout, 0ms);
  EXPECT_EQ(cfg->ProxyTempMax, std::size_t{2} << 30);
  EXPECT_EQ(cfg->DBStatementTimeout, 500ms);
  EXPECT_EQ(cfg->LogLevel, log::Level::Warn);
  EXPECT_EQ(cfg->CatalogMaxAge, 0ms);
  EXPECT_EQ(cfg->SnapshotMaxAge, 2min);
  EXPECT_EQ(cfg->AppAddr, "[::1]:9000");
}

// Every unusable value stops Load with the variable's name and the value as written.
TEST(Load, UnusableSettingsNameTheirVariable) {
  const std::pair<std::string, std::string> cases[][2] = {
      {{"APP_ADDR", "8080"}, {"APP_ADDR: invalid address \"8080\"", ""}},
      {{"APP_ADDR", ":http"}, {"APP_ADDR: invalid address \":http\"", ""}},
      {{"METRICS_ADDR", "localhost:99999"},
       {"METRICS_ADDR: invalid address \"localhost:99999\"", ""}},
      {{"TRUSTED_PROXIES", "10.0.0.0/8,,::1"},
       {"TRUSTED_PROXIES: invalid list \"10.0.0.0/8,,::1\": empty item", ""}},
      {{"PROXY_REQUEST_BUFFER", "lots"}, {"PROXY_REQUEST_BUFFER: invalid size \"lots\"", ""}},
      {{"PROXY_RESPONSE_BUFFER", "-1"}, {"PROXY_RESPONSE_BUFFER: invalid size \"-1\"", ""}},
      {{"PROXY_BUFFER_TOTAL", "64 m"}, {"PROXY_BUFFER_TOTAL: invalid size \"64 m\"", ""}},
      {{"PROXY_IDLE_CONNS", "many"}, {"PROXY_IDLE_CONNS: invalid count \"many\"", ""}},
      {{"PROXY_IDLE_CONNS", "2000000"}, {"PROXY_IDLE_CONNS: invalid count \"2000000\"", ""}},
      {{"PROXY_IDLE_TIMEOUT", "1h"}, {"PROXY_IDLE_TIMEOUT: invalid duration \"1h\"", ""}},
      {{"PROXY_READ_TIMEOUT", "-1s"}, {"PROXY_READ_TIMEOUT: invalid duration \"-1s\"", ""}},
      {{"HTTP_SEND_TIMEOUT", "0"},
       {"HTTP_SEND_TIMEOUT: invalid duration \"0\": must be above zero", ""}},
      {{"PRESTASHOP_DB_MAX_STATEMENTS", "0"},
       {"PRESTASHOP_DB_MAX_STATEMENTS: invalid count \"0\": must be above zero", ""}},
      {{"PRESTASHOP_DB_IDLE_TIMEOUT", "soon"},
       {"PRESTASHOP_DB_IDLE_TIMEOUT: invalid duration \"soon\"", ""}},
      {{"LOG_LEVEL", "verbose"},
       {"LOG_LEVEL: invalid level \"verbose\" (debug, info, warn or error)", ""}},
      {{"CATALOG_CACHE_BYTES", "0"},
       {"CATALOG_CACHE_BYTES: invalid size \"0\": must be above zero", ""}},
      {{"PAGE_CACHE_BYTES", "plenty"}, {"PAGE_CACHE_BYTES: invalid size \"plenty\"", ""}},
      {{"SNAPSHOT_MAX_AGE", "0"},
       {"SNAPSHOT_MAX_AGE: invalid duration \"0\": must be above zero", ""}},
  };
  for (const auto& c : cases) {
    const auto& [name, value] = c[0];
    SCOPED_TRACE(name + "=" + value);
    ScopedEnv env;
    ScopedWorkDir dir;
    SetMinimal(env);
    env.Set(name, value);
    const auto cfg = Load();
    ASSERT_FALSE(cfg);
    EXPECT_THAT(cfg.error().Message(), ::testing::StartsWith(c[1].first));
  }
}

// The README's table of variables and the settings table agree: every variable in both,
// and the table's default is the README's.
TEST(Settings, TheReadmeListsEveryOne) {
  std::ifstream in(storefront::testing::SourceDir() + "/README.md");
  ASSERT_TRUE(in);
  std::map<std::string, std::string> readme;  // name -> default column
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("| Variable | Default |")) inTable = true;
    if (!inTable) continue;
    if (!line.starts_with("| `")) {
      if (!readme.empty() && !line.starts_with("|")) break;
      continue;
    }
    const std::size_t second = line.find('|', 1);
    const std::size_t third = line.find('|', second + 1);
    ASSERT_NE(third, std::string::npos) << line;
    const std::string names = line.substr(1, second - 1);
    const std::string fallback(TrimSpace(line.substr(second + 1, third - second - 1)));
    for (std::size_t at = names.find('`'); at != std::string::npos;) {
      const std::size_t end = names.find('`', at + 1);
      readme[names.substr(at + 1, end - at - 1)] = fallback;
      at = names.find('`', end + 1);
    }
  }
  ASSERT_FALSE(readme.empty());
  std::set<std::string> table;
  for (const Setting& s : Settings()) {
    table.emplace(s.Name);
    const auto it = readme.find(std::string(s.Name));
    if (it == readme.end()) {
      ADD_FAILURE() << s.Name << " is not in the README's table of variables";
      continue;
    }
    if (!s.Fallback.empty()) {
      EXPECT_EQ(it->second, "`" + std::string(s.Fallback) + "`") << s.Name;
    }
  }
  for (const auto& [name, fallback] : readme) {
    EXPECT_TRUE(table.contains(name)) << name << " is in the README but no setting";
  }
}

// All required variables are present, so the error can only come from the .env file, and Load
// passes it on without text of its own in front.
TEST(Load, DotEnvFailureIsReturnedUnchanged) {
  ScopedEnv env;
  ScopedWorkDir dir;
  SetMinimal(env);
  std::filesystem::create_directory(dir.Path() / ".env");
  const auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), "scan .env: read .env: is a directory");
}

TEST(RefuseSharedDatabase, SameDatabaseOnTheSameServer) {
  struct Case {
    std::string app, shop;
    bool refused;
  };
  const Case cases[] = {
      {"a:x@tcp(db:3306)/shop", "b:y@tcp(db:3306)/shop?charset=utf8mb4", true},
      {"a@tcp(localhost)/shop", "a@tcp(127.0.0.1:3306)/shop", true},  // loopback, default port
      {"a@tcp([::1]:3306)/shop", "a@tcp(127.0.0.1:3306)/shop", true},
      {"a@tcp(DB:3306)/shop", "a@tcp(db:3306)/shop", true},
      {"a@unix(/run/mysqld.sock)/shop", "a@unix(/run/mysqld.sock)/shop", true},
      {"a@tcp(db:3306)/own", "a@tcp(db:3306)/shop", false},
      {"a@tcp(db:3306)/Shop", "a@tcp(db:3306)/shop", false},  // names are case-sensitive here
      {"a@tcp(db:3307)/shop", "a@tcp(db:3306)/shop", false},
      {"a@tcp(db2:3306)/shop", "a@tcp(db:3306)/shop", false},
      {"a@unix(/run/mysqld.sock)/shop", "a@tcp(db:3306)/shop", false},
      {"not a dsn", "a@tcp(db:3306)/shop", false},  // opening it says what is wrong
  };
  for (const auto& c : cases) {
    const auto r = RefuseSharedDatabase(c.app, c.shop);
    EXPECT_EQ(!r, c.refused) << c.app << " | " << c.shop;
    if (!r) {
      EXPECT_EQ(r.error().Message(),
                "APP_DB_DSN names the shop's database (PRESTASHOP_DB_DSN): set APP_DB_DSN to a "
                "database of the service's own");
    }
  }
}

// Host, database and user are required, and "" is returned when one of them is empty; Load then
// reports that PRESTASHOP_DB_DSN is required. An empty port becomes 3306 and an empty password is
// allowed.
TEST(MysqlDSN, Format) {
  struct Case {
    std::string host, port, db, user, pass, want;
  };
  const std::string s = "?charset=utf8mb4&parseTime=true&loc=UTC";
  const Case cases[] = {
      {"db", "3307", "shop", "app", "pw", "app:pw@tcp(db:3307)/shop" + s},
      {"db", "", "shop", "app", "", "app:@tcp(db:3306)/shop" + s},
      {"db", "", "shop", "app", "p@ss:/?", "app:p@ss:/?@tcp(db:3306)/shop" + s},  // not escaped
      {"", "1", "shop", "app", "pw", ""},
      {"db", "1", "", "app", "pw", ""},
      {"db", "1", "shop", "", "pw", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysqlDSN(c.host, c.port, c.db, c.user, c.pass), c.want) << c.host << c.db << c.user;
  }
}

// envOr treats an unset variable and an empty one alike, which is why an empty setting falls back
// to the default in Load.
TEST(Helpers, EnvOrAndFirstNonEmpty) {
  ScopedEnv env({"SFT_X"});
  EXPECT_EQ(envOr("SFT_X", "fb"), "fb");
  env.Set("SFT_X", "");
  EXPECT_EQ(envOr("SFT_X", "fb"), "fb");
  env.Set("SFT_X", " v ");
  EXPECT_EQ(envOr("SFT_X", "fb"), " v ") << "environment values are not trimmed";
  // With nothing to choose from, the result is "", the same as for a list of empty texts.
  EXPECT_EQ(firstNonEmpty({"", "", "b", "c"}), "b");
  EXPECT_EQ(firstNonEmpty({"", ""}), "");
  EXPECT_EQ(firstNonEmpty({}), "");
}

// Scheme, user, port, path and query are cut away and the letters keep their case, because the
// result goes into the hashed cookie name. An empty result means that the cookie has no domain.
TEST(CookieDomain, TheShopsRule) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"shop.example.com", "shop.example.com"},
      {"Shop.Example.COM:8443", "Shop.Example.COM"},  // the port goes, the letters stay
      {"www.example.com", "www.example.com"},
      {" shop.example.com\t", "shop.example.com"},
      {"https://user:pw@www.Example.com:8443/path?q=1#f", "www.Example.com"},
      {"http://shop.example.com?x=y.z", "shop.example.com"},
      // no domain for an IP address or a host without a dot
      {"localhost", ""},
      {"localhost:8080", ""},
      {"http://localhost:8081", ""},
      {"127.0.0.1", ""},
      {"192.168.10.254:8080", ""},
      {"http://10.0.0.1/", ""},
      {"1.2.3x4", ""},         // the shop's pattern takes any character between the parts
      {"0.1.2.3", "0.1.2.3"},  // nor does it take a first part of 0
      {"256.1.2.3", "256.1.2.3"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"[::1]:8080", ""},
      {"http://[::ffff:10.0.0.1]:80/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shopCookieDomain(c.in), c.want) << c.in;
}

// The hashed text is the version, "ps-s", the shop's number and the cookie domain, joined without
// separators. Each of them changes the name, so a wrong version or host makes the service look for
// a cookie that the shop never set.
TEST(CookieName, AsTheShopNamesIt) {
  // Each digest is md5sum of the text beside it: printf '8.1.7ps-s1shop.example.com' | md5sum
  struct Case {
    Config cfg;
    std::string host;
    std::int64_t shop;
    std::string want;
  };
  const Config v817{.PrestaShopVersion = "8.1.7"};
  const Case cases[] = {
      // 8.1.7ps-s1shop.example.com
      {v817, "shop.example.com", 1, "PrestaShop-f417f1a2efba8aecaa0b4258de4fbdb9"},
      {v817, "shop.example.com:8080", 1, "PrestaShop-f417f1a2efba8aecaa0b4258de4fbdb9"},
      // 8.1.7ps-s2shop.example.com
      {v817, "shop.example.com", 2, "PrestaShop-cf9367b43ab5e6cbf6f42d81115b22bb"},
      // 1.7.8.11ps-s1www.Shop.Example.com
      {{.PrestaShopVersion = "1.7.8.11"},
       "www.Shop.Example.com",
       1,
       "PrestaShop-22bd77599edb5061e232d09f61535677"},
      // 8.1.7ps-s1: no domain for these hosts, even with a base URL that has one
      {v817, "localhost:8080", 1, "PrestaShop-cefe2341fe3f02186607e1f7fec3cfb5"},
      {{.PrestaShopBaseURL = "https://base.example.org", .PrestaShopVersion = "8.1.7"},
       "127.0.0.1:8080",
       1,
       "PrestaShop-cefe2341fe3f02186607e1f7fec3cfb5"},
      // without a host: the base URL's (8.1.7ps-s1base.example.org), then the target's
      {{.PrestaShopBaseURL = "https://base.example.org/shop/",
        .PrestaShopProxyTarget = "http://shop.example.com:8081",
        .PrestaShopVersion = "8.1.7"},
       "",
       1,
       "PrestaShop-c3bc711a031ffbb5312d516901eab144"},
      {{.PrestaShopProxyTarget = "http://shop.example.com:8081", .PrestaShopVersion = "8.1.7"},
       "",
       1,
       "PrestaShop-f417f1a2efba8aecaa0b4258de4fbdb9"},
      {{.PrestaShopProxyTarget = "http://127.0.0.1:8081", .PrestaShopVersion = "8.1.7"},
       "",
       1,
       "PrestaShop-cefe2341fe3f02186607e1f7fec3cfb5"},
      // a fixed name wins for every host and shop
      {{.PrestaShopVersion = "8.1.7", .PrestaShopCookieName = "PrestaShop-fixed"},
       "shop.example.com",
       3,
       "PrestaShop-fixed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cfg.DeriveCookieName(c.host, c.shop), c.want) << c.host << " " << c.shop;
  }
  // The one-argument form is the default shop's name.
  // 1.7.3ps-s1example.com
  EXPECT_EQ(Config{.PrestaShopVersion = "1.7.3"}.DeriveCookieName("example.com"),
            "PrestaShop-1e5aa4f42a55532134a4e84017cdf643");
}

// Text that does not yield a non-empty list of prefixes is taken whole, blanks included, as one
// prefix. Parsing therefore has no error result, and a JSON typo shows up as an odd prefix.
TEST(RouteOwnership, Parsing) {
  struct Case {
    std::string raw;
    std::vector<std::string> want;
  };
  // Keys match in any letter case and unknown keys are ignored. A null element becomes an empty
  // prefix, whereas a number in the list, a missing bracket or trailing text rejects the JSON and
  // returns the raw text.
  const Case cases[] = {
      {"/product/", {"/product/"}},
      {"  /p/ ", {"  /p/ "}},
      {R"({"product_prefixes":["/p/"," /shop/ "]})", {"/p/", " /shop/ "}},
      {R"(  {"Product_Prefixes":["/a/"],"other":{"x":[1,2]}} )", {"/a/"}},
      {R"({"product_prefixes":[]})", {R"({"product_prefixes":[]})"}},
      {R"({"other":["/a/"]})", {R"({"other":["/a/"]})"}},
      {R"({"product_prefixes":["/a/")", {R"({"product_prefixes":["/a/")"}},
      {R"({"product_prefixes":"/a/"})", {R"({"product_prefixes":"/a/"})"}},
      {R"({"product_prefixes":["/a/",1]})", {R"({"product_prefixes":["/a/",1]})"}},
      {R"({"product_prefixes":["/a/",null]})", {"/a/", ""}},
      {R"({"product_prefixes":null})", {R"({"product_prefixes":null})"}},
      // a later key, in any case, replaces an earlier one; null empties the list
      {R"({"product_prefixes":["/a/"],"PRODUCT_PREFIXES":["/b/"]})", {"/b/"}},
      {R"({"product_prefixes":["/a/"],"Product_Prefixes":null})",
       {R"({"product_prefixes":["/a/"],"Product_Prefixes":null})"}},
      {R"({"product_prefixes":["/a/"]} trailing)", {R"({"product_prefixes":["/a/"]} trailing)"}},
      {"{not json", {"{not json"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Config{.RouteOwnershipConfig = c.raw}.ParseRouteOwnership(), c.want) << c.raw;
  }
}

// CookieConfig has no request host to go by, so the name is derived from the base URL's host for
// shop 1. The other fields are carried over as they are, and the /shop paths need not exist.
TEST(CookieConfig, FieldsFromConfig) {
  const Config cfg{.PrestaShopBaseURL = "https://www.example.com",
                   .PrestaShopVersion = "1.7.3",
                   .PrestaShopCookieKey = "key",
                   .PrestaShopCookieIV = "iv",
                   .PrestaShopProjectRoot = "/shop",
                   .PrestaShopBootstrap = "/shop/config/config.inc.php"};
  const cookie::Config cc = cfg.CookieConfig();
  EXPECT_EQ(cc.Version, "1.7.3");
  EXPECT_EQ(cc.CookieName,
            "PrestaShop-3b0982739991a53cf3536b047ce0b697");  // 1.7.3ps-s1www.example.com
  EXPECT_EQ(cc.CookieKey, "key");
  EXPECT_EQ(cc.CookieIV, "iv");
  EXPECT_EQ(cc.ProjectRoot, "/shop");
  EXPECT_EQ(cc.BootstrapPath, "/shop/config/config.inc.php");
}

}  // namespace
}  // namespace storefront::prestashop::config
