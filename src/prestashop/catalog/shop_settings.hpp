// The shop-wide settings the pages show, from the shop's configuration and its languages.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/configuration/configuration.hpp"
#include "prestashop/model/shop.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::catalog {

// PS_SHOP_NAME, PS_LOGO, PS_FAVICON, PS_IMG_UPDATE_TIME, PS_WEIGHT_UNIT and
// PS_CANONICAL_REDIRECT of the shop's configuration values, and every language's id, iso
// code, direction, name, language code and locale (one statement). A missing setting is
// empty, not an error; a failed statement is returned.
sql::Task<Result<shop::Settings>> LoadShopSettings(const RequestContext& ctx, const sql::DB& db,
                                                   std::string_view prefix,
                                                   const configuration::Values& config);

}  // namespace storefront::prestashop::catalog
