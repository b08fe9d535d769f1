// One "request complete" record per request.
#pragma once

#include "log/logger.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Logs method, path, status (as recorded when the chain returns), latency, request
// id and the session's parse status and ids; returns the chain's result unchanged.
web::Middleware AccessLog(const log::Logger& logger);

}  // namespace storefront::http::middleware
