#include "http/middleware/session_storage.hpp"

#include "http/middleware/session_internal.hpp"

namespace storefront::http::middleware {

using prestashop::cookie::SessionContext;
using prestashop::session::Visit;

std::shared_ptr<SessionContext> defaultSession() { return std::make_shared<SessionContext>(); }

void SetVisit(web::Context& c, std::shared_ptr<Visit> visit) {
  if (visit && !visit->Session) visit->Session = defaultSession();
  c.Attach(std::move(visit));
}

Visit* GetVisit(const web::Context& c) {
  if (StagedVisit* staged = c.Attached<StagedVisit>()) return staged;
  return c.Attached<Visit>();
}

std::shared_ptr<SessionContext> GetSession(const web::Context& c) {
  const Visit* v = GetVisit(c);
  if (v && v->Session) return v->Session;
  // Each call that lands here makes a separate object, so changes to it are not seen by the next
  // call.
  return defaultSession();
}

log::Value int64Value(const std::optional<std::int64_t>& v) {
  return v ? log::Value(*v) : log::Value(nullptr);
}

}  // namespace storefront::http::middleware
