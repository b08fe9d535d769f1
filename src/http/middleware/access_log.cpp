#include "http/middleware/access_log.hpp"

#include "metrics/families.hpp"

#include <array>
#include <chrono>
#include <span>

#include "http/middleware/session_storage.hpp"

namespace storefront::http::middleware {

namespace {

constexpr std::string_view kParseStatus = "parse_status";
constexpr std::string_view kCustomerID = "customer_id";
constexpr std::string_view kCartID = "cart_id";
constexpr std::string_view kUpstreamTTFB = "upstream_ttfb_ms";
// Set when a new visitor's session could not be created (see CreateVisitSession).
constexpr std::string_view kSession = "session";
// Set when the page was made with kept rows whose reload failed: how many, the oldest's age.
constexpr std::string_view kStaleRows = "stale_rows";
constexpr std::string_view kStaleAge = "stale_age_ms";

// Turns a note into a log value, keeping numbers as numbers. A missing note and one of kind Null
// both become a null value.
log::Value NoteValue(const web::ExchangeNotes::Note* n) {
  if (!n) return nullptr;
  switch (n->kind) {
    case web::ExchangeNotes::Note::Kind::Int:
      return static_cast<long long>(n->num);
    case web::ExchangeNotes::Note::Kind::Text:
      return n->text;
    case web::ExchangeNotes::Note::Kind::Null:
      break;
  }
  return nullptr;
}

}  // namespace

namespace {

// What the request was, for the metrics: the kind the dispatcher noted, else the
// service's own files and probes by their paths; anything else went to the shop.
metrics::RequestKind KindOf(const web::ExchangeRecord& r) {
  // A text note settles the kind without looking at the path, so text other than the two page
  // kinds counts as proxied.
  if (const auto* k = r.notes->Find("kind"); k && k->kind == web::ExchangeNotes::Note::Kind::Text) {
    if (k->text == "product") return metrics::RequestKind::Product;
    if (k->text == "category") return metrics::RequestKind::Category;
    return metrics::RequestKind::Proxied;
  }
  const std::string_view path = r.path;
  // Matching the bare directory or the prefix with its slash keeps lookalikes out: "/dist/app.js"
  // is static, while "/distance" counts as proxied.
  if (path == "/dist" || path.starts_with("/dist/")) return metrics::RequestKind::Static;
  if (path == "/healthz" || path == "/readyz") return metrics::RequestKind::Probe;
  return metrics::RequestKind::Proxied;
}

// A missing note, one that is not text, and text other than the two names tested here all count as
// anonymous.
metrics::CookieStatus CookieStatusOf(const web::ExchangeNotes::Note* parse) {
  if (parse && parse->kind == web::ExchangeNotes::Note::Kind::Text) {
    if (parse->text == "decoded") return metrics::CookieStatus::Decoded;
    if (parse->text == "invalid") return metrics::CookieStatus::Invalid;
  }
  return metrics::CookieStatus::Anonymous;
}

}  // namespace

std::function<void(const web::ExchangeRecord&)> AccessRecord(const log::Logger& logger) {
  return [&logger](const web::ExchangeRecord& r) {
    const auto* parse = r.notes->Find(kParseStatus);
    metrics::RequestDone(KindOf(r), r.status, r.duration);
    metrics::CookieParsed(CookieStatusOf(parse));
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(r.duration);
    const log::Value parseStatus =
        parse
            ? NoteValue(parse)
            : log::Value(prestashop::cookie::ToString(prestashop::cookie::ParseStatus::Anonymous));
    const log::Value customer = NoteValue(r.notes->Find(kCustomerID));
    const log::Value cart = NoteValue(r.notes->Find(kCartID));
    // The fixed fields, then the proxy's time to first byte and the session's state when
    // the exchange noted them.
    std::array<log::Field, 14> fields{{{"method", r.method},
                                       {"path", r.path},
                                       {"status", r.status},
                                       {"bytes", r.bytes},
                                       {"latency_ms", static_cast<std::int64_t>(latency.count())},
                                       {"request_id", r.requestID},
                                       {"parse_status", parseStatus},
                                       {"customer_id", customer},
                                       {"cart_id", cart}}};
    std::size_t n = 9;
    // A client gone early is no failure of ours: 499 stays at INFO like the rest.
    if (const auto* ttfb = r.notes->Find(kUpstreamTTFB)) fields[n++] = {kUpstreamTTFB, NoteValue(ttfb)};
    if (const auto* session = r.notes->Find(kSession)) fields[n++] = {kSession, NoteValue(session)};
    if (const auto* rows = r.notes->Find(kStaleRows)) {
      fields[n++] = {kStaleRows, NoteValue(rows)};
      fields[n++] = {kStaleAge, NoteValue(r.notes->Find(kStaleAge))};
    }
    logger.Log(log::Level::Info, "request complete", std::span<const log::Field>(fields.data(), n));
  };
}

namespace {

// Outside the coroutine below, so its frame stays as small as it was.
void NoteStaleRows(web::Context& c) {
  const RequestContext::StaleUse stale = c.Ctx().Stale();
  if (stale.rows == 0) return;
  c.Notes().SetInt(kStaleRows, stale.rows);
  c.Notes().SetInt(kStaleAge,
                   std::chrono::duration_cast<std::chrono::milliseconds>(stale.oldest).count());
}

}  // namespace

web::Middleware SessionNotes() {
  return [](web::Handler next) -> web::Handler {
    return [next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      Result<void> result = co_await next(c);
      const auto session = GetSession(c);
      c.Notes().SetText(kParseStatus, prestashop::cookie::ToString(session->Status));
      c.Notes().SetInt(kCustomerID, session->CustomerID);
      c.Notes().SetInt(kCartID, session->CartID);
      NoteStaleRows(c);
      co_return result;
    };
  };
}

web::Middleware AccessLog(const log::Logger& logger) {
  return [&logger](web::Handler next) -> web::Handler {
    return [&logger, next = std::move(next)](web::Context& c) -> web::Task<Result<void>> {
      // steady_clock never goes backwards, so a change of the system time cannot distort the
      // latency.
      const auto start = std::chrono::steady_clock::now();
      Result<void> result = co_await next(c);
      const auto session = GetSession(c);
      const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      // The request id is taken from the response header, so it must have been set by the time the
      // chain returns.
      logger.Info("request complete",
                  {{"method", c.Req().method},
                   {"path", c.Req().path},
                   {"status", c.Status()},
                   {"latency_ms", static_cast<std::int64_t>(latency.count())},
                   {"request_id", c.ResponseHeaders().Get("X-Request-Id")},
                   {"parse_status", prestashop::cookie::ToString(session->Status)},
                   {"customer_id", int64Value(session->CustomerID)},
                   {"cart_id", int64Value(session->CartID)}});
      co_return result;
    };
  };
}

}  // namespace storefront::http::middleware
