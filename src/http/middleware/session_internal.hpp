// Helpers of the session stage, exposed for its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/middleware/session.hpp"

namespace storefront::http::middleware {

using prestashop::cookie::SessionContext;

// Whether the path is under one of the owned product prefixes.
bool ownsByPrefix(const std::vector<std::string>& prefixes, std::string_view path);
// The visitor's side of the request: the first X-Forwarded-For address (else the
// peer's), the Referer and the raw request URI.
prestashop::session::Client visitorOf(const web::Request& req);
// The language segment the visit's links start with, as the resolver (the shop's
// languages) gives it for the visit's language; "" without a resolver.
std::string languagePrefix(const LanguageResolver* resolver, std::int64_t languageID);
std::string requestCookieHost(const web::Request* req);
// (name, value) of the shop's cookie, or two empty texts.
std::pair<std::string, std::string> findPrestaShopCookie(const web::Request& req,
                                                         std::string_view configuredName);
std::string cookiePrefix(std::string_view configuredName);
bool shouldBootstrapAnonymousSession(std::string_view rawCookie, const SessionContext* session);
web::Task<std::int64_t> resolveRequestLanguageID(const RequestContext& ctx, std::string_view path,
                                                 const SessionContext* session,
                                                 const LanguageResolver* resolver);
void applyRequestLanguage(SessionContext* session, std::int64_t languageID);
void ensureOrderedKey(std::vector<std::string>& keys, std::string_view key, size_t index);
bool shouldSetSessionCookie(std::string_view rawCookie, const SessionContext* session);
// The Set-Cookie header value: name=value; Path; Domain (when valid); Secure; HttpOnly; Lax.
std::string setCookieHeader(const web::Request& req, const std::vector<std::string>& ownedPrefixes,
                            std::string_view name, std::string_view value);
void setPrestaShopCookie(const web::Request& req, web::Headers& response,
                         const std::vector<std::string>& ownedPrefixes, std::string_view name,
                         std::string_view value);
std::string requestCookiePath(std::string_view requestPath,
                              const std::vector<std::string>& ownedPrefixes);
std::string requestCookieDomain(const web::Request& req);
bool requestCookieSecure(const web::Request& req);
// A host name or IPv4 address that browsers accept as a cookie's Domain.
bool isCookieDomainName(std::string_view s);

}  // namespace storefront::http::middleware
