// Exact decimal amounts for prices: a 128-bit integer of millionths of millionths, so
// that 2.675 is 2.675 and rounding it to cents gives what the shop (which rounds decimal
// text, not binary fractions) gives. Values up to 10^14 and factors up to 10^8 are exact
// to 12 decimals; products and quotients round half away from zero at the 12th.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storefront::prestashop::pricing {

// The shop's rounding modes (PS_PRICE_ROUND_MODE), numbered as it numbers them.
enum class RoundMode : int {
  Up = 0,        // towards +infinity
  Down = 1,      // towards -infinity
  HalfUp = 2,    // nearest, halves away from zero (the default)
  HalfDown = 3,  // nearest, halves towards zero
  HalfEven = 4,  // nearest, halves to the even neighbour
  HalfOdd = 5,   // nearest, halves to the odd neighbour
};

class Decimal {
 public:
  static constexpr int kScale = 12;

  constexpr Decimal() = default;
  static Decimal FromInt(std::int64_t v);
  // Plain decimal text as the database returns it ("-14.900000", "20", ".5"); nullopt
  // on anything else, or beyond 12 decimals.
  static std::optional<Decimal> Parse(std::string_view text);

  Decimal operator+(Decimal o) const { return Raw(v_ + o.v_); }
  Decimal operator-(Decimal o) const { return Raw(v_ - o.v_); }
  Decimal operator-() const { return Raw(-v_); }
  Decimal operator*(Decimal o) const;
  // Division by zero gives zero: a price is never divided by a zero factor here.
  Decimal operator/(Decimal o) const;
  auto operator<=>(const Decimal&) const = default;

  bool IsZero() const { return v_ == 0; }
  bool IsNegative() const { return v_ < 0; }

  // Rounded to `places` decimals (0..12) by the given mode.
  Decimal Round(int places, RoundMode mode) const;
  // Exactly `places` decimals, rounded half away from zero; never "-0.00".
  std::string ToString(int places) const;

 private:
  static constexpr Decimal Raw(__int128 v) {
    Decimal d;
    d.v_ = v;
    return d;
  }
  __int128 v_ = 0;
};

}  // namespace storefront::prestashop::pricing
