// Shop-wide settings pages show: the shop's name, logo and favicon and its languages. A plain
// record, read at start-up by the catalogue and handed to the page views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace storefront::prestashop::shop {

// One of the shop's languages as ps_lang holds it.
struct Language {
  std::int64_t ID = 0;
  std::string ISOCode;         // "en", "fr", as stored
  bool RTL = false;            // is_rtl: written right to left
  std::string Name{};          // "Français": what a language switcher shows
  std::string LanguageCode{};  // language_code: "en-us", what hreflang carries
  std::string Locale{};        // locale: "en-US", what <html lang> carries
};

struct Settings {
  std::string Name;  // PS_SHOP_NAME
  std::string Logo;  // PS_LOGO: a file name under the shop's /img/, possibly empty
  std::vector<Language> Languages;
  // PS_CANONICAL_REDIRECT: a page asked for by another address than its own is sent
  // there with 302 (1) or 301 (2); 0 or absent: it is shown where it was asked for.
  int CanonicalRedirect = 0;
  // PS_FAVICON: the favicon's file name under /img/ (empty: none), and
  // PS_IMG_UPDATE_TIME, the version its address carries ("?1324977642").
  std::string Favicon{};
  std::string ImageUpdateTime{};
  std::string WeightUnit{};  // PS_WEIGHT_UNIT: "kg"

  // The language with that id, or nullptr.
  const Language* LanguageByID(std::int64_t id) const {
    for (const auto& l : Languages) {
      if (l.ID == id) return &l;
    }
    return nullptr;
  }
};

}  // namespace storefront::prestashop::shop
