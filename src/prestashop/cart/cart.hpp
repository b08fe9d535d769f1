// The visitor's cart as pages show it: the number of items in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "prestashop/model/cart.hpp"
#include "sql/db.hpp"

namespace storefront::prestashop::cart {

// Reads item counts from the shop's cart lines; immutable, shared by all requests.
class Service {
 public:
  Service(std::shared_ptr<sql::DB> db, std::string prefix);

  // A cart without lines, or no cart at all, is zero items, not an error.
  sql::Task<Result<Summary>> SummaryByID(const RequestContext& ctx, std::int64_t cartID) const;

 private:
  std::shared_ptr<sql::DB> db_;
  std::string prefix_;
  std::string summaryQuery_;
};

Service NewService(std::shared_ptr<sql::DB> db, std::string prefix);

}  // namespace storefront::prestashop::cart
