/*
 * Sums the quantities of a cart's lines with one SQL statement, built once with the table prefix
 * and run for each lookup with the cart id as its one parameter.
 */
#include "prestashop/cart/cart.hpp"

#include <utility>

#include <fmt/format.h>

namespace storefront::prestashop::cart {

Service::Service(std::shared_ptr<sql::DB> db, std::string prefix)
    : db_(std::move(db)),
      prefix_(std::move(prefix)),
      summaryQuery_(fmt::format("SELECT id_cart AS id, COALESCE(SUM(quantity), 0) AS total_items "
                                "FROM {}cart_product WHERE id_cart = ? GROUP BY id_cart",
                                prefix_)) {}

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix) {
  return Service(std::move(db), std::move(prefix));
}

sql::Task<Result<Summary>> Service::SummaryByID(const RequestContext& ctx,
                                                std::int64_t cartID) const {
  if (!db_) co_return Fail("cart service is not initialized");
  Result<std::optional<sql::Row>> row =
      co_await db_->QueryRow(ctx, summaryQuery_, sql::Params(1, sql::Param(cartID)));
  if (!row) co_return Fail(row.error());
  // GROUP BY gives no row at all for a cart without lines, so COALESCE does not cover that case
  // and the zero is filled in here.
  if (!*row) co_return Summary{.ID = cartID, .TotalItems = 0};
  co_return Summary{(*row)->Int64("id"), (*row)->Int64("total_items")};
}

}  // namespace storefront::prestashop::cart
