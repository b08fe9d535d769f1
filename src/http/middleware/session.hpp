// The visit stage: settles, once per request, the visit (what the path names, the
// visitor's PrestaShop session, language and shop) and attaches it to the request;
// on the paths we render it also creates, aligns and writes the shop's cookie.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/session_context.hpp"
#include "prestashop/session/settings.hpp"
#include "prestashop/session/visit.hpp"
#include "prestashop/shop_state/shop_state.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Creates a new anonymous session of the visit's shop (`shop`) in the shop's database.
class AnonymousSessionInitializer {
 public:
  virtual ~AnonymousSessionInitializer() = default;
  virtual web::Task<Result<prestashop::cookie::SessionContext>> NewAnonymous(
      const RequestContext& ctx, std::shared_ptr<const prestashop::session::ShopSettings> shop,
      const prestashop::session::Client& visitor, std::string_view cookieName) const = 0;
};

// The language of a path: the language its prefix names, or the fallback; and the
// language segment links carry.
class LanguageResolver {
 public:
  virtual ~LanguageResolver() = default;
  virtual web::Task<std::int64_t> ResolveLanguageID(const RequestContext& ctx,
                                                    std::string_view path,
                                                    std::int64_t fallback) const = 0;
  // "/<iso>" for links in this language, or "" when the shop's links carry none.
  virtual std::string LinkPrefix(std::int64_t /*languageID*/) const { return {}; }
};

// What the shop's product and category rules recognise in a path.
class PageMatcher {
 public:
  virtual ~PageMatcher() = default;
  virtual prestashop::session::RuleMatches Match(std::string_view path) const = 0;
};

// The stage. initializer, languageResolver, matcher and state may be null; without a
// matcher the owned product prefixes of the configuration decide which paths are ours;
// without a loaded shop state the shop's defaults apply (shop 1, 480 h, SameSite Lax).
// The visit takes the shop state's current generation once (Visit::State): the stage
// settles the visit with its default shop's settings, the page reads the same generation.
//
// A visit that needs a new guest session (a GET of one of our pages by a visitor who is
// not a known robot, without a complete shop cookie) gets none yet: the page pipeline
// calls CreateVisitSession once it knows the page exists, so no answer but a page
// writes visitor rows. A cookie the service cannot read, or whose checksum the shop
// would refuse, is left as it is: the page is a guest's, no rows, no Set-Cookie.
web::Middleware Session(prestashop::config::Config cfg,
                        std::shared_ptr<const prestashop::cookie::Codec> codec,
                        std::shared_ptr<const AnonymousSessionInitializer> initializer,
                        std::shared_ptr<const LanguageResolver> languageResolver,
                        std::shared_ptr<const PageMatcher> matcher,
                        std::shared_ptr<const prestashop::shop_state::Store> state = {});

// Creates the visit's pending guest session (guest and connection rows) and sets its
// cookie; nothing when the visit needs none. Call before the page's answer starts. When
// the rows cannot be written (the database is down) the page goes on without a session:
// a WARN record, the access record's "session":"unavailable", no cookie; only a visitor
// who left fails it.
web::Task<Result<void>> CreateVisitSession(web::Context& c);

// Signs the visit's session out as the shop does for a customer it cannot load or bans
// (prestashop::session::loggedOutSession: every pair dropped) and takes back any cookie
// the stage set for this answer. With startGuest, a GET of our page by a visitor who is
// no robot then gets a new guest session pending (CreateVisitSession writes its rows and
// cookie); otherwise the visitor's cookie is deleted as Cookie::logout() deletes it
// ("0", expired). Nothing when the visit's session names no customer. Call before the
// answer starts.
void LogOutVisit(web::Context& c, bool startGuest);

}  // namespace storefront::http::middleware
