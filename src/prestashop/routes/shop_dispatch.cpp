#include "prestashop/routes/shop_dispatch.hpp"

namespace storefront::prestashop::routes {

ShopDispatch::ShopDispatch(std::shared_ptr<const ProductRoute> product,
                           std::shared_ptr<const CategoryRoute> category,
                           std::shared_ptr<const OtherRoutes> others)
    : product_(std::move(product)), category_(std::move(category)), others_(std::move(others)) {}

bool ShopDispatch::picksOther(ShopRule rule, bool byRule, std::string_view path) const {
  if (!others_) return false;
  return byRule ? others_->MatchesBefore(rule, path) : others_->FirstMatch(path).has_value();
}

PagePick ShopDispatch::Pick(std::string_view path) const {
  PagePick out;
  if (auto p = product_->MatchInfo(path);
      p && !picksOther(ShopRule::Product, product_->MatchesRule(path), path)) {
    out.Product = std::move(p);
  }
  if (auto c = category_->MatchInfo(path);
      c && !picksOther(ShopRule::Category, category_->MatchesRule(path), path)) {
    out.Category = std::move(c);
  }
  return out;
}

}  // namespace storefront::prestashop::routes
