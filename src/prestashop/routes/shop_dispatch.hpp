// Which of our two page rules the shop's own dispatcher would pick for a path: the shop
// tries its rules in a fixed order (ShopRule), so a rule it tries before ours (a CMS page,
// a module, a brand ...) takes the path, and a path that only our fallback shapes
// recognise is no page of ours when any other shop rule matches it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"

namespace storefront::prestashop::routes {

// What the path names among our pages, as the shop's dispatcher sees it.
struct PagePick {
  std::optional<ProductMatch> Product;
  std::optional<CategoryMatch> Category;
};

// Immutable; safe for concurrent use.
class ShopDispatch {
 public:
  // `others` null: the shop has no other rules (tests, older set-ups).
  ShopDispatch(std::shared_ptr<const ProductRoute> product,
               std::shared_ptr<const CategoryRoute> category,
               std::shared_ptr<const OtherRoutes> others = nullptr);

  // The rules run on the path, every time.
  PagePick Pick(std::string_view path) const;

 private:
  // Whether the shop gives the path to another rule than `rule`; byRule: the path matched
  // the shop's own rule, not only our fallback shapes.
  bool picksOther(ShopRule rule, bool byRule, std::string_view path) const;

  std::shared_ptr<const ProductRoute> product_;
  std::shared_ptr<const CategoryRoute> category_;
  std::shared_ptr<const OtherRoutes> others_;
};

}  // namespace storefront::prestashop::routes
