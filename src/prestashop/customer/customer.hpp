// The signed-in customer's name as pages show it, read from the shop's database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/catalog/not_found.hpp"
#include "prestashop/customer/shopper.hpp"
#include "prestashop/model/customer.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::customer {

// The same distinguished error as the catalogue's.
using catalog::ErrNotFound;

// Reads customers; immutable after construction and shared by all requests.
class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix);

  // Any customer row with that id (active, deleted and guest flags are not looked
  // at); ErrNotFound() when there is none.
  sql::Task<Result<Profile>> GetByID(const RequestContext& ctx, std::int64_t id) const;

  // The customer (as GetByID, absent instead of ErrNotFound), their pricing profile and
  // the cart's item count in one statement. The address is the cart's invoice address
  // when the shop taxes by it, else its delivery one, when the cart is the customer's;
  // otherwise the customer's first active address.
  sql::Task<Result<Shopper>> GetShopper(const RequestContext& ctx, std::int64_t customerID,
                                        std::optional<std::int64_t> cartID,
                                        bool taxByInvoiceAddress) const;
  // The statements GetShopper sends, public so their plans can be checked. With a cart,
  // its parameters in this order: cart, customer, cart, tax by invoice address (0 or 1),
  // customer. Without one: customer, customer.
  static std::string ShopperQuery(std::string_view prefix);
  static std::string ShopperWithoutCartQuery(std::string_view prefix);

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::string byIDQuery_;
  std::string shopperQuery_;
  std::string shopperWithoutCartQuery_;
};

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix);

}  // namespace storefront::prestashop::customer
