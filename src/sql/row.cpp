// Row values arrive as text (the client library converts binary results to text);
// the typed readers parse them, giving the zero value for NULL, a missing column or
// text that is not a number.
#include <charconv>
#include <cmath>

#include "core/text.hpp"
#include "sql/db.hpp"

namespace storefront::sql {

namespace {

template <class T>
std::optional<T> ParseWhole(std::string_view s) {
  s = TrimBlank(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> ParseDouble(std::string_view s) {
  s = TrimBlank(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columns,
         std::vector<std::optional<std::string>> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const std::optional<std::string>* Row::Find(std::string_view column) const {
  if (!columns_) return nullptr;
  const auto& cols = *columns_;
  const size_t n = std::min(cols.size(), values_.size());
  for (size_t i = 0; i < n; ++i) {
    if (cols[i] == column) return &values_[i];
  }
  // Column names compare without case in SQL.
  for (size_t i = 0; i < n; ++i) {
    if (EqualFold(cols[i], column)) return &values_[i];
  }
  return nullptr;
}

std::int64_t Row::Int64(std::string_view column) const {
  const auto* v = Find(column);
  if (!v || !*v) return 0;
  if (const auto i = ParseWhole<std::int64_t>(**v)) return *i;
  // A decimal or floating-point value: its integer part.
  if (const auto d = ParseDouble(**v); d && std::isfinite(*d) && *d > -9.2e18 && *d < 9.2e18) {
    return static_cast<std::int64_t>(std::trunc(*d));
  }
  return 0;
}

std::uint64_t Row::Uint64(std::string_view column) const {
  const auto* v = Find(column);
  if (!v || !*v) return 0;
  if (const auto u = ParseWhole<std::uint64_t>(**v)) return *u;
  if (const auto d = ParseDouble(**v); d && std::isfinite(*d) && *d >= 0 && *d < 1.8e19) {
    return static_cast<std::uint64_t>(std::trunc(*d));
  }
  return 0;
}

double Row::Float64(std::string_view column) const {
  const auto* v = Find(column);
  if (!v || !*v) return 0;
  return ParseDouble(**v).value_or(0);
}

bool Row::Bool(std::string_view column) const {
  const auto* v = Find(column);
  if (!v || !*v) return false;
  const std::string& s = **v;
  // BIT(1) columns come as one raw byte.
  if (s.size() == 1 && (s[0] == '\0' || s[0] == '\1')) return s[0] == '\1';
  if (const auto d = ParseDouble(s)) return *d != 0;
  const std::string_view t = TrimBlank(s);
  return EqualFold(t, "true");
}

std::string Row::Text(std::string_view column) const {
  const auto* v = Find(column);
  if (!v || !*v) return {};
  return **v;
}

bool Row::IsNull(std::string_view column) const {
  const auto* v = Find(column);
  return !v || !v->has_value();
}

bool Row::Has(std::string_view column) const { return Find(column) != nullptr; }

}  // namespace storefront::sql
