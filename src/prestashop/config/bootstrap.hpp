// Fills settings that are still empty from the PrestaShop installation's configuration
// files, read as text and matched with regular expressions; no PHP is ever run.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "prestashop/config/config.hpp"

namespace storefront::prestashop::config {

// Derives the project root from the bootstrap path when needed, then reads the file the
// shop itself reads: app/config/parameters.php (1.7 and later) when it exists, else
// config/settings.inc.php (older shops), never both. Fills the empty cookie key, legacy
// cookie key, cookie IV, shop DSN and version (the version also from app/AppKernel.php or
// src/Core/Version.php), replaces the default table prefix "ps_", and records the
// bootstrap path. Without a root it does nothing. A root that is no directory, or whose
// file cannot be read or holds no settings, is an error naming the setting and the file.
Result<void> bootstrap(Config& cfg);

// The PHP text with its comments (//, # and /* */) blanked out; quoted strings, even
// ones holding those characters, are kept. An unterminated string or block comment is
// an error.
Result<std::string> stripPHPComments(std::string_view input);

// The value of `define('<key>', '<value>'` in PHP text (the first one), or "".
std::string parseDefine(std::string_view input, std::string_view key);

// Every single-quoted `'key' => 'value'` pair of PHP text, later pairs overriding earlier
// ones. PHP's single-quote escapes (\\ and \') are undone; nothing else is changed.
std::map<std::string, std::string, std::less<>> parsePHPParameters(std::string_view input);

// The first `const VERSION = '<value>'` of PHP text (a class constant such as
// AppKernel::VERSION), or "".
std::string parseVersionConstant(std::string_view input);

}  // namespace storefront::prestashop::config
