// The central error handler: turns the error a chain returned into an answer, an HTML
// page for a visit to one of our pages and JSON for everything else.
#pragma once

#include <functional>

#include "log/logger.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Answers a failed page visit with an HTML page for the status and returns true; returns
// false, writing nothing, when the request was not a page visit.
using PageErrorWriter = std::function<web::Task<bool>(web::Context&, int status)>;

// Nothing at all after a committed response. Otherwise the status is that of an HTTP
// error in the chain, else 503 with "Retry-After: 5" for a transient database failure
// (sql::ErrUnavailable(): down, gone, out of connections, lock wait, deadlock, statement
// timeout), else 500 (a programming error or bad data). Logs "request failed" with
// "status" and "error", at ERROR for a 5xx (a failure of ours or of what we depend on)
// and at INFO for a 4xx (a request we refuse or a page that does not exist: crawlers send
// many, and nothing is wrong). The answer is pages' HTML page when it takes the request
// (it never shows the error's text), else JSON {"error":"internal server error"},
// {"error":"service unavailable"} or the HTTP error's string message.
web::ErrorHandler HTTPErrorHandler(const log::Logger& logger, PageErrorWriter pages = {});

}  // namespace storefront::http::middleware
