// Fills settings that are still empty from the PrestaShop installation's configuration
// files, read as text and matched with regular expressions; no PHP is ever run.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "prestashop/config/config.hpp"

namespace storefront::prestashop::config {

// Derives the project root from the bootstrap path when needed, then fills the empty
// cookie key, cookie IV and shop DSN, replaces the default table prefix "ps_", and
// records the bootstrap path. Unreadable files are skipped; it never fails.
void bootstrap(Config& cfg);

// The value of `define('<key>', '<value>'` in PHP text (the first one), or "".
std::string parseDefine(std::string_view input, std::string_view key);

// Every single-quoted `'key' => 'value'` pair of PHP text, later pairs overriding earlier
// ones. PHP's single-quote escapes (\\ and \') are undone; nothing else is changed.
std::map<std::string, std::string, std::less<>> parsePHPParameters(std::string_view input);

}  // namespace storefront::prestashop::config
