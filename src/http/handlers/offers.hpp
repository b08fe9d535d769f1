// The commerce on our pages: each product's price, availability, combinations and cart
// form as the shop computes them for this visit (its currency, country or address,
// group and language), from the pricing snapshot and the per-product rows (kept in
// memory when the store has a cache). The signed-in customer's own row comes from the
// page's read of the shopper; the offers read no customer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "prestashop/customer/shopper.hpp"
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

  // `signedIn`: the pricing profile read for the session's customer, null when there
  // is none (no customer, or one the shop bans: the page signs those out first); used
  // only while the session is logged in, else the visitor is priced as a guest.
  //
  // Fills view.Buy and view.Options: the default combination, or `combination` when it
  // is one of the product's. Up to three statements, none once the product's rows are
  // in memory.
  Task<Result<void>> FillProduct(const RequestContext& ctx, const prestashop::session::Visit& visit,
                                 const prestashop::customer::PricingProfile* signedIn,
                                 std::int64_t combination, viewmodel::ProductPageData& view) const;
  // Fills view.Offers, one per card, reading the cards' rows not in memory in two
  // statements.
  Task<Result<void>> FillCategory(const RequestContext& ctx,
                                  const prestashop::session::Visit& visit,
                                  const prestashop::customer::PricingProfile* signedIn,
                                  viewmodel::CategoryPageData& view) const;

  // The shop-wide pricing snapshot in use now (its identity tells pages apart).
  std::shared_ptr<const void> Snapshot() const { return store_->Current(); }

  // Whether the shop taxes by the cart's invoice address (else its delivery address),
  // for the shopper read; false until the pricing snapshot has loaded.
  bool TaxByInvoiceAddress() const;

  // Who is buying, as the shop prices and tokens them.
  struct Shopper {
    prestashop::pricing::Buyer Buyer;
    std::string Token;
  };

 private:
  Shopper ShopperOf(const prestashop::pricing::ShopPricing& shop,
                    const prestashop::session::Visit& visit,
                    const prestashop::customer::PricingProfile* signedIn) const;
  std::string CartAction(const prestashop::pricing::ShopPricing& shop,
                         const prestashop::session::Visit& visit) const;

  std::shared_ptr<const prestashop::pricing::Store> store_;
  OfferSettings settings_;
};

// The "id_product_attribute" of a request target's query, 0 when absent or not a number.
std::int64_t CombinationOfTarget(std::string_view target);

}  // namespace storefront::http::handlers
