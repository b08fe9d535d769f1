#include "http/handlers/offers.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "prestashop/pricing/offer.hpp"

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
  const std::int64_t day = localMinute / 1000000;
  return fmt::format("{:04}-{:02}-{:02}", day / 10000, day / 100 % 100, day % 100);
}

// PHP's (int) of a string: blanks, a sign and the leading digits, saturating; 0 without.
std::int64_t PHPInt(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
    s.remove_prefix(1);
  }
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') break;
    const int d = c - '0';
    if (v > (kMax - d) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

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

// Form decoding of one query component: "+" is a blank, "%XX" a byte.
std::string DecodeComponent(std::string_view s) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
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
  o.AvailableDate = a.AvailableDate;
  o.CanOrder = a.CanOrder;
  return o;
}

// Price, amount and currency of one product for the shopper; a currency or language the
// snapshot does not know leaves the price hidden rather than failing the page.
viewmodel::Offer PriceOffer(const pricing::ShopPricing& shop, const pricing::ProductPricing& p,
                            const pricing::Buyer& buyer, std::string_view today) {
  auto price = pricing::Price(shop, p, buyer);
  viewmodel::Offer o = MakeOffer(shop, p, price ? &*price : nullptr, buyer.Language, today);
  if (price && price->Visible) {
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
  const pricing::Combination* best = nullptr;
  int bestScore = -1;
  for (const pricing::Combination& c : all.Items) {
    if (group >= c.Attributes.size() || c.Attributes[group] != value) continue;
    int score = 0;
    for (std::size_t k = 0; k < c.Attributes.size() && k < current.Attributes.size(); ++k)
      if (k != group && c.Attributes[k] == current.Attributes[k]) score += 2;
    const bool orderable = !shop.StockManagement || c.Quantity > 0 || product.OutOfStock == 1 ||
                           (product.OutOfStock == 2 && shop.OrderOutOfStock);
    if (orderable) score += 1;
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
    const std::string name = DecodeComponent(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : DecodeComponent(pair.substr(eq + 1));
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
      next = std::max(next, PHPInt(key) + 1);
    }
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return e.first == key; });
    if (it != entries.end()) {
      it->second = std::move(value);
    } else {
      entries.emplace_back(std::move(key), std::move(value));
    }
  }
  if (scalar) {
    // empty() in PHP: "" and "0" are empty; anything else that is not a number is refused.
    if (scalar->empty() || *scalar == "0" || !PHPNumeric(*scalar)) return std::nullopt;
    return std::vector<std::int64_t>{PHPInt(*scalar)};
  }
  if (entries.empty()) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(entries.size());
  for (const auto& [key, value] : entries) out.push_back(PHPInt(value));
  return out;
}

Offers::Offers(std::shared_ptr<const pricing::Store> store, OfferSettings settings)
    : store_(std::move(store)), settings_(std::move(settings)) {}

bool Offers::TaxByInvoiceAddress() const {
  const auto shop = store_->Current();
  return shop && shop->TaxByInvoiceAddress;
}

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

Task<Result<void>> Offers::FillProduct(const RequestContext& ctx,
                                       const prestashop::session::Visit& visit,
                                       const prestashop::customer::PricingProfile* signedIn,
                                       CombinationChoice choice,
                                       viewmodel::ProductPageData& view) const {
  const auto shop = store_->Current();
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
  view.Buy.CartAction = CartAction(*shop, visit);
  view.Buy.Token = shopper.Token;
  if (chosen == nullptr) co_return Result<void>{};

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
                                           std::int64_t productID,
                                           std::int64_t combination) const {
  const auto shop = store_->Current();
  if (!shop || combination <= 0) co_return false;
  auto loaded = co_await store_->Product(ctx, visit.ShopID, productID, visit.LanguageID);
  if (!loaded) co_return Fail(loaded.error());
  if (!*loaded || !(*loaded)->HasCombinations || !shop->CombinationsActive) co_return false;
  auto read =
      co_await store_->ProductCombinations(ctx, visit.ShopID, (*loaded)->Product, visit.LanguageID);
  if (!read) co_return Fail(read.error());
  co_return *read && (*read)->Find(combination) != nullptr;
}

Task<Result<void>> Offers::FillCategory(const RequestContext& ctx,
                                        const prestashop::session::Visit& visit,
                                        const prestashop::customer::PricingProfile* signedIn,
                                        viewmodel::CategoryPageData& view) const {
  const auto& cards = view.Category.Products;
  view.Offers.assign(cards.size(), viewmodel::Offer{});
  const auto shop = store_->Current();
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
    // A card adds only products without combinations: the others need a choice first.
    if (p->HasCombinations) o.CanOrder = false;
    o.CartAction = action;
    o.Token = shopper.Token;
  }
  co_return Result<void>{};
}

}  // namespace storefront::http::handlers
