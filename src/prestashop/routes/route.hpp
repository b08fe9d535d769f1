// The shop's product and category URL rules: compiled once, then used on every
// request to recognise paths (MatchInfo, Owns) and to build links (BuildPath).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "prestashop/routes/matcher.hpp"

namespace storefront::prestashop::routes {

namespace detail {
struct CompiledRule;
}

// A recognised product path. A match is only reported with an ID other than 0.
struct ProductMatch {
  std::int64_t ID = 0;
  std::string Slug;
  std::int64_t ProductAttributeID = 0;  // the combination the path names; 0: none
};

// A recognised category path. A match is only reported with an ID other than 0.
struct CategoryMatch {
  std::int64_t ID = 0;
  std::string Slug;
};

// Input for a product link. The text keywords' values go in as the shop fills them
// (Str2URL of the product's field, see str2url.hpp); an empty value, like the shop's "0",
// drops the token with its affixes.
struct ProductURLData {
  std::int64_t ID = 0;  // 0: unknown
  std::string Slug;
  std::string CategoryPath;             // the default category's slug: "{category}"
  std::string Categories{};             // its parents' slugs joined by "/": "{categories}"
  std::int64_t ProductAttributeID = 0;  // 0: none
  std::string EAN13;
  std::string LanguagePrefix;  // "en", "/en", "/en/"; empty for none
  std::string Reference{};     // "{reference}"
  std::string Manufacturer{};  // "{manufacturer}": the brand's name
  std::string Supplier{};      // "{supplier}": the default supplier's name
  std::string MetaKeywords{};  // "{meta_keywords}"
  std::string MetaTitle{};     // "{meta_title}"
  std::string Tags{};          // "{tags}": the tags in the link's language
  std::string Price{};         // "{price}": as the shop writes the price ("19.12")
};

// Input for a category link.
struct CategoryURLData {
  std::int64_t ID = 0;  // 0: unknown
  std::string Slug;
  std::string LanguagePrefix;
};

// The compiled product rule. Immutable and cheap to copy (the expression is
// shared); safe for concurrent use. A default-constructed route is the absent
// route: it recognises paths by the fallback shapes alone and builds links by the
// default rule.
class ProductRoute final : public RouteMatcher {
 public:
  ProductRoute() = default;

  // The rule after normalisation (by default the shop's own product rule).
  const std::string& Rule() const { return rule_; }
  // The static text of Rule before its first token.
  const std::string& Prefix() const { return prefix_; }

  // The compiled rule on the whole path, then the classic ".html" segment shape.
  std::optional<ProductMatch> MatchInfo(std::string_view path) const;
  // The slug of MatchInfo, when it matches.
  std::optional<std::string> Match(std::string_view path) const;
  bool Owns(std::string_view path) const override;
  // Whether the compiled rule itself, not a fallback shape, gives the path an id.
  bool MatchesRule(std::string_view path) const;
  // Whether the rule holds the keyword, as the shop asks before it reads the keyword's
  // field: a token "{keyword}", "{prefix:keyword}", "{keyword:suffix}" or both.
  bool Uses(std::string_view keyword) const;

  // A path from the site root in the rule's shape. Never fails.
  std::string BuildPath(const ProductURLData& data) const;

 private:
  friend Result<ProductRoute> CompileProductRoute(std::string_view rule);
  std::string rule_;
  std::string prefix_;
  std::shared_ptr<const detail::CompiledRule> regex_;
};

// The compiled category rule; the same contract as ProductRoute.
class CategoryRoute final : public RouteMatcher {
 public:
  CategoryRoute() = default;

  // The rule after normalisation ("/{id}-{rewrite}" by default).
  const std::string& Rule() const { return rule_; }
  const std::string& Prefix() const { return prefix_; }

  // The compiled rule on the whole path, then the classic "<id>-<name>" segment shape.
  std::optional<CategoryMatch> MatchInfo(std::string_view path) const;
  std::optional<std::string> Match(std::string_view path) const;
  bool Owns(std::string_view path) const override;
  bool MatchesRule(std::string_view path) const;

  std::string BuildPath(const CategoryURLData& data) const;

 private:
  friend Result<CategoryRoute> CompileCategoryRoute(std::string_view rule);
  std::string rule_;
  std::string prefix_;
  std::shared_ptr<const detail::CompiledRule> regex_;
};

// Compile a rule as stored in the shop (blank: the default). Fails with
// "invalid product route rule %q" for a "{" without "}" (either type) and with
// "compile route rule %q: %w" when the expression does not compile.
Result<ProductRoute> CompileProductRoute(std::string_view rule);
Result<CategoryRoute> CompileCategoryRoute(std::string_view rule);

}  // namespace storefront::prestashop::routes
