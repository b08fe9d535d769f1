// The shop-wide settings the pages show, read once at start-up.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/model/shop.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::catalog {

// PS_SHOP_NAME, PS_LOGO, PS_FAVICON, PS_IMG_UPDATE_TIME, PS_WEIGHT_UNIT and
// PS_CANONICAL_REDIRECT from the configuration table (by name; the first row of each
// wins) and every language's id, iso code, direction, name, language code and locale. A missing
// setting is empty, not an error; a failed statement is returned.
sql::Task<Result<shop::Settings>> LoadShopSettings(const RequestContext& ctx, const sql::DB& db,
                                                   std::string_view prefix);

}  // namespace storefront::prestashop::catalog
