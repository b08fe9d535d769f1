#include "http/handlers/offers.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/text.hpp"
#include "prestashop/pricing/offer.hpp"
#include "web/context.hpp"

namespace storefront::http::handlers {
namespace {

namespace pricing = prestashop::pricing;

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "YYYY-MM-DD" of a LocalMinute value.
std::string Today(std::int64_t localMinute) {
  // Dropping six digits leaves the date: 20240517093000 / 1000000 is 20240517, which is then split
  // into 2024, 05 and 17.
  const std::int64_t day = localMinute / 1000000;
  return fmt::format("{:04}-{:02}-{:02}", day / 10000, day / 100 % 100, day % 100);
}

}  // namespace

std::string DayAfter(std::int64_t localMinute, int days) {
  using namespace std::chrono;
  const std::int64_t day = localMinute / 1000000;
  const year_month_day from{year(static_cast<int>(day / 10000)),
                            month(static_cast<unsigned>(day / 100 % 100)),
                            std::chrono::day(static_cast<unsigned>(day % 100))};
  if (!from.ok()) return {};
  const year_month_day to{sys_days(from) + std::chrono::days(days)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(to.year()),
                     static_cast<unsigned>(to.month()), static_cast<unsigned>(to.day()));
}

namespace {

// How long the shop's theme tells search engines a product's price holds.
constexpr int kPriceValidDays = 15;

// PHP's is_numeric, for the plain decimal forms a query carries.
bool PHPNumeric(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) {
    s.remove_suffix(1);
  }
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  bool digit = false, dot = false;
  for (const char c : s) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digit;
}

// The page's offer from the computed price and the availability rules.
viewmodel::Offer MakeOffer(const pricing::ShopPricing& shop, const pricing::ProductPricing& p,
                           const pricing::DisplayPrice* price, std::int64_t language,
                           std::string_view today) {
  viewmodel::Offer o;
  o.ProductID = p.Product;
  o.CombinationID = p.DefaultCombination;
  o.MinimalQuantity = p.MinimalQuantity;
  o.OnlineOnly = p.OnlineOnly;
  o.PriceVisible = price != nullptr && price->Visible;
  if (o.PriceVisible) {
    o.PriceText = price->Text;
    o.TaxLabel = price->Label;
    o.RegularPriceText = price->RegularText;
    o.ReductionText = price->ReductionText;
  }
  const pricing::Availability a =
      pricing::Availabilities(shop, p, language, o.PriceVisible, today, p.MinimalQuantity);
  o.Availability = a.State == pricing::StockState::InStock ? viewmodel::Offer::Stock::InStock
                   : a.State == pricing::StockState::BackOrder
                       ? viewmodel::Offer::Stock::BackOrder
                       : viewmodel::Offer::Stock::OutOfStock;
  o.AvailabilityText = a.Text;
  o.LastItems = a.LastItems;
  o.AvailableDate = a.AvailableDate;
  o.CanOrder = a.CanOrder;
  // As the shop's product page: the quantity when it shows them, the product has stock
  // in all (its own row) and is for sale.
  const std::int64_t total = p.HasCombinations ? p.TotalQuantity : p.Quantity;
  if (shop.DisplayQuantities && shop.StockManagement && total > 0 && p.AvailableForOrder &&
      !shop.CatalogMode) {
    o.ShownQuantity = p.Quantity;
    o.QuantityPlural = total > 1;
  }
  o.Flags = ProductFlags(shop, p, o, language, today);
  return o;
}

// Price, amount and currency of one product for the shopper; a currency or language the
// snapshot does not know leaves the price hidden rather than failing the page.
viewmodel::Offer PriceOffer(const pricing::ShopPricing& shop, const pricing::ProductPricing& p,
                            const pricing::Buyer& buyer, std::string_view today) {
  auto price = pricing::Price(shop, p, buyer);
  viewmodel::Offer o = MakeOffer(shop, p, price ? &*price : nullptr, buyer.Language, today);
  if (price && price->Visible) {
    // Currency 0 in the buyer means the shop's default. If the snapshot lacks the currency, the
    // amount is written with 2 decimals and the ISO code stays unset.
    const std::int64_t currency = buyer.Currency != 0 ? buyer.Currency : shop.DefaultCurrency;
    const auto cur = shop.Currencies.find(currency);
    const int precision = cur == shop.Currencies.end() ? 2 : cur->second.Precision;
    o.PriceAmount = price->Amount.ToString(precision);
    if (cur != shop.Currencies.end()) o.CurrencyISO = cur->second.Iso;
  }
  return o;
}

// The combination a value of a group chooses: the one with this value that keeps most
// of the current choice's other values, an orderable one first.
const pricing::Combination* Choose(const pricing::Combinations& all,
                                   const pricing::Combination& current, std::size_t group,
                                   std::int64_t value, const pricing::ProductPricing& product,
                                   const pricing::ShopPricing& shop) {
  // Attributes are matched by position, one per group. Each other value kept scores 2 and being
  // orderable scores 1, so stock decides just between equal matches: keeping two values without
  // stock (4) beats keeping one with stock (3). The result is null when no combination has the
  // value.
  const pricing::Combination* best = nullptr;
  int bestScore = -1;
  for (const pricing::Combination& c : all.Items) {
    if (group >= c.Attributes.size() || c.Attributes[group] != value) continue;
    int score = 0;
    for (std::size_t k = 0; k < c.Attributes.size() && k < current.Attributes.size(); ++k)
      if (k != group && c.Attributes[k] == current.Attributes[k]) score += 2;
    // Quantity stops mattering when the shop does not manage stock, when the product's OutOfStock
    // is 1, or when it is 2 and the shop allows such orders.
    const bool orderable = !shop.StockManagement || c.Quantity > 0 || product.OutOfStock == 1 ||
                           (product.OutOfStock == 2 && shop.OrderOutOfStock);
    if (orderable) score += 1;
    // Strictly greater, so the earliest combination wins a tie.
    if (score > bestScore) best = &c, bestScore = score;
  }
  return best;
}

}  // namespace

std::optional<std::vector<std::int64_t>> GroupSelection(std::string_view rawQuery) {
  // PHP keeps one entry per key, where the key first appeared, with its last value;
  // "group[]" appends. A plain "group" holds one value, and a later "group[...]" turns
  // it into an array again.
  std::vector<std::pair<std::string, std::string>> entries;
  std::optional<std::string> scalar;
  std::int64_t next = 0;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string name = web::DecodeQueryComponent(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? "" : web::DecodeQueryComponent(pair.substr(eq + 1));
    if (name == "group") {
      entries.clear();
      next = 0;
      scalar = std::move(value);
      continue;
    }
    if (!name.starts_with("group[")) continue;
    const std::size_t close = name.find(']');
    if (close == std::string::npos) continue;
    scalar.reset();
    std::string key = name.substr(6, close - 6);
    if (key.empty()) key = std::to_string(next);
    if (PHPNumeric(key) && key.find('.') == std::string::npos) {
      next = std::max(next, PhpIntCast(key) + 1);
    }
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (it != entries.end()) {
      it->second = std::move(value);
    } else {
      entries.emplace_back(std::move(key), std::move(value));
    }
  }
  if (scalar) {
    // empty() in PHP: "" and "0" are empty; anything else that is not a number is refused.
    if (scalar->empty() || *scalar == "0" || !PHPNumeric(*scalar)) return std::nullopt;
    return std::vector<std::int64_t>{PhpIntCast(*scalar)};
  }
  if (entries.empty()) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(entries.size());
  for (const auto& [key, value] : entries) out.push_back(PhpIntCast(value));
  return out;
}

namespace {

// "YYYY-MM-DD" `days` before `day` (days from the civil calendar's epoch and back).
std::string DaysBefore(std::string_view day, std::int64_t days) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(std::string(day).c_str(), "%d-%d-%d", &y, &m, &d) != 3) return std::string(day);
  // Howard Hinnant's days_from_civil and civil_from_days.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t z = std::int64_t(era) * 146097 + doe - 719468 - days;
  z += 719468;
  const std::int64_t era2 = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe2 = z - era2 * 146097;
  const std::int64_t yoe2 = (doe2 - doe2 / 1460 + doe2 / 36524 - doe2 / 146096) / 365;
  const std::int64_t doy2 = doe2 - (365 * yoe2 + yoe2 / 4 - yoe2 / 100);
  const std::int64_t mp = (5 * doy2 + 2) / 153;
  const std::int64_t dd = doy2 - (153 * mp + 2) / 5 + 1;
  const std::int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t yy = yoe2 + era2 * 400 + (mm <= 2);
  return fmt::format("{:04}-{:02}-{:02}", yy, mm, dd);
}

}  // namespace

// The flags the shop's product presenter gives a product (ProductLazyArray::getFlags).
// "New": added on a day after `today` less PS_NB_DAYS_NEW_PRODUCT days, as the shop's
// DATEDIFF over the product's date_add; the out-of-stock flag when orders are denied and
// the product (all its combinations) has no stock.
std::vector<viewmodel::Offer::Flag> ProductFlags(const pricing::ShopPricing& shop,
                                                 const pricing::ProductPricing& p,
                                                 const viewmodel::Offer& o, std::int64_t language,
                                                 std::string_view today) {
  std::vector<viewmodel::Offer::Flag> out;
  if (o.PriceVisible && p.OnlineOnly) out.push_back({"online-only", "Online only"});
  if (o.PriceVisible && p.OnSale && !shop.CatalogMode) out.push_back({"on-sale", "On sale!"});
  if (o.PriceVisible && !o.ReductionText.empty()) out.push_back({"discount", o.ReductionText});
  if (!p.DateAdd.empty() && p.DateAdd > DaysBefore(today, shop.NewProductDays)) {
    out.push_back({"new", "New"});
  }
  if (p.IsPack) out.push_back({"pack", "Pack"});
  const bool denied = p.OutOfStock == 0 || (p.OutOfStock == 2 && !shop.OrderOutOfStock);
  const std::int64_t stock = p.HasCombinations ? p.TotalQuantity : p.Quantity;
  if (shop.ShowOutOfStockFlag && shop.StockManagement && denied && stock <= 0) {
    const auto labels = shop.Labels.find(language);
    out.push_back({"out_of_stock", labels == shop.Labels.end() ? "" : labels->second.OutOfStock});
  }
  return out;
}

Offers::Offers(std::shared_ptr<const pricing::Store> store,
               std::shared_ptr<const prestashop::shop_state::Store> state, OfferSettings settings)
    : store_(std::move(store)), state_(std::move(state)), settings_(std::move(settings)) {}

std::shared_ptr<const pricing::ShopPricing> Offers::PricingOf(
    const prestashop::session::Visit& visit) const {
  auto state = visit.State ? visit.State : state_ ? state_->Current() : nullptr;
  if (!state) return nullptr;
  return state->For(visit.ShopID).Pricing;
}

bool Offers::TaxByInvoiceAddress(const prestashop::session::Visit& visit) const {
  const auto shop = PricingOf(visit);
  return shop && shop->TaxByInvoiceAddress;
}

// The rewritten address needs both rewriting and a cart path for the visit's language: prefix
// "/en" and path "cart" give "/en/cart" after the base URL. Otherwise the index.php form is used,
// which carries the language as id_lang.
std::string Offers::CartAction(const pricing::ShopPricing& shop,
                               const prestashop::session::Visit& visit) const {
  if (shop.Rewriting) {
    const auto it = shop.CartPaths.find(visit.LanguageID);
    if (it != shop.CartPaths.end() && !it->second.empty())
      return settings_.ShopBaseURL + visit.LanguagePrefix + "/" + it->second;
  }
  return fmt::format("{}/index.php?controller=cart&id_lang={}", settings_.ShopBaseURL,
                     visit.LanguageID);
}

Offers::Shopper Offers::ShopperOf(const pricing::ShopPricing& shop,
                                  const prestashop::session::Visit& visit,
                                  const prestashop::customer::PricingProfile* signedIn) const {
  Shopper s;
  pricing::Buyer& b = s.Buyer;
  const auto& session = *visit.Session;
  b.Shop = visit.ShopID;
  b.Language = visit.LanguageID;
  b.Now = pricing::LocalMinute(shop.TimeZone, NowMillis());
  if (session.CurrencyID && shop.Currencies.contains(*session.CurrencyID))
    b.Currency = *session.CurrencyID;
  // The visit's country (the one the shop detected for a new visitor), else the default.
  b.Country = visit.CountryID != 0 ? visit.CountryID : shop.DefaultCountry;
  std::string_view passwd;
  if (session.CustomerID && session.IsLoggedIn && signedIn) {
    b.Customer = *session.CustomerID;
    b.SignedIn = true;
    b.Group = signedIn->DefaultGroup;
    passwd = signedIn->PasswordHash;
    if (signedIn->Country != 0) {
      b.Country = signedIn->Country;
      b.State = signedIn->State;
      b.Zip = signedIn->Postcode;
    }
  }
  s.Token = pricing::StaticToken(settings_.LegacyCookieKey, b.Customer, passwd);
  return s;
}

prestashop::catalog::PriceIndexKey Offers::PriceIndexOf(
    const prestashop::session::Visit& visit,
    const prestashop::customer::PricingProfile* signedIn) const {
  const auto shop = PricingOf(visit);
  if (!shop) return {};
  const pricing::Buyer b = ShopperOf(*shop, visit, signedIn).Buyer;
  return {.Currency = b.Currency != 0 ? b.Currency : shop->DefaultCurrency,
          .Country = b.Country,
          .FallbackCurrency = shop->DefaultCurrency,
          .FallbackCountry = shop->DefaultCountry};
}

Task<Result<void>> Offers::FillProduct(const RequestContext& ctx,
                                       const prestashop::session::Visit& visit,
                                       const prestashop::customer::PricingProfile* signedIn,
                                       CombinationChoice choice,
                                       viewmodel::ProductPageData& view) const {
  const auto shop = PricingOf(visit);
  if (!shop) co_return Result<void>{};
  const Shopper shopper = ShopperOf(*shop, visit, signedIn);
  auto loaded = co_await store_->Product(ctx, visit.ShopID, view.Product.ID, visit.LanguageID);
  if (!loaded) co_return Fail(loaded.error());
  if (!*loaded) co_return Result<void>{};
  const pricing::ProductPricing& product = **loaded;
  const std::string today = Today(shopper.Buyer.Now);

  std::shared_ptr<const pricing::Combinations> kept;
  if (product.HasCombinations && shop->CombinationsActive) {
    auto read =
        co_await store_->ProductCombinations(ctx, visit.ShopID, product.Product, visit.LanguageID);
    if (!read) co_return Fail(read.error());
    kept = std::move(*read);
  }
  static const pricing::Combinations kNone;
  const pricing::Combinations& combinations = kept ? *kept : kNone;
  const pricing::Combination* chosen = choice.GroupValues
                                           ? combinations.ByAttributes(*choice.GroupValues)
                                           : combinations.Find(choice.PathCombination);
  if (chosen == nullptr) chosen = combinations.Find(product.DefaultCombination);
  const pricing::ProductPricing priced =
      chosen ? pricing::ForCombination(product, *chosen) : product;

  view.Buy = PriceOffer(*shop, priced, shopper.Buyer, today);
  view.Buy.PriceValidUntil = DayAfter(shopper.Buyer.Now, kPriceValidDays);
  view.Buy.CartAction = CartAction(*shop, visit);
  view.Buy.Token = shopper.Token;
  if (chosen == nullptr) co_return Result<void>{};
  view.CombinationImages = chosen->Images;

  // Each value names the combination it chooses; the page builds its address.
  for (std::size_t g = 0; g < combinations.Groups.size(); ++g) {
    const pricing::AttributeGroup& group = combinations.Groups[g];
    viewmodel::OptionGroup out;
    out.ID = group.ID;
    out.Name = group.Name;
    out.Type =
        group.Type == pricing::AttributeGroup::Kind::Color   ? viewmodel::OptionGroup::Kind::Color
        : group.Type == pricing::AttributeGroup::Kind::Radio ? viewmodel::OptionGroup::Kind::Radio
                                                             : viewmodel::OptionGroup::Kind::Select;
    for (const pricing::AttributeValue& v : group.Values) {
      const pricing::Combination* target = Choose(combinations, *chosen, g, v.ID, priced, *shop);
      if (target == nullptr) continue;
      const pricing::ProductPricing forTarget = pricing::ForCombination(priced, *target);
      const pricing::Availability a =
          pricing::Availabilities(*shop, forTarget, visit.LanguageID, view.Buy.PriceVisible, today,
                                  forTarget.MinimalQuantity);
      out.Values.push_back(viewmodel::OptionValue{
          .Name = v.Name,
          .Color = v.Color,
          .CombinationID = target->ID,
          .URL = {},
          .Selected = g < chosen->Attributes.size() && chosen->Attributes[g] == v.ID,
          .Available = a.CanOrder,
          .AttributeID = v.ID,
      });
    }
    view.Options.push_back(std::move(out));
  }
  co_return Result<void>{};
}

Task<Result<bool>> Offers::IsCombinationOf(const RequestContext& ctx,
                                           const prestashop::session::Visit& visit,
                                           std::int64_t productID, std::int64_t combination) const {
  const auto shop = PricingOf(visit);
  if (!shop || combination <= 0) co_return false;
  auto loaded = co_await store_->Product(ctx, visit.ShopID, productID, visit.LanguageID);
  if (!loaded) co_return Fail(loaded.error());
  if (!*loaded || !(*loaded)->HasCombinations || !shop->CombinationsActive) co_return false;
  auto read =
      co_await store_->ProductCombinations(ctx, visit.ShopID, (*loaded)->Product, visit.LanguageID);
  if (!read) co_return Fail(read.error());
  co_return *read && (*read)->Find(combination) != nullptr;
}

Task<Result<std::string>> Offers::LinkPrice(const RequestContext& ctx,
                                            const prestashop::session::Visit& visit,
                                            const prestashop::customer::PricingProfile* signedIn,
                                            std::int64_t productID) const {
  const auto shop = PricingOf(visit);
  if (!shop) co_return std::string();
  const Shopper shopper = ShopperOf(*shop, visit, signedIn);
  auto loaded = co_await store_->Product(ctx, visit.ShopID, productID, visit.LanguageID);
  if (!loaded) co_return Fail(loaded.error());
  if (!*loaded) co_return std::string();
  co_return pricing::LinkPrice(*shop, **loaded, shopper.Buyer);
}

Task<Result<void>> Offers::FillCategory(const RequestContext& ctx,
                                        const prestashop::session::Visit& visit,
                                        const prestashop::customer::PricingProfile* signedIn,
                                        viewmodel::CategoryPageData& view) const {
  const auto& cards = view.Category.Products;
  view.Offers.assign(cards.size(), viewmodel::Offer{});
  const auto shop = PricingOf(visit);
  if (!shop || cards.empty()) co_return Result<void>{};
  const Shopper shopper = ShopperOf(*shop, visit, signedIn);
  std::vector<std::int64_t> ids;
  ids.reserve(cards.size());
  for (const auto& card : cards) ids.push_back(card.ID);
  auto loaded = co_await store_->Products(ctx, visit.ShopID, ids, visit.LanguageID);
  if (!loaded) co_return Fail(loaded.error());
  const std::string today = Today(shopper.Buyer.Now);
  const std::string action = CartAction(*shop, visit);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const pricing::ProductPricing* p = (*loaded)[i].get();
    if (p == nullptr) continue;
    viewmodel::Offer& o = view.Offers[i];
    o = PriceOffer(*shop, *p, shopper.Buyer, today);
    if (settings_.LinkPrices) o.LinkPrice = pricing::LinkPrice(*shop, *p, shopper.Buyer);
    // A card adds only products without combinations: the others need a choice first.
    if (p->HasCombinations) o.CanOrder = false;
    o.CartAction = action;
    o.Token = shopper.Token;
  }
  co_return Result<void>{};
}

}  // namespace storefront::http::handlers
