// The central error handler: turns the error a chain returned into a JSON answer.
#pragma once

#include "log/logger.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Nothing at all after a committed response. Otherwise 500 {"error":"internal server
// error"}, or the status (and string message) of an HTTP error in the chain; logs
// "request failed" with "status" and "error".
web::ErrorHandler HTTPErrorHandler(const log::Logger& logger);

}  // namespace storefront::http::middleware
