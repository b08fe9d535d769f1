// Link building: a rule filled with a product's or a category's values. Runs once
// per product card, so the output is sized once and written without growth.
#include <charconv>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes::detail {

namespace {

// The language prefix as a leading "/" (present or not) and the text behind it.
struct LanguagePrefix {
  bool addSlash = false;
  std::string_view text;
  std::size_t size() const { return text.size() + (addSlash ? 1 : 0); }
};

LanguagePrefix languagePrefix(std::string_view value) {
  const std::string_view v = TrimSpace(value);
  if (v.empty()) return {};
  // "/" in front, then every "/" off the end: a value of only slashes is empty.
  std::string_view body = v;
  while (!body.empty() && body.back() == '/') body.remove_suffix(1);
  if (body.empty()) return {};
  return LanguagePrefix{!body.starts_with('/'), body};
}

template <class ValueOf>
std::string buildPath(std::string_view rule, std::string_view language, std::size_t valueBytes,
                      ValueOf valueOf) {
  const LanguagePrefix prefix = languagePrefix(language);
  std::string out;
  out.reserve(prefix.size() + rule.size() + valueBytes + 16);
  if (prefix.addSlash) out.push_back('/');
  out.append(prefix.text);

  for (std::size_t i = 0; i < rule.size(); ++i) {
    if (rule[i] != '{') {
      out.push_back(rule[i]);
      continue;
    }
    const std::size_t close = rule.find('}', i + 1);
    if (close == std::string_view::npos) break;  // an unclosed token ends the path
    const Token t = parseToken(rule.substr(i + 1, close - i - 1));
    const TokenValue value = valueOf(t.name);
    // The shop writes a token only for a value PHP holds true: not "" and not "0".
    if (!value.view().empty() && value.view() != "0") {
      out.append(t.before);
      out.append(value.view());
      out.append(t.after);
    }
    i = close;
  }

  if (out.empty()) return "/";
  if (!out.starts_with('/')) out.insert(out.begin(), '/');
  return out;
}

}  // namespace

TokenValue TokenValue::Decimal(std::int64_t v) {
  TokenValue t;
  if (v == 0) return t;
  const auto r = std::to_chars(t.digits_.data(), t.digits_.data() + t.digits_.size(), v);
  t.ndigits_ = static_cast<std::uint8_t>(r.ptr - t.digits_.data());
  return t;
}

TokenValue productTokenValue(std::string_view name, const ProductURLData& data) {
  if (name == "id" || name == "id_product") return TokenValue::Decimal(data.ID);
  if (name == "id_product_attribute") return TokenValue::Decimal(data.ProductAttributeID);
  if (name == "rewrite") return TokenValue(TrimByte(data.Slug, '/'));
  if (name == "category") return TokenValue(TrimByte(data.CategoryPath, '/'));
  if (name == "categories") return TokenValue(TrimByte(data.Categories, '/'));
  if (name == "ean13") return TokenValue(TrimSpace(data.EAN13));
  if (name == "reference") return TokenValue(data.Reference);
  if (name == "manufacturer") return TokenValue(data.Manufacturer);
  if (name == "supplier") return TokenValue(data.Supplier);
  if (name == "meta_keywords") return TokenValue(data.MetaKeywords);
  if (name == "meta_title") return TokenValue(data.MetaTitle);
  if (name == "tags") return TokenValue(data.Tags);
  if (name == "price") return TokenValue(data.Price);
  return TokenValue();
}

TokenValue categoryTokenValue(std::string_view name, const CategoryURLData& data) {
  if (name == "id" || name == "id_category") return TokenValue::Decimal(data.ID);
  if (name == "rewrite") return TokenValue(TrimByte(data.Slug, '/'));
  return TokenValue();
}

std::string normalizeLanguagePrefix(std::string_view value) {
  const LanguagePrefix p = languagePrefix(value);
  std::string out;
  out.reserve(p.size());
  if (p.addSlash) out.push_back('/');
  out.append(p.text);
  return out;
}

std::string buildProductPath(std::string_view rule, const ProductURLData& data) {
  return buildPath(rule, data.LanguagePrefix,
                   data.Slug.size() + data.CategoryPath.size() + data.Categories.size() +
                       data.EAN13.size() + data.Reference.size() + data.Manufacturer.size() +
                       data.Supplier.size() + data.MetaKeywords.size() + data.MetaTitle.size() +
                       data.Tags.size() + data.Price.size(),
                   [&](std::string_view name) { return productTokenValue(name, data); });
}

std::string buildCategoryPath(std::string_view rule, const CategoryURLData& data) {
  return buildPath(rule, data.LanguagePrefix, data.Slug.size(),
                   [&](std::string_view name) { return categoryTokenValue(name, data); });
}

}  // namespace storefront::prestashop::routes::detail

namespace storefront::prestashop::routes {

// Compiled routes hold a normalised rule; the absent route builds by the default.
std::string ProductRoute::BuildPath(const ProductURLData& data) const {
  if (rule_.empty()) return detail::buildProductPath(detail::kDefaultProductRule, data);
  return detail::buildProductPath(rule_, data);
}

std::string CategoryRoute::BuildPath(const CategoryURLData& data) const {
  if (rule_.empty()) return detail::buildCategoryPath(detail::kDefaultCategoryRule, data);
  return detail::buildCategoryPath(rule_, data);
}

}  // namespace storefront::prestashop::routes
