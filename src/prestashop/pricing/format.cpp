/*
 * Turns exact Decimal amounts into localized text through ICU, and a timestamp into a wall-clock
 * minute. Both New factories configure an icu::DecimalFormat, take the LocalizedNumberFormatter it
 * holds, warm that formatter up and hand out an immutable object behind a shared_ptr. Format then
 * rounds in Decimal, writes decimal text and has Render pass it to ICU. Configuration has to be
 * finished before the formatter is taken, because the formatter belongs to the DecimalFormat and
 * reflects its settings at that time.
 */
#include "prestashop/pricing/format.hpp"

#include <algorithm>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/numberformatter.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

namespace storefront::prestashop::pricing {
namespace {

icu::Locale ToLocale(std::string_view tag, UErrorCode& status) {
  return icu::Locale::forLanguageTag(icu::StringPiece(tag.data(), int32_t(tag.size())), status);
}

icu::UnicodeString U(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
}

// Rounded here, exactly, so ICU never sees a binary fraction nor a "-0".
std::string DecimalText(Decimal v, int places) { return v.ToString(places); }

// Falls back to the plain decimal text when ICU fails, so the caller gets "17.88" without symbol
// or separators rather than an empty string or an error.
std::string Render(const icu::number::LocalizedNumberFormatter& f, const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::number::FormattedNumber out =
      f.formatDecimal(icu::StringPiece(text.data(), int32_t(text.size())), status);
  if (U_FAILURE(status)) return text;
  std::string utf8;
  out.toString(status).toUTF8String(utf8);
  return U_FAILURE(status) ? text : utf8;
}

// ICU compiles a formatter on its third use, inside a const call; formatting a few times
// here does that before the formatter is shared, so threads only ever read it.
void Precompile(const icu::number::LocalizedNumberFormatter& f) {
  for (int i = 0; i < 4; ++i) (void)Render(f, "0");
}

}  // namespace

struct MoneyFormat::Impl {
  // The formatter is owned by the DecimalFormat it was derived from.
  std::unique_ptr<icu::DecimalFormat> decimal;
  // Borrowed from decimal, so it must not be deleted here and stays valid only while decimal lives
  // and is left unchanged.
  const icu::number::LocalizedNumberFormatter* formatter = nullptr;
  int precision = 2;
};

MoneyFormat::MoneyFormat(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MoneyFormat::~MoneyFormat() = default;

Result<std::shared_ptr<const MoneyFormat>> MoneyFormat::New(std::string_view locale,
                                                            std::string_view iso,
                                                            std::string_view symbol,
                                                            std::string_view pattern,
                                                            int precision) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc = ToLocale(locale, status);
  if (U_FAILURE(status)) return Fail("unknown locale");
  std::unique_ptr<icu::NumberFormat> base(icu::NumberFormat::createCurrencyInstance(loc, status));
  auto* df = dynamic_cast<icu::DecimalFormat*>(base.get());
  if (U_FAILURE(status) || df == nullptr) return Fail("no currency format for the locale");
  // Ownership moves from base to impl only once the cast has succeeded; on the failure return
  // above, base still frees the object.
  base.release();
  auto impl = std::make_unique<Impl>();
  impl->decimal.reset(df);
  // Bounds the digits to 0..9, so -1 becomes 0 and 12 becomes 9; Format reads the same stored
  // value, which keeps the rounded text and the displayed digits in step.
  impl->precision = std::clamp(precision, 0, 9);
  icu::UnicodeString code = U(iso);
  // ICU reads the code up to its terminating NUL, hence getTerminatedBuffer.
  df->setCurrency(code.getTerminatedBuffer(), status);
  if (U_FAILURE(status)) return Fail("unknown currency code");
  if (!pattern.empty()) {
    df->applyPattern(U(pattern), status);
    if (U_FAILURE(status)) return Fail("invalid currency pattern");
  }
  if (!symbol.empty()) {
    icu::DecimalFormatSymbols symbols(*df->getDecimalFormatSymbols());
    symbols.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol, U(symbol));
    df->setDecimalFormatSymbols(symbols);
  }
  // These come after setCurrency and applyPattern because both bring their own fraction digits,
  // which would otherwise replace the shop's precision.
  df->setMinimumFractionDigits(impl->precision);
  df->setMaximumFractionDigits(impl->precision);
  df->setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
  impl->formatter = df->toNumberFormatter(status);
  if (U_FAILURE(status) || impl->formatter == nullptr) return Fail("currency format failed");
  Precompile(*impl->formatter);
  return std::shared_ptr<const MoneyFormat>(new MoneyFormat(std::move(impl)));
}

std::string MoneyFormat::Format(Decimal amount) const {
  return Render(*impl_->formatter, DecimalText(amount, impl_->precision));
}

struct NumberFormat::Impl {
  std::unique_ptr<icu::DecimalFormat> decimal;
  const icu::number::LocalizedNumberFormatter* formatter = nullptr;
};

NumberFormat::NumberFormat(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NumberFormat::~NumberFormat() = default;

Result<std::shared_ptr<const NumberFormat>> NumberFormat::New(std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc = ToLocale(locale, status);
  if (U_FAILURE(status)) return Fail("unknown locale");
  std::unique_ptr<icu::NumberFormat> base(icu::NumberFormat::createInstance(loc, status));
  auto* df = dynamic_cast<icu::DecimalFormat*>(base.get());
  if (U_FAILURE(status) || df == nullptr) return Fail("no number format for the locale");
  base.release();
  auto impl = std::make_unique<Impl>();
  impl->decimal.reset(df);
  // Only the maximum is set, so trailing zeros are dropped: -12.5 reaches ICU as "-12.500" and
  // shows as "-12.5" in en-US.
  df->setMaximumFractionDigits(3);
  df->setRoundingMode(icu::DecimalFormat::kRoundHalfUp);
  impl->formatter = df->toNumberFormatter(status);
  if (U_FAILURE(status) || impl->formatter == nullptr) return Fail("number format failed");
  Precompile(*impl->formatter);
  return std::shared_ptr<const NumberFormat>(new NumberFormat(std::move(impl)));
}

std::string NumberFormat::Format(Decimal value) const {
  return Render(*impl_->formatter, DecimalText(value.Round(3, RoundMode::HalfUp), 3));
}

// Packs the calendar fields into one integer that sorts by date, then time: 14:05 on 1 July 2026
// gives 20260701140500. An empty zone is read as UTC, and an ICU failure gives 0.
std::int64_t LocalMinute(std::string_view timeZone, std::int64_t unixMillis) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString zone = U(timeZone.empty() ? std::string_view("UTC") : timeZone);
  UCalendar* cal =
      ucal_open(zone.getBuffer(), zone.length(), "en_US_POSIX", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) return 0;
  ucal_setMillis(cal, UDate(unixMillis), &status);
  auto field = [&](UCalendarDateFields f) { return std::int64_t(ucal_get(cal, f, &status)); };
  // UCAL_MONTH counts from 0, so July is 6 and needs the + 1; the last two digits stay 00 as
  // seconds are left out.
  const std::int64_t v = field(UCAL_YEAR) * 10000000000LL + (field(UCAL_MONTH) + 1) * 100000000LL +
                         field(UCAL_DATE) * 1000000LL + field(UCAL_HOUR_OF_DAY) * 10000LL +
                         field(UCAL_MINUTE) * 100LL;
  ucal_close(cal);
  return U_FAILURE(status) ? 0 : v;
}

}  // namespace storefront::prestashop::pricing
