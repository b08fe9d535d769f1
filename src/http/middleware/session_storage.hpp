// The request's visit (and the PrestaShop session in it), attached to the request
// context by the visit stage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "log/logger.hpp"
#include "prestashop/cookie/session_context.hpp"
#include "prestashop/session/visit.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Attaches the visit; a visit without session gets a new default session first.
void SetVisit(web::Context& c, std::shared_ptr<prestashop::session::Visit> visit);

// The attached visit, or null before the stage ran.
prestashop::session::Visit* GetVisit(const web::Context& c);

// The attached visit's session, or a new default one (not attached). Never null.
std::shared_ptr<prestashop::cookie::SessionContext> GetSession(const web::Context& c);

// A default session: empty values, "anonymous", every id absent.
std::shared_ptr<prestashop::cookie::SessionContext> defaultSession();

// The log value of an optional id: the number, or null.
log::Value int64Value(const std::optional<std::int64_t>& v);

}  // namespace storefront::http::middleware
