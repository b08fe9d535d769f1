#include "http/middleware/session_storage.hpp"

namespace storefront::http::middleware {

using prestashop::cookie::SessionContext;

std::shared_ptr<SessionContext> defaultSession() { return std::make_shared<SessionContext>(); }

void SetSession(web::Context& c, std::shared_ptr<SessionContext> session) {
  c.Set(std::string(kSessionKey), session ? std::move(session) : defaultSession());
}

std::shared_ptr<SessionContext> GetSession(const web::Context& c) {
  const auto* stored = c.GetAs<std::shared_ptr<SessionContext>>(kSessionKey);
  if (stored && *stored) return *stored;
  return defaultSession();
}

log::Value int64Value(const std::optional<std::int64_t>& v) {
  return v ? log::Value(*v) : log::Value(nullptr);
}

}  // namespace storefront::http::middleware
