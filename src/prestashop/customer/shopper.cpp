#include <utility>

#include <fmt/format.h>

#include "prestashop/customer/customer.hpp"

namespace storefront::prestashop::customer {

// MariaDB plans a prepared statement again on every execution, and each SELECT in it
// costs about as much as a join, so these statements keep to as few as the answer
// needs. Every table is reached through a key, and the subqueries take their ids from
// the parameters, not from the outer row: the server then evaluates them once while it
// plans, which turns the address into one more primary-key lookup.

// One row whatever exists: the one-row derived table carries the cart's count when the
// customer row is missing. The address is the cart's chosen one when the cart is the
// customer's and names one, else the customer's first active address.
std::string Service::ShopperQuery(std::string_view prefix) {
  return fmt::format(
      "SELECT c.id_customer AS id, c.firstname AS first_name, c.lastname AS last_name, "
      "c.email, c.active = 1 AND c.deleted = 0 AS allowed, c.passwd, c.id_default_group, "
      "a.id_country, a.id_state, a.postcode, (SELECT COALESCE(SUM(cp.quantity), 0) FROM "
      "{0}cart_product cp "
      "WHERE cp.id_cart = ?) AS cart_items "
      "FROM (SELECT 1) one "
      "LEFT JOIN {0}customer c ON c.id_customer = ? "
      "LEFT JOIN {0}cart ca ON ca.id_cart = ? AND ca.id_customer = c.id_customer "
      "LEFT JOIN {0}address a ON c.deleted = 0 AND a.deleted = 0 AND a.id_customer = "
      "c.id_customer AND a.id_address = COALESCE(NULLIF(IF(?, ca.id_address_invoice, "
      "ca.id_address_delivery), 0), (SELECT MIN(f.id_address) FROM {0}address f "
      "WHERE f.id_customer = ? AND f.deleted = 0 AND f.active = 1))",
      prefix);
}

// No row when the customer is missing (there is no cart to count); the address is the
// first active one, which the subquery has already checked.
std::string Service::ShopperWithoutCartQuery(std::string_view prefix) {
  return fmt::format(
      "SELECT c.id_customer AS id, c.firstname AS first_name, c.lastname AS last_name, "
      "c.email, c.active = 1 AND c.deleted = 0 AS allowed, c.passwd, c.id_default_group, "
      "a.id_country, a.id_state, a.postcode "
      "FROM {0}customer c "
      "LEFT JOIN {0}address a ON c.deleted = 0 AND a.id_address = (SELECT MIN(f.id_address) "
      "FROM {0}address f WHERE f.id_customer = ? AND f.deleted = 0 AND f.active = 1) "
      "WHERE c.id_customer = ?",
      prefix);
}

sql::Task<Result<Shopper>> Service::GetShopper(const RequestContext& ctx, std::int64_t customerID,
                                               std::optional<std::int64_t> cartID,
                                               bool taxByInvoiceAddress) const {
  if (!db_) co_return Fail("customer service is not initialized");
  sql::Params params;
  params.reserve(5);
  if (cartID) {
    params.emplace_back(*cartID);
    params.emplace_back(customerID);
    params.emplace_back(*cartID);
    params.emplace_back(std::int64_t(taxByInvoiceAddress ? 1 : 0));
  }
  params.emplace_back(customerID);
  if (!cartID) params.emplace_back(customerID);
  const std::string& query = cartID ? shopperQuery_ : shopperWithoutCartQuery_;
  Result<std::optional<sql::Row>> row = co_await db_->QueryRow(ctx, query, std::move(params));
  if (!row) co_return Fail(row.error());
  Shopper out;
  if (!*row) co_return out;  // no customer and no cart
  const sql::Row& r = **row;
  if (cartID) out.Cart = cart::Summary{.ID = *cartID, .TotalItems = r.Int64("cart_items")};
  if (r.IsNull("id")) co_return out;
  out.Customer = Profile{r.Int64("id"), r.Text("first_name"), r.Text("last_name"), r.Text("email")};
  out.Banned = r.Int64("allowed") == 0;
  if (!out.Banned) {
    out.Pricing = PricingProfile{.PasswordHash = r.Text("passwd"),
                                 .DefaultGroup = r.Int64("id_default_group"),
                                 .Country = r.Int64("id_country"),
                                 .State = r.Int64("id_state"),
                                 .Postcode = r.Text("postcode")};
  }
  co_return out;
}

}  // namespace storefront::prestashop::customer
