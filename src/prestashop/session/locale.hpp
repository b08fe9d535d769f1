// The visitor's country and currency as the shop's front controller settles them on
// every page (FrontController::init, Tools::setCurrency): a visitor without a currency
// yet gets the country the browser names (PS_DETECT_COUNTRY) and that country's
// currency; a currency switch (SubmitCurrency) then sets the currency; one the shop no
// longer offers falls back to its default.
#pragma once

#include <cstdint>
#include <string_view>

#include "prestashop/cookie/session_context.hpp"
#include "prestashop/session/php_query.hpp"
#include "prestashop/session/settings.hpp"

namespace storefront::prestashop::session {

// The country Accept-Language names as the shop reads it: the first two word
// characters after a "-", or two not followed by one ("en-US" gives "US", "de" gives
// "de", "es-419" gives "41"); "" when there are none.
std::string_view CountryCodeOfHeader(std::string_view acceptLanguage);

// Settles the session's id_currency and iso_code_country from the request (its
// Accept-Language and its id_country, SubmitCurrency and id_currency parameters) and
// returns the visit's country: the detected one, else the shop's default. A pair that
// changes marks the session for writing (Plaintext and RawCookie cleared).
std::int64_t SettleCountryAndCurrency(const ShopSettings& shop, cookie::SessionContext& session,
                                      std::string_view acceptLanguage, const PhpQuery& query);

}  // namespace storefront::prestashop::session
