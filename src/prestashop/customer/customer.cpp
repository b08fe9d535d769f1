/*
 * Builds the customer statements once, at construction, and reads a single customer by id. The
 * table prefix becomes part of the SQL text, while the id is bound as a parameter on each call.
 */
#include "prestashop/customer/customer.hpp"

#include <utility>

#include <fmt/format.h>

namespace storefront::prestashop::customer {

// The queries read the member prefix_, as the parameter has been moved from by then. This relies
// on prefix_ being declared before them, because members are initialized in declaration order.
Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      byIDQuery_(fmt::format("SELECT id_customer AS id, firstname AS first_name, lastname AS "
                             "last_name, email FROM {}customer WHERE id_customer = ? LIMIT 1",
                             prefix_)),
      shopperQuery_(ShopperQuery(prefix_)),
      shopperWithoutCartQuery_(ShopperWithoutCartQuery(prefix_)) {}

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return Service(std::move(db), std::move(prefix));
}

sql::Task<Result<Profile>> Service::GetByID(const RequestContext& ctx, std::int64_t id) const {
  if (!db_) co_return Fail("customer service is not initialized");
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, byIDQuery_, sql::Params(1, sql::Param(id)));
  // A failed query is an error in the outer Result; a missing customer is a successful result
  // holding no row.
  if (!row) co_return Fail(row.error());
  if (!*row) co_return Fail(ErrNotFound());
  const sql::Row& r = **row;
  co_return Profile{r.Int64("id"), r.Text("first_name"), r.Text("last_name"), r.Text("email")};
}

}  // namespace storefront::prestashop::customer
