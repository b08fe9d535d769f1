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

#include "prestashop/cookie/session_context.hpp"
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
};

// Column names and values of a row to insert.
struct rowValues {
  std::vector<std::string> columns;
  sql::Params values;
};

class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix);

  // Inserts the guest and the connection and returns the new "anonymous" session.
  sql::Task<Result<cookie::SessionContext>> NewAnonymous(const RequestContext& ctx,
                                                         const Client& visitor,
                                                         std::string_view cookieName) const;

  // Steps of NewAnonymous, exposed for tests.
  sql::Task<Result<defaults>> loadDefaults(const RequestContext& ctx) const;
  sql::Task<Result<std::int64_t>> insertGuest(const RequestContext& ctx) const;
  sql::Task<Result<std::int64_t>> insertConnection(const RequestContext& ctx, const defaults& def,
                                                   std::int64_t guestID,
                                                   const Client& visitor) const;
  sql::Task<Result<rowValues>> guestInsert(const RequestContext& ctx) const;
  sql::Task<Result<rowValues>> connectionInsert(const RequestContext& ctx, const defaults& def,
                                                std::int64_t guestID, const Client& visitor) const;
  sql::Task<Result<std::set<std::string>>> tableColumns(const RequestContext& ctx,
                                                        std::string_view tableName) const;

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::string configQuery_, shopQuery_, countryQuery_;
};

std::shared_ptr<Service> NewService(std::shared_ptr<sql::DB> db, std::string prefix);

std::string insertQuery(std::string_view tableName, const std::vector<std::string>& columns);
std::string placeholders(size_t n);
// An IPv4 address (or an IPv4-mapped IPv6 one, with or without port) as a number; 0
// for other IPv6 addresses and unparsable text.
std::uint32_t ipAsUint32(std::string_view address);
std::string anonymousChecksum(std::initializer_list<std::int64_t> values);

}  // namespace storefront::prestashop::session
