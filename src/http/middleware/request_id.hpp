// Request ids: every answer carries "X-Request-Id".
#pragma once

#include <string>

#include "web/context.hpp"

namespace storefront::http::middleware {

// Takes the client's "X-Request-Id" unchanged, or makes one, and sets it on the
// response before the rest of the chain runs.
web::Middleware RequestID();

// 32 lower-case hex digits from the secure random source; "req-<unix nanos>" if it fails.
std::string newRequestID();

}  // namespace storefront::http::middleware
