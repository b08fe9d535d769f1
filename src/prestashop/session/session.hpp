// New anonymous visitor sessions: a guest row and a connection row in the shop's
// database, and the session record the cookie is written from.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prestashop/configuration/configuration.hpp"
#include "prestashop/cookie/session_context.hpp"
#include "prestashop/session/settings.hpp"
#include "prestashop/session/visit.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::session {

// The shop defaults a new session starts from.
struct defaults {
  std::int64_t LanguageID = 1;
  std::int64_t CurrencyID = 1;
  std::int64_t ShopID = 1;
  std::int64_t ShopGroupID = 1;
  std::string CountryISO = "US";
  std::int64_t CountryID = 0;  // PS_COUNTRY_DEFAULT (0: none)
  TimeZone Zone;               // of the shop's dates (UTC when empty)
};

// Column names and values of a row to insert.
struct rowValues {
  std::vector<std::string> columns;
  sql::Params values;
};

class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix);

  // Inserts the guest and the connection of the visit's shop (`shop`, its settings) in
  // one transaction and returns the new "anonymous" session. The inserts run detached
  // from ctx's cancellation under their own deadline, so a visitor who leaves never
  // leaves a guest without its connection.
  sql::Task<Result<cookie::SessionContext>> NewAnonymous(const RequestContext& ctx,
                                                         std::shared_ptr<const ShopSettings> shop,
                                                         const Client& visitor,
                                                         std::string_view cookieName) const;

  // Reads one shop's settings (defaults, cookie and time zone configuration from its
  // configuration values, the two tables' columns, its domains, countries, currencies
  // and URLs): part of the shop state.
  sql::Task<Result<ShopSettings>> LoadSettings(const RequestContext& ctx,
                                               const configuration::Values& config,
                                               std::int64_t shopID, std::int64_t shopGroupID) const;

  // Steps of NewAnonymous, exposed for tests.
  sql::Task<Result<defaults>> loadDefaults(const RequestContext& ctx,
                                           const configuration::Values& config, std::int64_t shopID,
                                           std::int64_t shopGroupID) const;
  sql::Task<Result<rowValues>> guestInsert(const RequestContext& ctx, const Client& visitor = {},
                                           const ShopSettings* shop = nullptr) const;
  sql::Task<Result<rowValues>> connectionInsert(const RequestContext& ctx, const defaults& def,
                                                std::int64_t guestID, const Client& visitor,
                                                std::int64_t pageID = 0) const;
  // The shop's active domains (ShopSettings::Domains), the main URL's first.
  sql::Task<Result<std::vector<std::string>>> loadDomains(const RequestContext& ctx,
                                                          std::int64_t shopID) const;
  sql::Task<Result<std::set<std::string>>> tableColumns(const RequestContext& ctx,
                                                        std::string_view tableName) const;
  // The countries, currencies, shop URLs and the guest's and page's names of `into`.
  sql::Task<Result<void>> loadVisitorData(const RequestContext& ctx, ShopSettings& into) const;
  // The connection's page (Page::getCurrentId): the row of the page type and object,
  // made when the shop has none yet; 0 when it cannot be made.
  sql::Task<Result<std::int64_t>> pageID(const RequestContext& ctx, const ShopSettings& shop,
                                         PageKind kind, std::int64_t object) const;

 private:
  std::uint64_t id_;  // tells this service's kept page ids from another's
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::string countryQuery_, domainsQuery_;
  std::string countriesQuery_, currenciesQuery_, urlsQuery_, namesQuery_;
  std::string pageTypeQuery_, pageTypeInsert_, pageQuery_, pageInsert_;
};

std::shared_ptr<Service> NewService(std::shared_ptr<sql::DB> db, std::string prefix);

std::string insertQuery(std::string_view tableName, const std::vector<std::string>& columns);
std::string placeholders(size_t n);
// An IPv4 address (or an IPv4-mapped IPv6 one, with or without port) as a number; 0
// for other IPv6 addresses and unparsable text.
std::uint32_t ipAsUint32(std::string_view address);
std::string anonymousChecksum(std::initializer_list<std::int64_t> values);

// The Referer as the shop stores it in connections.http_referer: only an absolute
// http(s) URL naming another host than `host` (the request's Host, its port included, so
// the shop's own pages at a port count as another host, as for the shop; "www." ignored
// on both), invalid UTF-8 dropped, cut to 254 bytes on a character boundary; "" otherwise.
std::string shopReferer(std::string_view referer, std::string_view host);

// Whether the user agent is one of the robots the shop writes no visitor rows for (the
// names of the shop's Connection robot list, matched in any letter case).
bool isRobot(std::string_view userAgent);

// A shop cookie completed with a new guest session: every pair read is kept, id_guest and
// id_connections are set from `created`, and date_add, id_lang and id_currency are added
// from it when the cookie has none. The key order is the read order, additions last,
// except that a new cookie (`fresh`: the visitor sent none) starts with its date_add, as
// the shop writes it.
cookie::SessionContext completeSession(const cookie::SessionContext& read,
                                       const cookie::SessionContext& created, bool fresh = false);

// What the shop makes of the customer a session names (config/config.inc.php, then
// FrontController::init).
enum class CustomerStanding {
  // No customer named: id_customer absent or (int) 0.
  Guest,
  // The row loads and Customer::isBanned() is false (active, not deleted).
  SignedIn,
  // No such row: config.inc.php calls Cookie::logout() and the page is a guest's.
  Unknown,
  // The row loads but is inactive or deleted (Customer::isBanned()): FrontController::init
  // calls Customer::logout() and redirects to the Referer, else to the home page.
  Banned,
};
// `found`: a customer row with the session's id exists; `allowed`: it is active and not
// deleted.
CustomerStanding customerStanding(const cookie::SessionContext& session, bool found, bool allowed);

// The session Cookie::logout() leaves: every pair dropped (language, currency, cart and
// guest too), the cookie's name and parse status kept.
cookie::SessionContext loggedOutSession(const cookie::SessionContext& read);

}  // namespace storefront::prestashop::session
