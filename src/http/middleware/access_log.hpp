// One "request complete" record per request.
#pragma once

#include <functional>

#include "log/logger.hpp"
#include "web/context.hpp"
#include "web/server.hpp"

namespace storefront::http::middleware {

// The server's exchange-end hook that writes "request complete" once the answer is out:
// method, path, the status and body bytes actually sent (499 for a client that left
// first), latency, request id, and the session's parse status and ids as noted by
// SessionNotes (else "anonymous" and null ids). A noted "upstream_ttfb_ms" comes after,
// then "session" ("unavailable": a new visitor served without one), then, for a page made
// with kept rows because reading them again failed, "stale_rows" (how many) and
// "stale_age_ms" (the oldest one's age).
std::function<void(const web::ExchangeRecord&)> AccessRecord(const log::Logger& logger);

// Notes the session's parse status and customer and cart ids, and the stale rows the
// request was given (RequestContext::Stale), on the exchange for AccessRecord, once the
// rest of the chain has run; returns its result unchanged.
web::Middleware SessionNotes();

// The older in-chain record: logs the status recorded when the chain returns (before
// the central error handler answers). The service uses AccessRecord instead.
web::Middleware AccessLog(const log::Logger& logger);

}  // namespace storefront::http::middleware
