// The commerce on our pages: each product's price, availability, combinations and cart
// form as the shop computes them for this visit (its currency, country or address,
// group and language), from the visit's shop state and the per-product rows (kept in
// memory when the store has a cache). The signed-in customer's own row comes from the
// page's read of the shopper; the offers read no customer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "prestashop/customer/shopper.hpp"
#include "prestashop/pricing/store.hpp"
#include "prestashop/session/visit.hpp"
#include "prestashop/shop_state/shop_state.hpp"
#include "viewmodel/pages.hpp"

namespace storefront::http::handlers {

struct OfferSettings {
  std::string ShopBaseURL;      // the shop's base URL; "" for links relative to this host
  std::string LegacyCookieKey;  // the shop's cookie_key, for the cart form's token
  bool LinkPrices = false;      // the product rule uses "{price}": cards get Offer::LinkPrice
};

// The combination a product page shows, as the shop picks it: the attribute values of
// its "group[<group id>]" fields when the query has any, else the combination its path
// names, else the product's default.
struct CombinationChoice {
  std::int64_t PathCombination = 0;
  std::optional<std::vector<std::int64_t>> GroupValues;
};

// The "group" fields of a query as the shop reads them (PHP's array of the last value per
// key, each cast to an integer; a single numeric "group" value counts as one): nullopt
// when there are none, or when "group" is empty or not a number.
std::optional<std::vector<std::int64_t>> GroupSelection(std::string_view rawQuery);

// The flags the shop's product presenter gives a product offered as `o` on `today`
// ("YYYY-MM-DD" in the shop's zone), in the shop's order (see viewmodel::Offer::Flags).
std::vector<viewmodel::Offer::Flag> ProductFlags(const prestashop::pricing::ShopPricing& shop,
                                                 const prestashop::pricing::ProductPricing& p,
                                                 const viewmodel::Offer& o, std::int64_t language,
                                                 std::string_view today);
// "YYYY-MM-DD" `days` after the day of a pricing::LocalMinute value (YYYYMMDDhhmm00);
// "" for a value that is no day.
std::string DayAfter(std::int64_t localMinute, int days);

class Offers {
 public:
  // store: the per-product rows; state: the shop-wide part, for a visit that holds no
  // generation of it (a visit settled by the visit stage holds one: that one is read).
  Offers(std::shared_ptr<const prestashop::pricing::Store> store,
         std::shared_ptr<const prestashop::shop_state::Store> state, OfferSettings settings);

  // `signedIn`: the pricing profile read for the session's customer, null when there
  // is none (no customer, or one the shop bans: the page signs those out first); used
  // only while the session is logged in, else the visitor is priced as a guest.
  //
  // Fills view.Buy and view.Options for the combination `choice` names (see
  // CombinationChoice), else the default one; each option value's URL is left for the
  // page to build. Up to three statements, none once the product's rows are in memory.
  // `choice` is taken by value (a coroutine outlives its caller's temporaries); pass a
  // named value, as g++ 12 mishandles a braced temporary passed by value to a coroutine.
  Task<Result<void>> FillProduct(const RequestContext& ctx, const prestashop::session::Visit& visit,
                                 const prestashop::customer::PricingProfile* signedIn,
                                 CombinationChoice choice, viewmodel::ProductPageData& view) const;
  // Whether `combination` is one of the product's, shown on its page (the shop sends an
  // address naming any other combination to the product's plain address).
  Task<Result<bool>> IsCombinationOf(const RequestContext& ctx,
                                     const prestashop::session::Visit& visit, std::int64_t product,
                                     std::int64_t combination) const;
  // The product rule's "{price}" for this visitor (pricing::LinkPrice); "" when the
  // product has no price rows in the shop. No statement once the product's rows are in
  // memory.
  Task<Result<std::string>> LinkPrice(const RequestContext& ctx,
                                      const prestashop::session::Visit& visit,
                                      const prestashop::customer::PricingProfile* signedIn,
                                      std::int64_t product) const;
  // Fills view.Offers, one per card, reading the cards' rows not in memory in two
  // statements.
  Task<Result<void>> FillCategory(const RequestContext& ctx,
                                  const prestashop::session::Visit& visit,
                                  const prestashop::customer::PricingProfile* signedIn,
                                  viewmodel::CategoryPageData& view) const;

  // The price index row a faceted price order reads for this visit: the currency and
  // country its prices are shown in (as the cards' prices), and the shop's defaults;
  // zeros until the pricing snapshot has loaded.
  prestashop::catalog::PriceIndexKey PriceIndexOf(
      const prestashop::session::Visit& visit,
      const prestashop::customer::PricingProfile* signedIn) const;

  // Whether the visit's shop taxes by the cart's invoice address (else its delivery
  // address), for the shopper read; false until the shop state has loaded.
  bool TaxByInvoiceAddress(const prestashop::session::Visit& visit) const;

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

  // The visit's shop's pricing-wide data, from the visit's generation of the shop state.
  std::shared_ptr<const prestashop::pricing::ShopPricing> PricingOf(
      const prestashop::session::Visit& visit) const;

  std::shared_ptr<const prestashop::pricing::Store> store_;
  std::shared_ptr<const prestashop::shop_state::Store> state_;
  OfferSettings settings_;
};

}  // namespace storefront::http::handlers
