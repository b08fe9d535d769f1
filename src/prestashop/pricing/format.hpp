// Money and percentage texts in a language's conventions, through ICU's CLDR data with
// the shop's own currency symbol, pattern and precision (currency_lang, currency).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "prestashop/pricing/decimal.hpp"

namespace storefront::prestashop::pricing {

// One currency in one language: "€17.88" (en-US), "17,88 €" (fr-FR). Immutable and safe
// to use from every thread at once.
class MoneyFormat {
 public:
  // locale: the language's locale ("en-US"); iso: "EUR"; symbol: the shop's symbol for
  // the currency in that language ("" keeps CLDR's); pattern: the shop's CLDR pattern
  // ("" keeps the locale's currency pattern); precision: decimals shown.
  static Result<std::shared_ptr<const MoneyFormat>> New(std::string_view locale,
                                                        std::string_view iso,
                                                        std::string_view symbol,
                                                        std::string_view pattern, int precision);
  ~MoneyFormat();
  // Rounds half away from zero to the precision; zero never shows a minus sign.
  std::string Format(Decimal amount) const;

  struct Impl;

 private:
  explicit MoneyFormat(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Plain numbers in a language (the locale's decimal pattern, up to three decimals), as
// the shop shows a percentage reduction: "-12.5" (en-US), "-12,5" (fr-FR).
class NumberFormat {
 public:
  static Result<std::shared_ptr<const NumberFormat>> New(std::string_view locale);
  ~NumberFormat();
  std::string Format(Decimal value) const;

  struct Impl;

 private:
  explicit NumberFormat(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The wall-clock minute in an IANA time zone ("Europe/Paris"), as YYYYMMDDhhmm00, the
// form specific price windows are compared in; UTC when the zone is unknown.
std::int64_t LocalMinute(std::string_view timeZone, std::int64_t unixMillis);

}  // namespace storefront::prestashop::pricing
