// Helpers of the session stage, exposed for its tests.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/middleware/session.hpp"
#include "web/forwarded.hpp"

namespace storefront::http::middleware {

using prestashop::cookie::SessionContext;

struct StagedVisit;

// What the session stage does later, when the page pipeline asks, on the visit it attached.
class VisitActions {
 public:
  virtual ~VisitActions() = default;
  // The new guest session: its rows in the shop's database and its cookie.
  virtual web::Task<Result<void>> CreateSession(web::Context& c, StagedVisit& visit) const = 0;
  // The shop's Cookie::logout(); with startGuest a guest session is then pending.
  virtual void LogOut(web::Context& c, StagedVisit& visit, bool startGuest) const = 0;
};

// The visit as the session stage attaches it: the stage that made it, and what its later
// actions need to know. GetVisit finds it as a plain Visit.
struct StagedVisit final : prestashop::session::Visit {
  std::shared_ptr<const VisitActions> stage;
  bool newCookie = false;     // the session to create replaces no cookie of the visitor's
  bool guestAllowed = false;  // a sign-out may leave a guest session pending
};

// Whether the path is under one of the owned product prefixes.
bool ownsByPrefix(const std::vector<std::string>& prefixes, std::string_view path);
// The visitor's side of the request: the first X-Forwarded-For address (else the
// peer's), the Referer and the raw request URI.
// With a trusted list, the forwarding headers count only from a trusted peer (and the
// address is the client's as that rule finds it); without one they are believed.
prestashop::session::Client visitorOf(const web::Request& req,
                                      const web::TrustedProxies* trusted = nullptr);
// The same with the client as the trusted list already resolved it.
prestashop::session::Client visitorOf(const web::Request& req, const web::ClientInfo& client);
// The language segment the visit's links start with, as the resolver (the shop's
// languages) gives it for the visit's language; "" without a resolver.
std::string languagePrefix(const LanguageResolver* resolver, std::int64_t languageID);
std::string requestCookieHost(const web::Request* req,
                              const web::TrustedProxies* trusted = nullptr);
// The value of the cookie with exactly this name, or "" (cookies of other names, such
// as an older shop version's, are not the shop's session).
std::string findPrestaShopCookie(const web::Request& req, std::string_view name);
// Whether the visit needs a new guest session: no cookie, or a guest cookie without
// id_guest (the shop's guest cookie is complete with it, whatever else it lacks).
bool shouldBootstrapAnonymousSession(std::string_view rawCookie, const SessionContext* session);
// Whether the decoded plaintext ends in the checksum the shop of `version` computes.
bool hasShopChecksum(std::string_view plaintext, std::string_view version, std::string_view iv);
web::Task<std::int64_t> resolveRequestLanguageID(const RequestContext& ctx, std::string_view path,
                                                 const SessionContext* session,
                                                 const LanguageResolver* resolver);
void applyRequestLanguage(SessionContext* session, std::int64_t languageID);
void ensureOrderedKey(std::vector<std::string>& keys, std::string_view key, size_t index);
bool shouldSetSessionCookie(std::string_view rawCookie, const SessionContext* session);
// The shop's cookie attributes that come from its configuration.
struct CookieOptions {
  int LifetimeHours = 0;         // <= 0: no Expires (a browser-session cookie)
  std::string SameSite = "Lax";  // "None" adds Secure
  std::time_t Now = 0;           // the time Expires counts from; 0: now
  // The fronts whose X-Forwarded-Host and -Proto are believed; null: any.
  const web::TrustedProxies* Trusted = nullptr;
  // The shop's domains: a request host that is none of them gives the main domain as
  // the cookie's Domain (ShopSettings::KnownHost). Null: the request's host as it is.
  const prestashop::session::ShopSettings* Shop = nullptr;
  // A cookie that deletes the visitor's, as PHP's setcookie() with expires 1 writes it:
  // Expires at 1970-01-01 00:00:01 and Max-Age=0 (LifetimeHours and Now then count for
  // nothing).
  bool Delete = false;
};
// The Set-Cookie header value: name=value; Expires (with a lifetime, or for deletion with
// Max-Age); Path; Domain (not for IP addresses and hosts without a dot, as the shop);
// HttpOnly; Secure; SameSite.
std::string setCookieHeader(const web::Request& req, const std::vector<std::string>& ownedPrefixes,
                            std::string_view name, std::string_view value,
                            const CookieOptions& options = {});
// Browsers drop a cookie whose name and value exceed this.
inline constexpr size_t kMaxCookieBytes = 4096;
// Adds the Set-Cookie; false (nothing added) when the cookie is over kMaxCookieBytes.
bool setPrestaShopCookie(const web::Request& req, web::Headers& response,
                         const std::vector<std::string>& ownedPrefixes, std::string_view name,
                         std::string_view value, const CookieOptions& options = {});
std::string requestCookiePath(std::string_view requestPath,
                              const std::vector<std::string>& ownedPrefixes);
std::string requestCookieDomain(const web::Request& req,
                                const web::TrustedProxies* trusted = nullptr);
// The host part of a Host value ("shop.example:8080" -> "shop.example"), the value as it
// is when it does not parse; "" for "".
std::string cookieDomainOfHost(std::string_view host);
// cookieDomainOfHost, kept per thread for the last host.
std::string cookieDomainOfHostKept(std::string_view host);
bool requestCookieSecure(const web::Request& req, const web::TrustedProxies* trusted = nullptr);
// A host name or IPv4 address that browsers accept as a cookie's Domain.
bool isCookieDomainName(std::string_view s);

}  // namespace storefront::http::middleware
