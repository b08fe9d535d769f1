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

// The tail of a DSN put together from separate host, name and user settings. A DSN that was given
// whole, such as "env-dsn" below, is expected back without it.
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

// parseDefine returns the text of the first define with exactly this name, or "" when none
// matches, so an empty definition and a missing one look the same. It knows only single quotes and
// no blank around the opening parenthesis. It does not recognize comments: the 'in-comment' case
// returns the commented value, so callers have to strip comments first.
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
      {"define('_DB_PASSWD_', 'it\\'s \\\\ \\n');", "_DB_PASSWD_", "it's \\ \\n"},  // PHP escapes
      {"define('_COOKIE_IV_', 'iv');", "_COOKIE_KEY_", ""},
      {"define('_NEW_COOKIE_KEY_', 'new');", "_COOKIE_KEY_", ""},
      // the key is literal text, not a pattern
      {"define('AxB', 'no');define('A.B', 'yes');", "A.B", "yes"},
      {"define('A(B', 'paren');", "A(B", "paren"},
  };
  // The cases have no names, so the input itself labels a failure.
  for (const auto& c : cases) EXPECT_EQ(parseDefine(c.input, c.key), c.want) << c.input;
}

// The parser collects 'key' => 'value' pairs from the text without regard to array nesting, so
// pairs from inner and outer arrays land in one flat map.
TEST(ParsePHPParameters, PairsOfQuotedTexts) {
  const auto p = parsePHPParameters(kParameters17);
  EXPECT_EQ(p.at("database_host"), "127.0.0.1");
  EXPECT_EQ(p.at("database_port"), "");
  EXPECT_EQ(p.at("database_password"), "p%%ss'w\\rd") << "PHP escapes undone, %% kept";
  EXPECT_EQ(p.at("new_cookie_key"), "def00000abc%%def");
  EXPECT_EQ(p.at("api_public_key"), "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n");
  EXPECT_FALSE(p.contains("ps_cache_enable")) << "booleans are not texts";
  EXPECT_FALSE(p.contains("parameters")) << "nested arrays are not texts";

  // Numbers, null, arrays and double-quoted texts give no entry, and neither does an empty key.
  // 'e' occurs twice, the second time inside a nested array, and the later '2' replaces '1'. A
  // backslash before any character other than a quote or a backslash stays in the value.
  const auto q = parsePHPParameters(
      "'a' => 1, 'b' => \"dq\", \"c\" => 'x', 'd' => null, 'e'=>'1', 'n' => array('e' => '2'),"
      " '' => 'empty-key', 'f' => 'back\\slash\\n', 'g' => 'end\\\\'");
  // Comparing the whole map also catches entries that should not be there. The std::less<>
  // comparator is part of the map's type and must match for the comparison to compile.
  EXPECT_EQ(q, (std::map<std::string, std::string, std::less<>>{
                   {"e", "2"}, {"f", "back\\slash\\n"}, {"g", "end\\"}}));
}

TEST(StripPHPComments, CommentsGoStringsStay) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a // line\nb", "a \nb"},
      {"a # hash\nb", "a \nb"},
      {"a /* block\n */b", "a  b"},
      {"a/**/b", "a b"},
      {"'x' => 'y', // 'x' => 'z'\n", "'x' => 'y', \n"},
      {"// to the closing tag ?> after", "?> after"},
      {"'a//b#c/*d*/' 'it\\'s // no' \"q\\\"#\"", "'a//b#c/*d*/' 'it\\'s // no' \"q\\\"#\""},
      {"'\\\\' // after an escaped backslash\n", "'\\\\' \n"},
      {"/* 'unbalanced quote */ 'k' => 'v'", "  'k' => 'v'"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto out = stripPHPComments(c.in);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.want) << c.in;
  }
  // These inputs end inside a string or a comment. In 'esc\' the last quote is escaped and so
  // closes nothing; in the final one the first comment is closed and the second is not.
  for (const char* bad : {"'open", "\"open", "'esc\\'", "/* open", "x /* a */ /*"}) {
    EXPECT_FALSE(stripPHPComments(bad)) << bad;
  }
}

// Only a quoted literal assigned to VERSION counts. A reference such as Version::VERSION gives "",
// the form for which VersionFromTheInstallation expects the number from src/Core/Version.php.
TEST(ParseVersionConstant, Forms) {
  EXPECT_EQ(parseVersionConstant("class AppKernel {\n  const VERSION = '1.7.8.11';\n"), "1.7.8.11");
  EXPECT_EQ(parseVersionConstant("final class Version { public const VERSION = '8.1.7';"), "8.1.7");
  EXPECT_EQ(parseVersionConstant("const VERSION = Version::VERSION;"), "");
  // Longer names that merely end or begin with VERSION must not match.
  EXPECT_EQ(parseVersionConstant("const MAJOR_VERSION = '8'; const VERSION_X = '9';"), "");
  EXPECT_EQ(parseVersionConstant("const VERSION='9.0.0'"), "9.0.0");
}

// One shop tree, the Config before bootstrap and five fields expected after it. Since "" means
// that the file is not written, this table cannot describe a file that exists but is empty.
struct BootstrapCase {
  std::string name;
  std::string settings;    // config/settings.inc.php, or "" for none
  std::string parameters;  // app/config/parameters.php, or "" for none
  Config before;           // root is filled in by the test
  // The cases fill these by position and all five are strings, so two swapped values still compile
  // and show up only as failed expectations.
  std::string key, legacyKey, iv, prefix, dsn;
};

// Decides between the two settings files and the values already set. Once parameters.php exists,
// settings.inc.php does not even fill its gaps: the third case has no DSN although the settings
// file could supply one. Fields that are already set stay, except that the prefix "ps_" counts as
// the default and gives way to a prefix from the files.
TEST(Bootstrap, TheFileTheShopReads) {
  // The commented define comes first on purpose. parseDefine takes the first match in the text it
  // gets, so 'new16' can only come out if comments were stripped beforehand.
  const std::string settings16 =
      "<?php\n// define('_NEW_COOKIE_KEY_', 'commented-out');\n"
      "define('_DB_SERVER_', 'db16:3307');\ndefine('_DB_NAME_', 'shop16');\n"
      "define('_DB_USER_', 'u16');\ndefine('_DB_PASSWD_', 'pw\\'16');\n"
      "define('_DB_PREFIX_', 'sf16_');\ndefine('_COOKIE_KEY_', 'key16');\n"
      "define('_COOKIE_IV_', 'iv16');\ndefine('_NEW_COOKIE_KEY_', 'new16');\n";
  // _DB_SERVER_ holds host and port together, db16:3307, and both reach the DSN as they are,
  // without a second port. The escaped quote in the password comes out as a plain one.
  const std::string dsn16 = "u16:pw'16@tcp(db16:3307)/shop16" + kDSNSuffix;
  // database_port is empty in the fixture, so 3306 is filled in. The password p%%ss\'w\\rd has
  // lost its PHP escapes and its doubled percent sign: p%ss'w\rd.
  const std::string dsn17 = "shopuser:p%ss'w\\rd@tcp(127.0.0.1:3306)/shop" + kDSNSuffix;
  // Old settings sit in all three comment styles around the live ones. Later pairs replace earlier
  // ones in the parser, so 'old-host', which follows 'h' on the same line, would win if comments
  // stayed in. The comment marks inside the password belong to the string and must survive.
  const std::string commented = R"(<?php return array (
  'parameters' => array (
    'database_host' => 'h', // 'database_host' => 'old-host',
    'database_name' => 'shop',
    // 'database_name' => 'shop_old',
    # 'database_user' => 'old_user',
    'database_user' => 'u',
    /* 'cookie_iv' => 'old-iv',
       'new_cookie_key' => 'old-key', */
    'database_password' => 'a//b#c/*d*/\'e',
    'cookie_iv' => 'iv',
    'new_cookie_key' => 'nk',
  ),
);
)";
  // Old and new cookie keys go to separate fields: cookie_key and _COOKIE_KEY_ to the legacy key,
  // new_cookie_key and _NEW_COOKIE_KEY_ to the cookie key. The DSN stays empty when the host, name
  // or user is absent; a missing password is accepted and leaves "u:@".
  const BootstrapCase cases[] = {
      {"1.7 parameters only",
       "",
       kParameters17,
       {.PrestaShopTablePrefix = "ps_"},
       "def00000abc%def",
       "legacy-cookie-key",
       "iv17",
       "sf17_",
       dsn17},
      {"1.6 settings only",
       settings16,
       "",
       {.PrestaShopTablePrefix = "ps_"},
       "new16",
       "key16",
       "iv16",
       "sf16_",
       dsn16},
      {"parameters.php wins, settings.inc.php is not read",
       settings16,
       "<?php return ['parameters' => ['database_name' => 'n', 'cookie_key' => 'ck']];",
       {.PrestaShopTablePrefix = "ps_"},
       "",
       "ck",
       "",
       "ps_",
       ""},
      {"commented-out settings are not used",
       "",
       commented,
       {.PrestaShopTablePrefix = "ps_"},
       "nk",
       "",
       "iv",
       "ps_",
       "u:a//b#c/*d*/'e@tcp(h:3306)/shop" + kDSNSuffix},
      {"a host with its port",
       "",
       "'database_host' => 'db:3310', 'database_name' => 'n', 'database_user' => 'u'",
       {.PrestaShopTablePrefix = "ps_"},
       "",
       "",
       "",
       "ps_",
       "u:@tcp(db:3310)/n" + kDSNSuffix},
      {"set values are kept",
       settings16,
       kParameters17,
       {.PrestaShopCookieKey = "env-key",
        .PrestaShopCookieIV = "env-iv",
        .PrestaShopLegacyCookieKey = "env-legacy",
        .PrestaShopDBDSN = "env-dsn",
        .PrestaShopTablePrefix = "env_"},
       "env-key",
       "env-legacy",
       "env-iv",
       "env_",
       "env-dsn"},
      {"the kernel secret is no cookie key",
       "",
       "'database_host' => 'h', 'database_name' => 'n', 'database_user' => 'u', 'secret' => 's'",
       {.PrestaShopDBDSN = "env-dsn", .PrestaShopTablePrefix = "ps_"},
       "",
       "",
       "",
       "ps_",
       "env-dsn"},
      {"no database_user, no DSN",
       "",
       "'database_host' => 'h', 'database_name' => 'n'",
       {.PrestaShopTablePrefix = "ps_"},
       "",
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
       "",
       "ps_",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that the files of one are not found by the next.
    ScopedWorkDir dir;
    if (!c.settings.empty()) dir.Write("shop/config/settings.inc.php", c.settings);
    if (!c.parameters.empty()) dir.Write("shop/app/config/parameters.php", c.parameters);
    // bootstrap changes its argument in place, so it gets a copy of the const case.
    Config cfg = c.before;
    cfg.PrestaShopProjectRoot = (dir.Path() / "shop").string();
    // A failed ASSERT ends the whole test and the remaining cases do not run; the trace above
    // tells which case it was.
    ASSERT_TRUE(bootstrap(cfg));
    EXPECT_EQ(cfg.PrestaShopCookieKey, c.key);
    EXPECT_EQ(cfg.PrestaShopLegacyCookieKey, c.legacyKey);
    EXPECT_EQ(cfg.PrestaShopCookieIV, c.iv);
    EXPECT_EQ(cfg.PrestaShopTablePrefix, c.prefix);
    EXPECT_EQ(cfg.PrestaShopDBDSN, c.dsn);
    // No case writes config.inc.php, so this path is derived from the root without the file having
    // to exist.
    EXPECT_EQ(cfg.PrestaShopBootstrap, (dir.Path() / "shop/config/config.inc.php").string());
  }
}

// The version comes from the first source that has one. A value already in the Config beats the
// files, and the kernel's constant beats settings.inc.php, which the first case also provides with
// 1.6.1.24.
TEST(Bootstrap, VersionFromTheInstallation) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // below the root
    std::string before, want;
  };
  // The least parameters.php that bootstrap accepts: a file without a single quoted pair is an
  // error.
  const std::string params = "<?php return ['parameters' => ['database_name' => 'n']];";
  const std::string kernel8 = "<?php class AppKernel { const VERSION = Version::VERSION; }";
  const Case cases[] = {
      {"1.7: the kernel's constant",
       {{"app/config/parameters.php", params},
        {"app/AppKernel.php",
         "<?php class AppKernel {\n  // const VERSION = '1.7.0.0';\n  const VERSION = '1.7.8.11';"},
        {"config/settings.inc.php", "define('_PS_VERSION_', '1.6.1.24');"}},
       "",
       "1.7.8.11"},
      {"8: the kernel refers to src/Core/Version.php",
       {{"app/config/parameters.php", params},
        {"app/AppKernel.php", kernel8},
        {"src/Core/Version.php", "<?php final class Version { public const VERSION = '8.1.7';"}},
       "",
       "8.1.7"},
      {"1.6: settings.inc.php",
       {{"config/settings.inc.php",
         "if (!defined('_PS_VERSION_'))\n\tdefine('_PS_VERSION_', '1.6.1.24');"}},
       "",
       "1.6.1.24"},
      {"not found: left to the default",
       {{"app/config/parameters.php", params}, {"app/AppKernel.php", kernel8}},
       "",
       ""},
      {"PRESTASHOP_VERSION wins",
       {{"app/config/parameters.php", params},
        {"app/AppKernel.php", "const VERSION = '1.7.8.11';"}},
       "8.2.0",
       "8.2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    for (const auto& [rel, text] : c.files) dir.Write("shop/" + rel, text);
    // Designated initializers have to follow the order in which Config declares its fields, here
    // and in the other tests.
    Config cfg{.PrestaShopVersion = c.before,
               .PrestaShopTablePrefix = "ps_",
               .PrestaShopProjectRoot = (dir.Path() / "shop").string()};
    ASSERT_TRUE(bootstrap(cfg));
    // An unknown version stays "" at this stage; it is Load that ends up with kDefaultVersion.
    EXPECT_EQ(cfg.PrestaShopVersion, c.want);
  }
}

// Each message begins with the variable that led to the shop and its value as given, followed by
// the reason. The full text is compared, so a change of wording has to be made here as well.
TEST(Bootstrap, AnInstallationThatCannotBeRead) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // below the working directory
    // Besides plain folders, this can put a directory where a file is expected, which is how the
    // unreadable parameters.php is made.
    std::vector<std::string> dirs;             // likewise
    Config cfg;
    std::string error;  // "<root>" stands for the absolute path of "shop"
  };
  // A shop without usable settings is an error and not a silent blank. A pair or define that sits
  // only in a comment does not count. A file that ends inside a string or comment is refused even
  // if a good definition comes before the break, as in the settings.inc.php that defines _DB_NAME_
  // and then opens a comment.
  const Case cases[] = {
      {"no such root",
       {},
       {},
       {.PrestaShopProjectRoot = "missing"},
       "PRESTASHOP_PROJECT_ROOT missing: no such file or directory"},
      {"a file for a root",
       {{"shop", "x"}},
       {},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: not a directory"},
      {"the bootstrap path's directory",
       {},
       {},
       {.PrestaShopBootstrap = "gone/config/config.inc.php"},
       "PRESTASHOP_BOOTSTRAP_PATH gone/config/config.inc.php: shop directory gone: no such file or "
       "directory"},
      {"neither file",
       {},
       {"shop/config"},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: no app/config/parameters.php (nor the "
       "config/settings.inc.php of a shop before 1.7)"},
      {"parameters.php unreadable",
       {},
       {"shop/app/config/parameters.php"},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: read shop/app/config/parameters.php: is a directory"},
      {"parameters.php cut short",
       {{"shop/app/config/parameters.php", "<?php return ['database_name' => 'n"}},
       {},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: parse shop/app/config/parameters.php: unterminated string"},
      {"parameters.php without settings",
       {{"shop/app/config/parameters.php", "<?php return [];\n// 'database_name' => 'n'"}},
       {},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: parse shop/app/config/parameters.php: no 'key' => 'value' "
       "settings"},
      {"settings.inc.php cut short",
       {{"shop/config/settings.inc.php", "<?php define('_DB_NAME_', 'n'); /* open"}},
       {},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: parse shop/config/settings.inc.php: unterminated comment"},
      {"settings.inc.php without definitions",
       {{"shop/config/settings.inc.php", "<?php\n# define('_DB_NAME_', 'n');\n"}},
       {},
       {.PrestaShopProjectRoot = "shop"},
       "PRESTASHOP_PROJECT_ROOT shop: parse shop/config/settings.inc.php: no define('...', '...') "
       "settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedWorkDir dir;
    for (const auto& [rel, text] : c.files) dir.Write(rel, text);
    // Parents are created too, so "shop/config" alone also provides the root "shop".
    for (const auto& rel : c.dirs) std::filesystem::create_directories(dir.Path() / rel);
    Config cfg = c.cfg;
    cfg.PrestaShopTablePrefix = "ps_";
    const auto r = bootstrap(cfg);
    // The error is read below, so the test must stop here if bootstrap succeeded.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

// When one path is given, the other is derived: the root lies two levels above the bootstrap path,
// and the bootstrap path is the root plus config/config.inc.php. The given path stays exactly as
// written while the derived one is normalized, so "./x/../shop" is kept but leads to
// "shop/config/config.inc.php". With both given, neither changes, even if they name different
// shops.
TEST(Bootstrap, RootAndBootstrapPaths) {
  struct Case {
    std::string root, bootstrapPath, wantRoot, wantBootstrap;
  };
  ScopedWorkDir dir;  // relative roots resolve here
  // Each root used below needs a parameters.php or bootstrap would fail. The directory x has to
  // exist because the system walks through it when it resolves x/../shop.
  for (const char* root : {"", "shop/", "other/", "x/"}) {
    dir.Write(std::string(root) + "app/config/parameters.php", "'database_name' => 'n'");
  }
  const std::string abs = dir.Path().string();
  // A bare "config.inc.php" has no directories to climb, so its root is ".".
  const Case cases[] = {
      {"", abs + "/shop/config/config.inc.php", abs + "/shop", abs + "/shop/config/config.inc.php"},
      {"", "config.inc.php", ".", "config.inc.php"},
      {"", "config/config.inc.php", ".", "config/config.inc.php"},
      {"", "shop//config/./config.inc.php", "shop", "shop//config/./config.inc.php"},
      {"", "x/../shop/config/config.inc.php", "shop", "x/../shop/config/config.inc.php"},
      {"shop/", "", "shop/", "shop/config/config.inc.php"},
      {"./x/../shop", "", "./x/../shop", "shop/config/config.inc.php"},
      {".", "", ".", "config/config.inc.php"},
      {"shop", "other/config/config.inc.php", "shop", "other/config/config.inc.php"},
  };
  for (const auto& c : cases) {
    Config cfg{.PrestaShopTablePrefix = "ps_",
               .PrestaShopProjectRoot = c.root,
               .PrestaShopBootstrap = c.bootstrapPath};
    ASSERT_TRUE(bootstrap(cfg)) << c.root << " | " << c.bootstrapPath;
    EXPECT_EQ(cfg.PrestaShopProjectRoot, c.wantRoot) << c.root << " | " << c.bootstrapPath;
    EXPECT_EQ(cfg.PrestaShopBootstrap, c.wantBootstrap) << c.root << " | " << c.bootstrapPath;
  }
}

// With neither path set, bootstrap succeeds without looking for a shop. In particular it does not
// take the current directory as the root.
TEST(Bootstrap, NothingKnownChangesNothing) {
  Config cfg{.PrestaShopTablePrefix = "ps_"};
  ASSERT_TRUE(bootstrap(cfg));
  EXPECT_EQ(cfg.PrestaShopProjectRoot, "");
  EXPECT_EQ(cfg.PrestaShopBootstrap, "");
  EXPECT_EQ(cfg.PrestaShopTablePrefix, "ps_");
  EXPECT_EQ(cfg.PrestaShopVersion, "");
}

// The shop's files hold code that would create a marker file if anything executed them. The test
// passes only if the marker is absent and the values are literal text or missing.
TEST(Bootstrap, PHPIsNeverRun) {
  ScopedWorkDir dir;
  const auto marker = dir.Path() / "ran";
  const std::string code = "<?php file_put_contents('" + marker.string() +
                           "', 'x'); system('touch " + marker.string() + "');\n";
  dir.Write("shop/config/settings.inc.php",
            code + "define('_COOKIE_KEY_', getenv('HOME') . 'k');\ndefine('_DB_PREFIX_', `id`);");
  // The host is a function call and not a quoted text, so it gives no pair and the DSN stays empty
  // although name and user are there. The cookie key is quoted, so its $(touch ...) is ordinary
  // text.
  dir.Write("shop/app/config/parameters.php",
            code +
                "return ['parameters' => ['database_host' => gethostname(), 'new_cookie_key' => "
                "'$(touch " +
                marker.string() +
                ")', 'database_name' => 'n', "
                "'database_user' => 'u']];");
  dir.Write("shop/app/AppKernel.php", code + "class AppKernel { const VERSION = `id`; }");
  Config cfg{.PrestaShopTablePrefix = "ps_",
             .PrestaShopProjectRoot = (dir.Path() / "shop").string()};
  ASSERT_TRUE(bootstrap(cfg));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(cfg.PrestaShopCookieKey, "$(touch " + marker.string() + ")") << "taken as text";
  EXPECT_EQ(cfg.PrestaShopTablePrefix, "ps_");
  EXPECT_EQ(cfg.PrestaShopDBDSN, "") << "a host given by code is no host";
  EXPECT_EQ(cfg.PrestaShopVersion, "");
}

TEST(Bootstrap, ThroughLoad) {
  ScopedEnv env;
  ScopedWorkDir dir;
  // Load checks the key, so this installation's is a well-formed one.
  const std::string key =
      "def000003e59d8c12cde978eca267e07f3d5a06b9b3d376b9180d174e7ee3696065a39f305631b3ff715c4e9a96e"
      "12e09b0fcd3bc1f4befa40fd40b20b37f4b623b2b4e1";
  std::string parameters = kParameters17;
  parameters.replace(parameters.find("def00000abc%%def"), 16, key);
  dir.Write("shop/app/config/parameters.php", parameters);
  dir.Write("shop/app/AppKernel.php", "<?php class AppKernel { const VERSION = '1.7.8.11'; }");
  env.Set("PRESTASHOP_PROXY_TARGET", "http://shop:80");
  env.Set("PRESTASHOP_TABLE_PREFIX", "ps_");  // explicitly the default: still replaced
  dir.Write(".env", "PRESTASHOP_BOOTSTRAP_PATH=shop/config/config.inc.php\n");

  // The service's own DSN never comes from the shop's files.
  auto cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_THAT(cfg.error().Message(), ::testing::StartsWith("APP_DB_DSN is required: "));

  env.Set("APP_DB_DSN", "own@tcp(db:3306)/own");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->PrestaShopProjectRoot, "shop");
  EXPECT_EQ(cfg->PrestaShopBootstrap, "shop/config/config.inc.php");
  EXPECT_EQ(cfg->PrestaShopCookieKey, key);
  EXPECT_EQ(cfg->PrestaShopLegacyCookieKey, "legacy-cookie-key");
  EXPECT_EQ(cfg->PrestaShopCookieIV, "iv17");
  EXPECT_EQ(cfg->PrestaShopTablePrefix, "sf17_");
  EXPECT_EQ(cfg->PrestaShopVersion, "1.7.8.11");
  EXPECT_EQ(cfg->PrestaShopDBDSN, "shopuser:p%ss'w\\rd@tcp(127.0.0.1:3306)/shop" + kDSNSuffix);
  EXPECT_EQ(cfg->AppDBDSN, "own@tcp(db:3306)/own");

  // A prefix other than ps_ is never replaced.
  env.Set("PRESTASHOP_TABLE_PREFIX", "");
  env.Set("DB_PREFIX", "mine_");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->PrestaShopTablePrefix, "mine_");

  // Without a kernel version the default stays.
  std::filesystem::remove(dir.Path() / "shop/app/AppKernel.php");
  cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->PrestaShopVersion, kDefaultVersion);

  // Without the new cookie key, or without a database user, Load says what is missing.
  dir.Write("shop/app/config/parameters.php",
            "'database_host' => 'h', 'database_name' => 'n', 'database_user' => 'u'");
  cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_THAT(cfg.error().Message(), ::testing::StartsWith("PRESTASHOP_COOKIE_KEY is required: "));
  dir.Write("shop/app/config/parameters.php",
            "'database_host' => 'h', 'database_name' => 'n', 'new_cookie_key' => 'k'");
  cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), "PRESTASHOP_DB_DSN is required");

  // A root that is not there stops Load, whatever the environment gives.
  env.Set("PRESTASHOP_PROJECT_ROOT", "nowhere");
  env.Set("PRESTASHOP_DB_DSN", "u@tcp(db:3306)/shop");
  cfg = Load();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Message(), "PRESTASHOP_PROJECT_ROOT nowhere: no such file or directory");
}

}  // namespace
}  // namespace storefront::prestashop::config
