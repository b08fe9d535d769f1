/*
 * Asks the combined matchers in list order and stops at the first that owns the path, sharing
 * ownership of them through shared pointers.
 */
#include "prestashop/routes/matcher.hpp"

namespace storefront::prestashop::routes {

bool combinedMatcher::Owns(std::string_view path) const {
  for (const auto& m : matchers_) {
    if (m && m->Owns(path)) return true;
  }
  return false;
}

std::shared_ptr<const combinedMatcher> CombineMatchers(
    std::vector<std::shared_ptr<const RouteMatcher>> matchers) {
  return std::make_shared<const combinedMatcher>(std::move(matchers));
}

}  // namespace storefront::prestashop::routes
