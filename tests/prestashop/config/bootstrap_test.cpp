#include "prestashop/config/bootstrap.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "prestashop/config/scoped_env.hpp"

namespace storefront::prestashop::config {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkDir;

const std::string kDSNSuffix = "?charset=utf8mb4&parseTime=true&loc=UTC";

// A 1.7-style parameters file as the shop's installer writes it (var_export, "%" doubled).
const char* const kParameters17 = R"(<?php return array (
  'parameters' =>
  array (
    'database_host' => '127.0.0.1',
    'database_port' => '',
    'database_name' => 'shop',
    'database_user' => 'shopuser',
    'database_password' => 'p%%ss\'w\\rd',
    'database_prefix' => 'sf17_',
    'database_engine' => 'InnoDB',
    'mailer_transport' => 'smtp',
    'secret' => 'kernel-secret',
    'ps_caching' => 'CacheMemcache',
    'ps_cache_enable' => false,
    'locale' => 'en-US',
    'use_debug_toolbar' => true,
    'cookie_key' => 'legacy-cookie-key',
    'cookie_iv' => 'iv17',
    'new_cookie_key' => 'def00000abc%%def',
    'api_public_key' => '-----BEGIN PUBLIC KEY-----
MIIB
-----END PUBLIC KEY-----
',
  ),
);
)";

TEST(ParseDefine, Forms) {
  struct Case {
    std::string input, key, want;
  };
  const Case cases[] = {
      {"<?php\ndefine('_COOKIE_KEY_', 'abc123');\n", "_COOKIE_KEY_", "abc123"},
      {"define('_COOKIE_KEY_',\n\t  'multi');", "_COOKIE_KEY_", "multi"},
      {"define('_COOKIE_KEY_','tight');", "_COOKIE_KEY_", "tight"},
      {"define('_COOKIE_KEY_', 'first');\ndefine('_COOKIE_KEY_', 'second');", "_COOKIE_KEY_",
       "first"},
      {"define('_COOKIE_KEY_', '');\ndefine('_COOKIE_KEY_', 'later');", "_COOKIE_KEY_", ""},
      {"define(\"_COOKIE_KEY_\", \"dq\");", "_COOKIE_KEY_", ""},
      {"define('_COOKIE_KEY_', \"dq\");", "_COOKIE_KEY_", ""},
      {"define ('_COOKIE_KEY_', 'blank');", "_COOKIE_KEY_", ""},
      {"define( '_COOKIE_KEY_', 'blank');", "_COOKIE_KEY_", ""},
      {"// define('_COOKIE_KEY_', 'in-comment');", "_COOKIE_KEY_", "in-comment"},
      {"define('_COOKIE_KEY_', 'a' . 'b');", "_COOKIE_KEY_", "a"},
      {"define('_COOKIE_KEY_', 'raw\xff\nbytes');", "_COOKIE_KEY_", "raw\xff\nbytes"},
      {"define('_COOKIE_IV_', 'iv');", "_COOKIE_KEY_", ""},
      {"define('_NEW_COOKIE_KEY_', 'new');", "_COOKIE_KEY_", ""},
      // the key is literal text, not a pattern
      {"define('AxB', 'no');define('A.B', 'yes');", "A.B", "yes"},
      {"define('A(B', 'paren');", "A(B", "paren"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDefine(c.input, c.key), c.want) << c.input;
}

TEST(ParsePHPParameters, PairsOfQuotedTexts) {
  const auto p = parsePHPParameters(kParameters17);
  EXPECT_EQ(p.at("database_host"), "127.0.0.1");
  EXPECT_EQ(p.at("database_port"), "");
  EXPECT_EQ(p.at("database_password"), "p%%ss'w\\rd") << "PHP escapes undone, %% kept";
  EXPECT_EQ(p.at("new_cookie_key"), "def00000abc%%def");
  EXPECT_EQ(p.at("api_public_key"), "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n");
  EXPECT_FALSE(p.contains("ps_cache_enable")) << "booleans are not texts";
  EXPECT_FALSE(p.contains("parameters")) << "nested arrays are not texts";

  const auto q = parsePHPParameters(
      "'a' => 1, 'b' => \"dq\", \"c\" => 'x', 'd' => null, 'e'=>'1', 'n' => array('e' => '2'),"
      " '' => 'empty-key', 'f' => 'back\\slash\\n', 'g' => 'end\\\\'");
  EXPECT_EQ(q, (std::map<std::string, std::string, std::less<>>{
                   {"e", "2"}, {"f", "back\\slash\\n"}, {"g", "end\\"}}));
}

struct BootstrapCase {
  std::string name;
  std::string settings;    // config/settings.inc.php, or "" for none
  std::string parameters;  // app/config/parameters.php, or "" for none
  Config before;           // root is filled in by the test
  std::string key, iv, prefix, dsn;
};

TEST(Bootstrap, SourcesInOrder) {
  const std::string settings16 =
      "<?php\ndefine('_DB_SERVER_', 'db16');\ndefine('_DB_PREFIX_', 'sf16_');\n"
      "define('_COOKIE_KEY_', 'key16');\ndefine('_COOKIE_IV_', 'iv16');\n";
  const std::string dsn17 = "shopuser:p%ss'w\\rd@tcp(127.0.0.1:3306)/shop" + kDSNSuffix;
  const BootstrapCase cases[] = {
      {"1.7 parameters only",
       "<?php //@deprecated 1.7\n",
       kParameters17,
       {.PrestaShopTablePrefix = "ps_"},
       "def00000abc%def",
       "iv17",
       "sf17_",
       dsn17},
      {"1.6 settings only",
       settings16,
       "",
       {.PrestaShopTablePrefix = "ps_"},
       "key16",
       "iv16",
       "sf16_",
       ""},
      {"settings key wins over secret",
       settings16,
       "'secret' => 'kernel', 'database_host' => 'h', 'database_name' => 'n', "
       "'database_user' => 'u', 'database_port' => 3307",
       {.PrestaShopTablePrefix = "ps_"},
       "key16",
       "iv16",
       "sf16_",
       "u:@tcp(h:3306)/n" + kDSNSuffix},
      {"new key before both old ones",
       settings16 + "define('_NEW_COOKIE_KEY_', 'new16');",
       kParameters17,
       {.PrestaShopTablePrefix = "ps_"},
       "new16",
       "iv16",
       "sf16_",
       dsn17},
      {"parameters' new key before the settings' old key",
       settings16,
       kParameters17,
       {.PrestaShopTablePrefix = "ps_"},
       "def00000abc%def",
       "iv16",
       "sf16_",
       dsn17},
      {"empty definition falls through to secret",
       "define('_COOKIE_KEY_', '');",
       "'secret' => 'kernel'",
       {.PrestaShopTablePrefix = "ps_"},
       "kernel",
       "",
       "ps_",
       ""},
      {"set values are kept",
       settings16,
       kParameters17,
       {.PrestaShopCookieKey = "env-key",
        .PrestaShopCookieIV = "env-iv",
        .PrestaShopDBDSN = "env-dsn",
        .PrestaShopTablePrefix = "env_"},
       "env-key",
       "env-iv",
       "env_",
       "env-dsn"},
      {"environment DSN still lets secret fill the key",
       "",
       "'database_host' => 'h', 'database_name' => 'n', 'database_user' => 'u', 'secret' => 's'",
       {.PrestaShopDBDSN = "env-dsn", .PrestaShopTablePrefix = "ps_"},
       "s",
       "",
       "ps_",
       "env-dsn"},
      {"no database_user, no DSN",
       "",
       "'database_host' => 'h', 'database_name' => 'n'",
       {.PrestaShopTablePrefix = "ps_"},
       "",
       "",
       "ps_",
       ""},
      {"empty prefix definition keeps ps_",
       "define('_DB_PREFIX_', '');",
       "",
       {.PrestaShopTablePrefix = "ps_"},
       "",
       "",
       "ps_",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    if (!c.settings.empty()) dir.Write("shop/config/settings.inc.php", c.settings);
    if (!c.parameters.empty()) dir.Write("shop/app/config/parameters.php", c.parameters);
    Config cfg = c.before;
    cfg.PrestaShopProjectRoot = (dir.Path() / "shop").string();
    bootstrap(cfg);
    EXPECT_EQ(cfg.PrestaShopCookieKey, c.key);
    EXPECT_EQ(cfg.PrestaShopCookieIV, c.iv);
    EXPECT_EQ(cfg.PrestaShopTablePrefix, c.prefix);
    EXPECT_EQ(cfg.PrestaShopDBDSN, c.dsn);
    EXPECT_EQ(cfg.PrestaShopBootstrap, (dir.Path() / "shop/config/config.inc.php").string());
  }
}

TEST(Bootstrap, RootAndBootstrapPaths) {
  struct Case {
    std::string root, bootstrapPath, wantRoot, wantBootstrap;
  };
  const Case cases[] = {
      {"", "/srv/shop/config/config.inc.php", "/srv/shop", "/srv/shop/config/config.inc.php"},
      {"", "config.inc.php", ".", "config.inc.php"},
      {"", "config/config.inc.php", ".", "config/config.inc.php"},
      {"", "/config.inc.php", "/", "/config.inc.php"},
      {"", "shop//config/./config.inc.php", "shop", "shop//config/./config.inc.php"},
      {"", "../shop/config/config.inc.php", "../shop", "../shop/config/config.inc.php"},
      {"", "a/../../config/x.php", "..", "a/../../config/x.php"},
      {"/srv/shop/", "", "/srv/shop/", "/srv/shop/config/config.inc.php"},
      {"./shop/../shop2", "", "./shop/../shop2", "shop2/config/config.inc.php"},
      {".", "", ".", "config/config.inc.php"},
      {"/srv/a", "/srv/b/config/config.inc.php", "/srv/a", "/srv/b/config/config.inc.php"},
  };
  ScopedWorkDir dir;  // relative roots resolve here and hold no shop files
  for (const auto& c : cases) {
    Config cfg{.PrestaShopTablePrefix = "ps_",
               .PrestaShopProjectRoot = c.root,
               .PrestaShopBootstrap = c.bootstrapPath};
    bootstrap(cfg);
    EXPECT_EQ(cfg.PrestaShopProjectRoot, c.wantRoot) << c.root << " | " << c.bootstrapPath;
    EXPECT_EQ(cfg.PrestaShopBootstrap, c.wantBootstrap) << c.root << " | " << c.bootstrapPath;
  }
}

TEST(Bootstrap, NothingKnownChangesNothing) {
  Config cfg{.PrestaShopTablePrefix = "ps_"};
  bootstrap(cfg);
  EXPECT_EQ(cfg.PrestaShopProjectRoot, "");
  EXPECT_EQ(cfg.PrestaShopBootstrap, "");
  EXPECT_EQ(cfg.PrestaShopTablePrefix, "ps_");
}

TEST(Bootstrap, RootWithoutFilesOnlyRecordsBootstrapPath) {
  ScopedWorkDir dir;
  std::filesystem::create_directories(dir.Path() / "shop/config/settings.inc.php");  // a directory
  const Config before{.AppAddr = ":8080",
                      .PrestaShopTablePrefix = "ps_",
                      .PrestaShopProjectRoot = (dir.Path() / "shop").string()};
  Config cfg = before;
  bootstrap(cfg);
  Config want = before;
  want.PrestaShopBootstrap = (dir.Path() / "shop/config/config.inc.php").string();
  EXPECT_EQ(cfg.PrestaShopBootstrap, want.PrestaShopBootstrap);
  EXPECT_EQ(cfg.PrestaShopCookieKey, "");
  EXPECT_EQ(cfg.PrestaShopCookieIV, "");
  EXPECT_EQ(cfg.PrestaShopDBDSN, "");
  EXPECT_EQ(cfg.PrestaShopTablePrefix, "ps_");
  EXPECT_FALSE(std::filesystem::exists(cfg.PrestaShopBootstrap));
}

TEST(Bootstrap, PHPIsNeverRun) {
  ScopedWorkDir dir;
  const auto marker = dir.Path() / "ran";
  const std::string code = "<?php file_put_contents('" + marker.string() +
                           "', 'x'); system('touch " + marker.string() + "');\n";
  dir.Write("shop/config/settings.inc.php",
            code + "define('_COOKIE_KEY_', getenv('HOME') . 'k');\ndefine('_DB_PREFIX_', `id`);");
  dir.Write("shop/app/config/parameters.php",
            code +
                "return ['parameters' => ['database_host' => gethostname(), 'secret' => "
                "'$(touch " +
                marker.string() +
                ")', 'database_name' => 'n', "
                "'database_user' => 'u']];");
  Config cfg{.PrestaShopTablePrefix = "ps_",
             .PrestaShopProjectRoot = (dir.Path() / "shop").string()};
  bootstrap(cfg);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(cfg.PrestaShopCookieKey, "$(touch " + marker.string() + ")") << "taken as text";
  EXPECT_EQ(cfg.PrestaShopTablePrefix, "ps_");
  EXPECT_EQ(cfg.PrestaShopDBDSN, "") << "a host given by code is no host";
}

TEST(Bootstrap, ThroughLoad) {
  ScopedEnv env;
  ScopedWorkDir dir;
  dir.Write("shop/app/config/parameters.php", kParameters17);
  env.Set("PRESTASHOP_PROXY_TARGET", "http://shop:80");
  env.Set("PRESTASHOP_TABLE_PREFIX", "ps_");  // explicitly the default: still replaced
  dir.Write(".env", "PRESTASHOP_BOOTSTRAP_PATH=shop/config/config.inc.php\n");
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->PrestaShopProjectRoot, "shop");
  EXPECT_EQ(cfg->PrestaShopBootstrap, "shop/config/config.inc.php");
  EXPECT_EQ(cfg->PrestaShopCookieKey, "def00000abc%def");
  EXPECT_EQ(cfg->PrestaShopCookieIV, "iv17");
  EXPECT_EQ(cfg->PrestaShopTablePrefix, "sf17_");
  EXPECT_EQ(cfg->PrestaShopDBDSN, "shopuser:p%ss'w\\rd@tcp(127.0.0.1:3306)/shop" + kDSNSuffix);
  EXPECT_EQ(cfg->AppDBDSN, "") << "the service's own DSN never comes from the shop's files";

  // A prefix other than ps_ is never replaced.
  env.Set("PRESTASHOP_TABLE_PREFIX", "");
  env.Set("DB_PREFIX", "mine_");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->PrestaShopTablePrefix, "mine_");

  // Without a database user the files give no DSN, and Load says so.
  dir.Write("shop/app/config/parameters.php", "'database_host' => 'h', 'database_name' => 'n'");
  cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), "PRESTASHOP_DB_DSN is required");
}

}  // namespace
}  // namespace storefront::prestashop::config
