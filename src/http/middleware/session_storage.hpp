// The request's PrestaShop session in the request context ("prestashop_session").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "log/logger.hpp"
#include "prestashop/cookie/session_context.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

inline constexpr std::string_view kSessionKey = "prestashop_session";

// Stores the session; an absent one stores a new default session instead.
void SetSession(web::Context& c, std::shared_ptr<prestashop::cookie::SessionContext> session);

// The stored session, or a new default one (not stored). Never null.
std::shared_ptr<prestashop::cookie::SessionContext> GetSession(const web::Context& c);

// A default session: empty values, "anonymous", every id absent.
std::shared_ptr<prestashop::cookie::SessionContext> defaultSession();

// The log value of an optional id: the number, or null.
log::Value int64Value(const std::optional<std::int64_t>& v);

}  // namespace storefront::http::middleware
