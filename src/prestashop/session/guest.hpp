// What the shop's guest row records of a visitor's browser (Guest::userAgent): the
// preferred language and the operating system and browser named by the user agent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "prestashop/session/settings.hpp"

namespace storefront::prestashop::session {

// accept_language: the lower-case code ("en", "pt-br") of the highest q in the header,
// read as the shop reads it (lower-case codes only, so "en-US" counts as "en"; the first
// of equal q wins; a repeated code keeps its first place and its last q); "" for none.
std::string GuestLanguage(std::string_view acceptLanguage);

// id_operating_system and id_web_browser: the first of the shop's names whose mark the
// user agent holds (in the shop's order: "Chrome/" before "Safari", "X11" for Linux),
// looked up among the shop's rows; 0 when none matches or the shop has no such row.
std::int64_t GuestOperatingSystem(const ShopSettings& shop, std::string_view userAgent);
std::int64_t GuestWebBrowser(const ShopSettings& shop, std::string_view userAgent);

}  // namespace storefront::prestashop::session
