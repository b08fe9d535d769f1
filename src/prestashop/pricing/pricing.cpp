#include "prestashop/pricing/pricing.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>
#include <tuple>

namespace storefront::prestashop::pricing {
namespace {

// Zip codes compare as the database's case-insensitive collation compares them
// (trailing spaces ignored).
int CompareZip(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter text sorts first, so "750" comes before "75001".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Whether text reads as the number 0 the way the database converts text to a number
// (its leading numeric part; none at all is 0), as in `zipcode_to = 0`.
bool NumericZero(std::string_view s) {
  // For example "00000" and "0A1" read as zero, the latter because the scan stops at the A;
  // "01000" does not, because of its 1.
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool dot = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (c != '0') return false;
  }
  return true;
}

// The rule rows that apply to an address, most specific first, as the shop selects them:
// the state's or every state's, the zip in a range or a rule without zip (or for exactly
// this zip).
Decimal TaxRate(const ShopPricing& shop, std::int64_t rulesGroup, const Buyer& buyer) {
  if (!shop.TaxEnabled) return Decimal();
  const auto it = shop.TaxRules.find(rulesGroup);
  if (it == shop.TaxRules.end()) return Decimal();
  const std::string_view zip = buyer.Zip.empty() ? std::string_view("0") : buyer.Zip;
  std::vector<const TaxRule*> rows;
  for (const TaxRule& r : it->second) {
    if (r.Country != buyer.Country || (r.State != 0 && r.State != buyer.State)) continue;
    // Both ends are included and compared as text: "75000" to "75999" covers "75001".
    const bool inRange = CompareZip(r.ZipFrom, zip) <= 0 && CompareZip(zip, r.ZipTo) <= 0;
    const bool noZip =
        NumericZero(r.ZipTo) && (NumericZero(r.ZipFrom) || CompareZip(r.ZipFrom, zip) == 0);
    if (inRange || noZip) rows.push_back(&r);
  }
  // Descending zips and state put rows that name a zip or state before those with 0; the ID
  // settles ties so that the order does not vary.
  std::sort(rows.begin(), rows.end(), [](const TaxRule* a, const TaxRule* b) {
    if (int c = CompareZip(a->ZipFrom, b->ZipFrom)) return c > 0;
    if (int c = CompareZip(a->ZipTo, b->ZipTo)) return c > 0;
    if (a->State != b->State) return a->State > b->State;
    return a->ID < b->ID;
  });
  if (rows.empty()) return Decimal();
  // The most specific row says how its taxes add up; a row of behaviour 0 ends the list.
  const int behavior = rows.front()->Behavior;
  const Decimal hundred = Decimal::FromInt(100), one = Decimal::FromInt(1);
  Decimal sum, product = one;
  for (const TaxRule* r : rows) {
    const Decimal rate = r->Rate.IsNegative() ? -r->Rate : r->Rate;
    sum = sum + rate;
    product = product * (one + rate / hundred);
    // Tested after the addition, so the row that ends the list still counts.
    if (r->Behavior == 0) break;
  }
  // For rates 20 and 5, behaviour 2 compounds to (1.2 * 1.05 - 1) * 100 = 26, and behaviour 1 adds
  // up to 25.
  return behavior == 2 ? (product - one) * hundred : sum;
}

// The field comes from the row, where 0 stands for every value; a 0 in the query matches just such
// rows.
bool Matches(std::int64_t field, std::int64_t value) { return field == 0 || field == value; }

struct Query {
  std::int64_t Shop, Currency, Country, Group, Customer, Combination;
};

enum class Field { Other, Shop, Currency, Country, Group, Customer };

// The weight of each dimension in a row's score: "id_customer" always outranks the
// configured order; the last field weighs 2, the one before it 4, and so on.
std::vector<std::pair<Field, int>> Weights(const std::vector<std::string>& priorities) {
  std::vector<std::string_view> order{"id_customer"};
  order.insert(order.end(), priorities.begin(), priorities.end());
  std::vector<std::pair<Field, int>> out;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // Read from the end: for priorities id_shop, id_currency, id_country, id_group the weights are
    // group 2, country 4, currency 8, shop 16, customer 32. Each power of two exceeds the sum of
    // the smaller ones, so an earlier field cannot be outvoted. An unknown name scores nothing but
    // still takes up its position.
    const std::string_view f = order[order.size() - 1 - k];
    const Field field = f == "id_shop"       ? Field::Shop
                        : f == "id_currency" ? Field::Currency
                        : f == "id_country"  ? Field::Country
                        : f == "id_group"    ? Field::Group
                        : f == "id_customer" ? Field::Customer
                                             : Field::Other;
    if (field != Field::Other) out.emplace_back(field, 1 << std::min<std::size_t>(k + 1, 30));
  }
  return out;
}

int Score(const SpecificPrice& sp, const Query& q,
          const std::vector<std::pair<Field, int>>& weights) {
  int score = 0;
  for (const auto& [field, weight] : weights) {
    const bool hit = (field == Field::Shop && sp.Shop == q.Shop) ||
                     (field == Field::Currency && sp.Currency == q.Currency) ||
                     (field == Field::Country && sp.Country == q.Country) ||
                     (field == Field::Group && sp.Group == q.Group) ||
                     (field == Field::Customer && sp.Customer == q.Customer);
    if (hit) score += weight;
  }
  return score;
}

// Filters the rows on dimensions, quantity and time, then keeps the one with the highest key. The
// result points into product.SpecificPrices, so the product must outlive it; null means no row
// applies. Priorities set on the product replace the shop's.
const SpecificPrice* ChooseSpecificPrice(const ShopPricing& shop, const ProductPricing& product,
                                         const Query& q, std::int64_t now) {
  if (!shop.SpecificPricesActive) return nullptr;
  const auto weights = Weights(product.Priorities.empty() ? shop.Priorities : product.Priorities);
  const SpecificPrice* best = nullptr;
  int bestScore = 0;
  for (const SpecificPrice& sp : product.SpecificPrices) {
    if (!Matches(sp.Shop, q.Shop) || !Matches(sp.Currency, q.Currency) ||
        !Matches(sp.Country, q.Country) || !Matches(sp.Group, q.Group) ||
        !Matches(sp.Product, product.Product) || !Matches(sp.Customer, q.Customer) ||
        !Matches(sp.Combination, q.Combination))
      continue;
    if (sp.FromQuantity > 1) continue;
    // A 0 leaves that end of the window open, and both ends are inclusive.
    if ((sp.From != 0 && now < sp.From) || (sp.To != 0 && now > sp.To)) continue;
    const int score = Score(sp, q, weights);
    // The shop's order: combination rows, larger quantities, product rows before price
    // rules, then the score, the later end, the later start.
    auto key = [](const SpecificPrice& s, int sc) {
      // The greatest tuple wins. Negating Rule puts product rows (rule 0) above price rules, and
      // negating ID lets the lowest ID settle a tie; an open end, To 0, ranks below a dated one.
      return std::tuple(s.Combination, s.FromQuantity, -s.Rule, sc, s.To, s.From, -s.ID);
    };
    if (best == nullptr || key(sp, score) > key(*best, bestScore)) {
      best = &sp;
      bestScore = score;
    }
  }
  return best;
}

struct Context {
  const ShopPricing& shop;
  const ProductPricing& product;
  const SpecificPrice* specific;
  const Currency& currency;
  std::int64_t group;
  Decimal taxFactor;  // 1 + rate / 100
  Decimal ecoFactor;  // the same for the eco-tax's own tax rules group
};

// The eco-tax the price carries, before its tax and in the default currency: the shown
// combination's when it has one of its own, else the product's.
Decimal EcotaxOf(const ProductPricing& p) {
  return p.CombinationEcotax.IsNegative() || p.CombinationEcotax.IsZero() ? p.Ecotax
                                                                          : p.CombinationEcotax;
}

// 1 + the rate of the shop's eco-tax rules group (PS_ECOTAX_TAX_RULES_GROUP_ID) for the
// buyer's address; 1 for a product without eco-tax, which needs none.
Decimal EcoFactor(const ShopPricing& shop, const ProductPricing& product, const Buyer& buyer) {
  if (shop.EcotaxTaxRulesGroup == 0 || EcotaxOf(product).IsZero()) return Decimal::FromInt(1);
  return Decimal::FromInt(1) +
         TaxRate(shop, shop.EcotaxTaxRulesGroup, buyer) / Decimal::FromInt(100);
}

// Rates are relative to the default currency: 10 at a rate of 1.1 gives 11.
Decimal Convert(const Context& c, Decimal v) {
  return c.currency.ID == c.shop.DefaultCurrency ? v : v * c.currency.ConversionRate;
}

struct Options {
  bool useTax = true;
  bool useReduction = true;
  bool onlyReduction = false;
  int decimals = 6;
  bool useGroup = true;
};

// One run of the shop's price computation for quantity 1.
Decimal Compute(const Context& c, Options o) {
  const SpecificPrice* sp = c.specific;
  const bool fixed = sp != nullptr && !sp->Price.IsNegative();
  Decimal price = fixed ? sp->Price : c.product.BasePrice;
  // A fixed price in a given currency is already in that currency.
  if (!(fixed && sp->Currency != 0)) price = Convert(c, price);
  if (c.shop.CombinationsActive && (!fixed || sp->Combination == 0))
    price = price + Convert(c, c.product.CombinationImpact);
  const bool useTax = o.useTax && c.shop.TaxEnabled;
  if (useTax) price = price * c.taxFactor;
  // The eco-tax comes on top, with its own tax, before any reduction (so a percentage
  // off takes it too).
  if (const Decimal eco = EcotaxOf(c.product); !eco.IsZero())
    price = price + (useTax ? Convert(c, eco) * c.ecoFactor : Convert(c, eco));

  Decimal reduction;
  if (sp != nullptr) {
    if (sp->Percentage) {
      reduction = price * sp->Reduction;
    } else {
      reduction = sp->Currency == 0 ? Convert(c, sp->Reduction) : sp->Reduction;
      if (!useTax && sp->ReductionTaxIncluded) reduction = reduction / c.taxFactor;
      if (useTax && !sp->ReductionTaxIncluded) reduction = reduction * c.taxFactor;
    }
  }
  if (o.onlyReduction) return reduction.Round(o.decimals, c.shop.Rounding);
  if (o.useReduction) price = price - reduction;

  if (c.shop.GroupsActive && o.useGroup) {
    const auto& reductions = c.product.GroupReductions;
    const auto it = std::find_if(reductions.begin(), reductions.end(),
                                 [&](const auto& r) { return r.first == c.group; });
    if (it != reductions.end()) {
      price = price - price * it->second;
    } else if (const auto g = c.shop.Groups.find(c.group); g != c.shop.Groups.end()) {
      price = price - price * g->second.Reduction / Decimal::FromInt(100);
    }
  }
  price = price.Round(o.decimals, c.shop.Rounding);
  return price.IsNegative() ? Decimal() : price;
}

}  // namespace

// A group set on the buyer overrides the three defaults for visitors, guests and signed-in
// customers.
std::int64_t EffectiveGroup(const ShopPricing& shop, const Buyer& buyer) {
  if (buyer.Group != 0) return buyer.Group;
  if (buyer.Customer == 0) return shop.UnidentifiedGroup;
  return buyer.SignedIn ? shop.CustomerGroup : shop.GuestGroup;
}

std::string PHPFloatText(Decimal v) {
  const double d = std::strtod(v.ToString(Decimal::kScale).c_str(), nullptr);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14G", d);
  std::string text(buf);
  const std::size_t e = text.find('E');
  if (e == std::string::npos) return text;
  // PHP writes "1.0E+25" and "1.5E-7" where C writes "1E+25" and "1.5E-07".
  std::string mantissa = text.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  const char sign = text[e + 1];
  std::size_t digits = e + 2;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  return mantissa + "E" + sign + text.substr(digits);
}

std::string LinkPrice(const ShopPricing& shop, const ProductPricing& product, const Buyer& buyer) {
  const std::int64_t currencyID = buyer.Currency != 0 ? buyer.Currency : shop.DefaultCurrency;
  const auto cur = shop.Currencies.find(currencyID);
  if (cur == shop.Currencies.end()) return {};
  const std::int64_t group = EffectiveGroup(shop, buyer);
  const Query q{buyer.Shop,     currencyID,
                buyer.Country,  group,
                buyer.Customer, shop.CombinationsActive ? product.DefaultCombination : 0};
  // Tax excluded, yet the rate still takes the tax out of a tax-included amount off.
  const Context c{
      shop,
      product,
      ChooseSpecificPrice(shop, product, q, buyer.Now),
      cur->second,
      group,
      Decimal::FromInt(1) + TaxRate(shop, product.TaxRulesGroup, buyer) / Decimal::FromInt(100),
      EcoFactor(shop, product, buyer)};
  const Decimal price = Compute(c, {.useTax = false});
  return price.IsZero() ? std::string() : PHPFloatText(price);
}

Result<DisplayPrice> Price(const ShopPricing& shop, const ProductPricing& product,
                           const Buyer& buyer) {
  const std::int64_t currencyID = buyer.Currency != 0 ? buyer.Currency : shop.DefaultCurrency;
  const auto cur = shop.Currencies.find(currencyID);
  if (cur == shop.Currencies.end()) return Fail("unknown currency");
  const auto money = shop.Money.find({currencyID, buyer.Language});
  if (money == shop.Money.end()) return Fail("no currency format for the language");
  const std::int64_t group = EffectiveGroup(shop, buyer);
  const auto groupRow = shop.Groups.find(group);
  const bool groupTaxExcluded = groupRow != shop.Groups.end() && groupRow->second.TaxExcluded;
  const bool groupSeesPrices =
      !shop.GroupsActive || groupRow == shop.Groups.end() || groupRow->second.ShowPrices;
  if (shop.CatalogMode || !groupSeesPrices || !product.ShowPrice) {
    DisplayPrice hidden;
    hidden.Visible = false;
    return hidden;
  }

  const Query q{buyer.Shop,     currencyID,
                buyer.Country,  group,
                buyer.Customer, shop.CombinationsActive ? product.DefaultCombination : 0};
  const Context c{
      shop,
      product,
      ChooseSpecificPrice(shop, product, q, buyer.Now),
      cur->second,
      group,
      Decimal::FromInt(1) + TaxRate(shop, product.TaxRulesGroup, buyer) / Decimal::FromInt(100),
      EcoFactor(shop, product, buyer)};
  const int precision = cur->second.Precision;

  // The amounts the shop's product listing computes: which are rounded to the currency's
  // precision, and when, depends on the group's display method.
  Decimal shown, regular, reduction, reductionWithTax;
  const bool includeTaxes = shop.TaxEnabled && !groupTaxExcluded;
  if (groupTaxExcluded) {
    shown = Compute(c, {.useTax = false, .decimals = precision}).Round(precision, shop.Rounding);
    regular = Compute(c, {.useTax = false, .useReduction = false, .decimals = 2});
  } else if (includeTaxes) {
    shown = Compute(c, {}).Round(precision, shop.Rounding);
    regular = Compute(c, {.useReduction = false});
  } else {
    shown = Compute(c, {.useTax = false});
    regular = Compute(c, {.useTax = false, .useReduction = false});
  }
  reductionWithTax = Compute(c, {.onlyReduction = true});
  reduction =
      includeTaxes ? reductionWithTax : Compute(c, {.useTax = false, .onlyReduction = true});

  DisplayPrice out;
  const MoneyFormat& fmt = *money->second;
  out.Amount = shown.Round(precision, RoundMode::HalfUp);
  out.Text = fmt.Format(shown);
  out.TaxIncluded = includeTaxes;
  // The theme's price block: "No tax" for a shop without tax, else the label when the
  // visitor's country has display_tax_label (FrontController::getDisplayTaxesLabel).
  if (!shop.TaxEnabled) {
    out.Tax = TaxLabel::NoTax;
    out.Label = "No tax";
  } else if (shop.TaxLabelCountries.contains(buyer.Country)) {
    out.Tax = includeTaxes ? TaxLabel::Included : TaxLabel::Excluded;
    out.Label = includeTaxes ? "Tax included" : "Tax excluded";
  }
  if (c.specific == nullptr || reductionWithTax.IsZero()) return out;

  out.SpecificPriceID = c.specific->ID;
  out.Regular = regular.Round(precision, RoundMode::HalfUp);
  out.RegularText = fmt.Format(regular);
  if (c.specific->Percentage) {
    const auto numbers = shop.Numbers.find(buyer.Language);
    if (numbers == shop.Numbers.end()) return Fail("no number format for the language");
    const Decimal percent =
        (c.specific->Reduction * Decimal::FromInt(100)).Round(2, RoundMode::HalfUp);
    out.Reduction = ReductionKind::Percentage;
    out.ReductionText = numbers->second->Format(-percent) + "%";
  } else {
    out.Reduction = ReductionKind::Amount;
    out.ReductionText = "-" + fmt.Format(reduction);
  }
  return out;
}

namespace {

// The buyer's context for a computation, or nullptr for a currency the shop lacks.
struct Priced {
  const Currency* currency = nullptr;
  std::int64_t group = 0;
  Decimal rate;  // percent
};

Priced PricedFor(const ShopPricing& shop, const ProductPricing& product, const Buyer& buyer) {
  Priced p;
  const std::int64_t currencyID = buyer.Currency != 0 ? buyer.Currency : shop.DefaultCurrency;
  const auto cur = shop.Currencies.find(currencyID);
  if (cur == shop.Currencies.end()) return p;
  p.currency = &cur->second;
  p.group = EffectiveGroup(shop, buyer);
  p.rate = TaxRate(shop, product.TaxRulesGroup, buyer);
  return p;
}

bool GroupTaxExcluded(const ShopPricing& shop, std::int64_t group) {
  const auto g = shop.Groups.find(group);
  return g != shop.Groups.end() && g->second.TaxExcluded;
}

// The buyer's rows from more than one unit as SpecificPrice::getQuantityDiscounts keeps
// them: by quantity, price rules after the product's rows, then by score, later end and
// later start; one row per quantity and combination (the first in that order).
std::vector<const SpecificPrice*> VolumeRows(const ShopPricing& shop, const ProductPricing& product,
                                             const Query& q, std::int64_t now) {
  const auto weights = Weights(product.Priorities.empty() ? shop.Priorities : product.Priorities);
  std::vector<std::pair<const SpecificPrice*, int>> rows;
  for (const SpecificPrice& sp : product.SpecificPrices) {
    if (!Matches(sp.Shop, q.Shop) || !Matches(sp.Currency, q.Currency) ||
        !Matches(sp.Country, q.Country) || !Matches(sp.Group, q.Group) ||
        !Matches(sp.Product, product.Product) || !Matches(sp.Customer, q.Customer) ||
        !Matches(sp.Combination, q.Combination))
      continue;
    if ((sp.From != 0 && now < sp.From) || (sp.To != 0 && now > sp.To)) continue;
    rows.emplace_back(&sp, Score(sp, q, weights));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    const SpecificPrice& x = *a.first;
    const SpecificPrice& y = *b.first;
    if (x.FromQuantity != y.FromQuantity) return x.FromQuantity < y.FromQuantity;
    if (x.Rule != y.Rule) return x.Rule < y.Rule;
    if (a.second != b.second) return a.second > b.second;
    if (x.To != y.To) return x.To > y.To;
    if (x.From != y.From) return x.From > y.From;
    return x.ID < y.ID;
  });
  std::map<std::int64_t, int> lastQuantity;  // by combination
  std::vector<const SpecificPrice*> out;
  for (const auto& [sp, score] : rows) {
    const auto last = lastQuantity.find(sp->Combination);
    if (last != lastQuantity.end() && last->second == sp->FromQuantity) continue;
    lastQuantity[sp->Combination] = sp->FromQuantity;
    if (sp->FromQuantity > 1) out.push_back(sp);
  }
  return out;
}

}  // namespace

Result<std::vector<QuantityDiscount>> QuantityDiscounts(const ShopPricing& shop,
                                                        const ProductPricing& product,
                                                        const Buyer& buyer) {
  std::vector<QuantityDiscount> out;
  if (!shop.SpecificPricesActive || shop.CatalogMode || !product.ShowPrice) return out;
  const Priced b = PricedFor(shop, product, buyer);
  if (b.currency == nullptr) return Fail("unknown currency");
  const auto money = shop.Money.find({b.currency->ID, buyer.Language});
  if (money == shop.Money.end()) return Fail("no currency format for the language");
  const MoneyFormat& fmt = *money->second;
  const auto groupRow = shop.Groups.find(b.group);
  if (shop.GroupsActive && groupRow != shop.Groups.end() && !groupRow->second.ShowPrices)
    return out;

  const Query q{buyer.Shop,     b.currency->ID,
                buyer.Country,  b.group,
                buyer.Customer, shop.CombinationsActive ? product.DefaultCombination : 0};
  const std::vector<const SpecificPrice*> rows = VolumeRows(shop, product, q, buyer.Now);
  if (rows.empty()) return out;

  // The price each row starts from: the product's own for one unit, without its specific
  // price's reduction, tax as the group's display method says, in the buyer's currency.
  const bool taxIncluded = !GroupTaxExcluded(shop, b.group);
  const Decimal one = Decimal::FromInt(1), hundred = Decimal::FromInt(100);
  const Decimal factor = one + b.rate / hundred;
  const Context base{shop,
                     product,
                     ChooseSpecificPrice(shop, product, q, buyer.Now),
                     *b.currency,
                     b.group,
                     factor,
                     EcoFactor(shop, product, buyer)};
  const Decimal initial = Compute(base, {.useTax = taxIncluded, .useReduction = false});
  const auto convert = [&](Decimal v) {
    return b.currency->ID == shop.DefaultCurrency ? v : v * b.currency->ConversionRate;
  };

  for (const SpecificPrice* sp : rows) {
    QuantityDiscount d;
    d.Quantity = sp->FromQuantity;
    d.Percentage = sp->Percentage;
    const bool rt = sp->ReductionTaxIncluded;
    // An amount in every currency is the default currency's, shown in the buyer's.
    Decimal reduction = sp->Reduction;
    if (!sp->Percentage && sp->Currency == 0) reduction = convert(reduction);
    Decimal real, discountPrice;
    if (!sp->Price.IsNegative()) {
      // A price of its own, in the default currency.
      // The shop's formatter adds the product's eco-tax as stored (no tax on it).
      Decimal current = convert((taxIncluded ? sp->Price * factor : sp->Price) + product.Ecotax);
      Decimal withTax;
      if (!sp->Percentage) {
        if (!rt && taxIncluded) reduction = reduction * factor;
        withTax = taxIncluded ? reduction : (rt ? reduction / factor : reduction);
        current = current - withTax;
      } else {
        current = current * (one - reduction);
      }
      real = initial.IsNegative() || initial.IsZero() ? current : initial - current;
      discountPrice = initial - real;
      if (shop.DisplayDiscountPrice) {
        d.Discount = !rt && sp->Price.IsZero() ? fmt.Format(initial - initial * withTax)
                                               : fmt.Format(initial - real);
      } else {
        d.Discount = fmt.Format(real);
      }
    } else if (!sp->Percentage) {
      real = taxIncluded ? (rt ? reduction : reduction * factor)
                         : (!rt ? reduction : reduction / factor);
      discountPrice = initial - real;
      d.Discount = shop.DisplayDiscountPrice ? fmt.Format(initial - real) : fmt.Format(real);
    } else {
      real = sp->Reduction * hundred;
      discountPrice = initial - initial * sp->Reduction;
      if (shop.DisplayDiscountPrice) {
        // The shop's formatter has no tax-included reduction to take off here: it shows
        // the price itself for a percentage given tax excluded.
        d.Discount = fmt.Format(!rt ? initial : discountPrice);
      } else {
        d.Discount = PHPFloatText(real) + "%";
      }
    }
    d.RealValue = PHPFloatText(real);
    const Decimal quantity = Decimal::FromInt(d.Quantity);
    d.Save = fmt.Format(initial * quantity - discountPrice * quantity);
    out.push_back(std::move(d));
  }
  return out;
}

std::string EcotaxText(const ShopPricing& shop, const ProductPricing& product, const Buyer& buyer,
                       const DisplayPrice& shown) {
  if (!shown.Visible) return {};
  Decimal eco = EcotaxOf(product);
  if (eco.IsNegative() || eco.IsZero()) return {};
  const Priced b = PricedFor(shop, product, buyer);
  if (b.currency == nullptr) return {};
  const auto money = shop.Money.find({b.currency->ID, buyer.Language});
  if (money == shop.Money.end()) return {};
  // With its tax when prices are shown with theirs, in the buyer's currency.
  if (shown.TaxIncluded) eco = eco * EcoFactor(shop, product, buyer);
  if (b.currency->ID != shop.DefaultCurrency) eco = eco * b.currency->ConversionRate;
  return money->second->Format(eco);
}

std::string NoPackPriceText(const ShopPricing& shop, const ProductPricing& pack,
                            const std::vector<std::pair<ProductPricing, std::int64_t>>& items,
                            const Buyer& buyer) {
  if (items.empty() || shop.CatalogMode || !pack.ShowPrice) return {};
  const Priced b = PricedFor(shop, pack, buyer);
  if (b.currency == nullptr) return {};
  const auto money = shop.Money.find({b.currency->ID, buyer.Language});
  if (money == shop.Money.end()) return {};
  const bool taxIncluded = shop.TaxEnabled && !GroupTaxExcluded(shop, b.group);
  // Each product's price as its own page computes it, before rounding to the currency.
  const auto priceOf = [&](const ProductPricing& p) {
    const Query q{buyer.Shop, b.currency->ID, buyer.Country,
                  b.group,    buyer.Customer, shop.CombinationsActive ? p.DefaultCombination : 0};
    const Context c{
        shop,
        p,
        ChooseSpecificPrice(shop, p, q, buyer.Now),
        *b.currency,
        b.group,
        Decimal::FromInt(1) + TaxRate(shop, p.TaxRulesGroup, buyer) / Decimal::FromInt(100),
        EcoFactor(shop, p, buyer)};
    return Compute(c, {.useTax = taxIncluded});
  };
  const int precision = b.currency->Precision;
  Decimal sum;
  for (const auto& [item, quantity] : items) {
    const Decimal price = priceOf(item);
    const Decimal n = Decimal::FromInt(quantity);
    if (shop.RoundType == 3) {
      sum = sum + price * n;
    } else if (shop.RoundType == 2) {
      sum = sum + (price * n).Round(precision, shop.Rounding);
    } else {
      sum = sum + price.Round(precision, shop.Rounding) * n;
    }
  }
  if (!(priceOf(pack) < sum)) return {};
  return money->second->Format(sum);
}

std::string UnitPriceText(const ShopPricing& shop, const ProductPricing& product,
                          const Buyer& buyer, const DisplayPrice& shown) {
  if (!shown.Visible) return {};
  Decimal unitBase = product.UnitPrice;
  if (shop.CombinationsActive && product.DefaultCombination != 0)
    unitBase = unitBase + product.UnitImpact;
  if (unitBase.IsZero()) return {};
  const Priced b = PricedFor(shop, product, buyer);
  if (b.currency == nullptr) return {};
  const auto money = shop.Money.find({b.currency->ID, buyer.Language});
  if (money == shop.Money.end()) return {};
  if (b.currency->ID != shop.DefaultCurrency) unitBase = unitBase * b.currency->ConversionRate;
  const Query q{buyer.Shop,     b.currency->ID,
                buyer.Country,  b.group,
                buyer.Customer, shop.CombinationsActive ? product.DefaultCombination : 0};
  const Context c{shop,
                  product,
                  ChooseSpecificPrice(shop, product, q, buyer.Now),
                  *b.currency,
                  b.group,
                  Decimal::FromInt(1) + b.rate / Decimal::FromInt(100),
                  EcoFactor(shop, product, buyer)};
  // The ratio of the product's price (tax excluded, no reduction of any kind) to its
  // unit price, applied to the price the page shows.
  const Decimal basePrice = Compute(c, {.useTax = false, .useReduction = false, .useGroup = false});
  if (basePrice.IsZero()) return {};
  const Decimal ratio = basePrice / unitBase;
  // The shown price before it is rounded to the currency, as the shop divides it.
  const Decimal unit = Compute(c, {.useTax = shown.TaxIncluded}) / ratio;
  if (unit.IsZero()) return {};
  return money->second->Format(unit);
}

}  // namespace storefront::prestashop::pricing
