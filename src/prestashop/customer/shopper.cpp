#include <utility>

#include <fmt/format.h>

#include "prestashop/customer/customer.hpp"

namespace storefront::prestashop::customer {

// One row whatever exists: the one-row derived table carries the cart's count when the
// customer row is missing. Every table is reached through a key: the customer, the cart
// and the chosen address by primary key, the cart's lines by their key's prefix, the
// first address by the customer's index.
std::string Service::ShopperQuery(std::string_view prefix) {
  return fmt::format(
      "SELECT c.id_customer AS id, c.firstname AS first_name, c.lastname AS last_name, "
      "c.email, c.deleted = 0 AS priced, c.passwd, c.id_default_group, a.id_country, "
      "a.id_state, a.postcode, (SELECT COALESCE(SUM(cp.quantity), 0) FROM {0}cart_product cp "
      "WHERE cp.id_cart = ?) AS cart_items "
      "FROM (SELECT 1) one "
      "LEFT JOIN {0}customer c ON c.id_customer = ? "
      "LEFT JOIN {0}address a ON c.deleted = 0 AND a.deleted = 0 AND a.id_customer = "
      "c.id_customer AND a.id_address = COALESCE(NULLIF((SELECT IF(?, ca.id_address_invoice, "
      "ca.id_address_delivery) FROM {0}cart ca WHERE ca.id_cart = ? AND "
      "ca.id_customer = c.id_customer), 0), (SELECT MIN(f.id_address) FROM {0}address f "
      "WHERE f.id_customer = c.id_customer AND f.deleted = 0 AND f.active = 1))",
      prefix);
}

sql::Task<Result<Shopper>> Service::GetShopper(const RequestContext& ctx, std::int64_t customerID,
                                               std::optional<std::int64_t> cartID,
                                               bool taxByInvoiceAddress) const {
  if (!db_) co_return Fail("customer service is not initialized");
  const std::int64_t cart = cartID.value_or(0);
  sql::Params params;
  params.reserve(4);
  params.emplace_back(cart);
  params.emplace_back(customerID);
  params.emplace_back(std::int64_t(taxByInvoiceAddress ? 1 : 0));
  params.emplace_back(cart);
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, shopperQuery_, std::move(params));
  if (!row) co_return Fail(row.error());
  Shopper out;
  if (!*row) co_return out;  // the derived table always gives a row; kept for safety
  const sql::Row& r = **row;
  if (cartID) out.Cart = cart::Summary{.ID = cart, .TotalItems = r.Int64("cart_items")};
  if (r.IsNull("id")) co_return out;
  out.Customer = Profile{r.Int64("id"), r.Text("first_name"), r.Text("last_name"), r.Text("email")};
  if (r.Int64("priced") != 0) {
    out.Pricing = PricingProfile{.PasswordHash = r.Text("passwd"),
                                 .DefaultGroup = r.Int64("id_default_group"),
                                 .Country = r.Int64("id_country"),
                                 .State = r.Int64("id_state"),
                                 .Postcode = r.Text("postcode")};
  }
  co_return out;
}

}  // namespace storefront::prestashop::customer
