// Turns an exception escaping the inner chain into a logged error and a 500 answer.
#pragma once

#include "http/middleware/error_handler.hpp"
#include "log/logger.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Logs "panic recovered" with the exception's text and the stack, answers 500 (pages'
// HTML page when it takes the request, else {"error":"internal server error"}) and
// returns success (the error handler is not called). After a committed response
// nothing more is written and the connection is closed, since the answer may be
// incomplete.
web::Middleware Recover(const log::Logger& logger, PageErrorWriter pages = {});

}  // namespace storefront::http::middleware
