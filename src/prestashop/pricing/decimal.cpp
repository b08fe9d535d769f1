/*
 * Fixed-point decimal arithmetic on 128-bit integers: a number is held as its value times kUnit.
 * The operations split off the sign, work on unsigned magnitudes and put the sign back at the end.
 * Rounding goes through one helper that sees a quotient, its remainder and the divisor. Nothing
 * here tests for overflow, so operands and results must fit the integer type.
 */
#include "prestashop/pricing/decimal.hpp"

#include <algorithm>

namespace storefront::prestashop::pricing {
namespace {

using U128 = unsigned __int128;

constexpr U128 Pow10(int n) {
  U128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

constexpr U128 kUnit = Pow10(Decimal::kScale);

// Negating in unsigned arithmetic also works for the lowest __int128, whose positive counterpart
// does not fit the signed type.
U128 Magnitude(__int128 v) { return v < 0 ? U128(0) - U128(v) : U128(v); }

// q rounded by mode, given the discarded remainder rem of a division by unit
// (q, rem >= 0 magnitudes; negative tells the sign of the exact value).
U128 RoundMagnitude(U128 q, U128 rem, U128 unit, bool negative, RoundMode mode) {
  if (rem == 0) return q;
  const U128 twice = rem * 2;
  bool away = false;  // away from zero
  // Up and Down are directions on the number line: 2.5 becomes 3 and 2, but -2.5 becomes -2 and
  // -3. The half modes ignore the sign; 2.5 gives 3, 2, 2, 3 in the order below.
  switch (mode) {
    case RoundMode::Up:
      away = !negative;
      break;
    case RoundMode::Down:
      away = negative;
      break;
    case RoundMode::HalfUp:
      away = twice >= unit;
      break;
    case RoundMode::HalfDown:
      away = twice > unit;
      break;
    case RoundMode::HalfEven:
      away = twice > unit || (twice == unit && (q & 1) == 1);
      break;
    case RoundMode::HalfOdd:
      away = twice > unit || (twice == unit && (q & 1) == 0);
      break;
  }
  return away ? q + 1 : q;
}

__int128 Signed(U128 m, bool negative) { return negative ? -__int128(m) : __int128(m); }

}  // namespace

Decimal Decimal::FromInt(std::int64_t v) { return Raw(__int128(v) * __int128(kUnit)); }

std::optional<Decimal> Decimal::Parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // "5." and ".5" pass, a lone "." does not. Twenty whole digits plus kScale decimals stay within
  // 128 bits.
  if ((whole.empty() && frac.empty()) || whole.size() > 20) return std::nullopt;
  while (frac.size() > std::size_t(kScale) && frac.back() == '0') frac.remove_suffix(1);
  // Surplus zeros were cut above; a number that still has too many decimals is refused, not
  // rounded.
  if (frac.size() > std::size_t(kScale)) return std::nullopt;
  U128 m = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    m = m * 10 + U128(c - '0');
  }
  for (int i = 0; i < kScale; ++i) {
    char c = i < int(frac.size()) ? frac[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    m = m * 10 + U128(c - '0');
  }
  return Raw(Signed(m, negative));
}

Decimal Decimal::operator*(Decimal o) const {
  const bool negative = (v_ < 0) != (o.v_ < 0);
  const U128 a = Magnitude(v_), b = Magnitude(o.v_);
  // a * b / unit without overflow for the ranges prices take: split a at the unit.
  const U128 hi = (a / kUnit) * b;
  // For 1.5 * 0.2, hi is 0.2 and this part adds 0.5 * 0.2 = 0.1, giving 0.3.
  const U128 lo = (a % kUnit) * b;
  const U128 m = hi + RoundMagnitude(lo / kUnit, lo % kUnit, kUnit, false, RoundMode::HalfUp);
  return Raw(Signed(m, negative));
}

Decimal Decimal::operator/(Decimal o) const {
  // Division by zero returns a default Decimal and raises no error.
  if (o.v_ == 0) return Decimal();
  const bool negative = (v_ < 0) != (o.v_ < 0);
  const U128 a = Magnitude(v_), b = Magnitude(o.v_);
  const U128 q = a / b, r = a % b;
  // r * unit stays below b * 10^12; long division gives the 12 decimals.
  const U128 scaled = r * kUnit;
  const U128 m = q * kUnit + RoundMagnitude(scaled / b, scaled % b, b, false, RoundMode::HalfUp);
  return Raw(Signed(m, negative));
}

Decimal Decimal::Round(int places, RoundMode mode) const {
  places = std::clamp(places, 0, kScale);
  const U128 unit = Pow10(kScale - places);
  const bool negative = v_ < 0;
  const U128 a = Magnitude(v_);
  // For 2.345 at two places, q is 234 with half a unit left, so HalfUp gives 2.35.
  const U128 q = RoundMagnitude(a / unit, a % unit, unit, negative, mode);
  return Raw(Signed(q * unit, negative));
}

std::string Decimal::ToString(int places) const {
  places = std::clamp(places, 0, kScale);
  const Decimal r = Round(places, RoundMode::HalfUp);
  U128 m = Magnitude(r.v_) / Pow10(kScale - places);
  std::string digits;
  do {
    digits.push_back(char('0' + int(m % 10)));
    m /= 10;
  } while (m != 0);
  while (int(digits.size()) <= places) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  std::string out;
  // The sign comes from the rounded value, so -0.004 at two places prints "0.00".
  if (r.v_ < 0) out.push_back('-');
  out.append(digits, 0, digits.size() - places);
  if (places > 0) {
    out.push_back('.');
    out.append(digits, digits.size() - places);
  }
  return out;
}

}  // namespace storefront::prestashop::pricing
