// Path ownership: does the service render this path itself?
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace storefront::prestashop::routes {

// One question asked on every request. Implementations are immutable and safe for
// concurrent use.
class RouteMatcher {
 public:
  virtual ~RouteMatcher() = default;
  virtual bool Owns(std::string_view path) const = 0;
};

// An ordered list of matchers: a path is owned when any of them owns it. Null
// entries are skipped; an empty list owns nothing.
class combinedMatcher final : public RouteMatcher {
 public:
  explicit combinedMatcher(std::vector<std::shared_ptr<const RouteMatcher>> matchers)
      : matchers_(std::move(matchers)) {}
  bool Owns(std::string_view path) const override;

 private:
  std::vector<std::shared_ptr<const RouteMatcher>> matchers_;
};

// Start-up passes the product route first, then the category route.
std::shared_ptr<const combinedMatcher> CombineMatchers(
    std::vector<std::shared_ptr<const RouteMatcher>> matchers);

}  // namespace storefront::prestashop::routes
