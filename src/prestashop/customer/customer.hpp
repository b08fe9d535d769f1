// The signed-in customer's name as pages show it, read from the shop's database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/catalog/not_found.hpp"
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

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::string byIDQuery_;
};

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix);

}  // namespace storefront::prestashop::customer
