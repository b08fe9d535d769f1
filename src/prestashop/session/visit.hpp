// One visit to the service: what the path names, who the visitor is and which of the
// shop's language and shop apply. Settled once per request by the visit stage and read
// by everything after it; nothing here knows of HTTP.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/task.hpp"
#include "prestashop/cookie/session_context.hpp"

namespace storefront::prestashop::shop_state {
struct State;  // shop_state/shop_state.hpp: the visit holds it, the pages read it
}  // namespace storefront::prestashop::shop_state

namespace storefront::prestashop::session {

enum class PageKind { None, Product, Category };

// The page a path names. Kind None: neither rule matched.
struct PageMatch {
  PageKind Kind = PageKind::None;
  std::int64_t ID = 0;
  std::string Slug;
  // A product path's combination ("/men/1-2-t-shirt.html": 2); 0 when it names none.
  std::int64_t ProductAttributeID = 0;
};

// What each of the shop's two page rules recognised in the path; each rule is asked
// once per request.
struct RuleMatches {
  std::optional<PageMatch> Product;
  std::optional<PageMatch> Category;

  // The product page wins over the category page.
  PageMatch Page() const {
    if (Product) return *Product;
    if (Category) return *Category;
    return {};
  }
};

// The visitor's side of the exchange, as the shop's visitor rows record it.
struct Client {
  std::string Address;           // the client's IP address (a port after it is ignored)
  std::string Referer;           // the Referer field, as sent
  std::string RequestURI;        // raw path and query, as sent ("/" when empty)
  std::string Host{};            // the host the visitor asked for, as the shop reads it (port kept)
  std::string UserAgent{};       // the User-Agent field, as sent
  std::string AcceptLanguage{};  // the Accept-Language field, as sent
  // The page the visit lands on, recorded as the connection's page.
  PageKind Page = PageKind::None;
  std::int64_t PageObject = 0;  // the product's or category's id
};

// An answer the shop gives before any page: a request for a host that is none of its
// URLs goes to its main URL.
struct ShopRedirect {
  int Status = 0;  // 301 or 302
  std::string Location;
  bool NoCache = false;  // with "Cache-Control: no-cache"
};

struct Visit {
  // The generation of the shop state the visit was settled with: the page reads the same
  // one for its whole life.
  std::shared_ptr<const shop_state::State> State;
  std::string Path;  // the decoded request path
  RuleMatches Rules;
  PageMatch Page;  // Rules.Page()
  // Whether the visit is to one of our pages: a rule matched, or (without rules) the
  // path is under an owned prefix. Only such visits create sessions and write cookies.
  bool Owned = false;
  Client Visitor;
  // The visitor's PrestaShop session; never null once the stage has run.
  std::shared_ptr<cookie::SessionContext> Session;
  // The page's language: the path's language, else the session's, else 1.
  std::int64_t LanguageID = 1;
  // The session's shop, else 1.
  std::int64_t ShopID = 1;
  // The visit's country as the shop's context has it: the one detected for a visitor
  // without a currency yet, else the shop's default (0: unknown, the pricing's default).
  std::int64_t CountryID = 0;
  // Set when the shop would send the request elsewhere before showing any page.
  std::optional<ShopRedirect> Redirect;
  // "/" + the path's first segment when it is 2 to 5 bytes, in its own case: the
  // prefix our links carry.
  std::string LanguagePrefix;
  // The visit needs a new guest session (its rows and cookie): the page pipeline makes it
  // with one explicit call (middleware::CreateVisitSession) after its page read
  // succeeded, before it renders.
  bool NeedsSession = false;
  // On our pages when the session names a customer: the page pipeline may sign the
  // session out as the shop's Cookie::logout() does (middleware::LogOutVisit) once it
  // knows the customer.
  bool MayLogOut = false;
};

}  // namespace storefront::prestashop::session
