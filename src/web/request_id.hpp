// Request ids: the client's own, when it is fit to repeat, or a fresh random one.
#pragma once

#include <string>
#include <string_view>

namespace storefront::web {

// 32 lower-case hex digits from the secure random source; "req-<unix nanos>" if it fails.
std::string NewRequestID();

// Whether a client's "X-Request-Id" can be repeated on an answer the HTTP layer makes
// itself (for a request it refused): 1 to 200 visible ASCII characters or blanks.
bool ValidRequestID(std::string_view id);

}  // namespace storefront::web
