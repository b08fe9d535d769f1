// The commerce on our pages: each product's price, availability, combinations and cart
// form as the shop computes them for this visit (its currency, country or address,
// group and language), from the pricing snapshot and the per-product rows (kept in
// memory when the store has a cache; the visitor's own rows are read per view).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/session/visit.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::http::handlers {

struct OfferSettings {
  std::string ShopBaseURL;      // the shop's base URL; "" for links relative to this host
  std::string LegacyCookieKey;  // the shop's cookie_key, for the cart form's token
};

class Offers {
 public:
  Offers(std::shared_ptr<const prestashop::pricing::Store> store, OfferSettings settings);

  // Fills view.Buy and view.Options: the default combination, or `combination` when it
  // is one of the product's. Up to four statements, none for a guest once the
  // product's rows are in memory.
  Task<Result<void>> FillProduct(const RequestContext& ctx, const prestashop::session::Visit& visit,
                                 std::int64_t combination, viewmodel::ProductPageData& view) const;
  // Fills view.Offers, one per card, reading the cards' rows not in memory in two
  // statements.
  Task<Result<void>> FillCategory(const RequestContext& ctx,
                                  const prestashop::session::Visit& visit,
                                  viewmodel::CategoryPageData& view) const;

  // The shop-wide pricing snapshot in use now (its identity tells pages apart).
  std::shared_ptr<const void> Snapshot() const { return store_->Current(); }

  // Who is buying, as the shop prices and tokens them.
  struct Shopper {
    prestashop::pricing::Buyer Buyer;
    std::string Token;
  };

 private:
  Task<Result<Shopper>> ReadShopper(const RequestContext& ctx,
                                    const prestashop::pricing::ShopPricing& shop,
                                    const prestashop::session::Visit& visit) const;
  std::string CartAction(const prestashop::pricing::ShopPricing& shop,
                         const prestashop::session::Visit& visit) const;

  std::shared_ptr<const prestashop::pricing::Store> store_;
  OfferSettings settings_;
  std::string shopperQuery_;
};

// The "id_product_attribute" of a request target's query, 0 when absent or not a number.
std::int64_t CombinationOfTarget(std::string_view target);

}  // namespace storefront::http::handlers
