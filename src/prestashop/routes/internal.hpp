// Helpers of the routes folder: rule compilation, matching and link building in
// their single steps. Only this folder and its tests include this header.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "prestashop/routes/route.hpp"

namespace storefront::prestashop::routes::detail {

// The shop's own built-in product rule, used when the shop stores none: a rule
// without an id would give links that neither the shop nor we recognise.
inline constexpr std::string_view kDefaultProductRule =
    "/{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html";
inline constexpr std::string_view kDefaultCategoryRule = "/{id}-{rewrite}";
// An optional leading language segment: "/en", "/EN", "/en-us".
inline constexpr std::string_view kLanguageGroup = "(?:/[a-zA-Z]{2}(?:-[a-zA-Z]{2})?)?";

// --- text -------------------------------------------------------------------

// Appends `literal` with each expression metacharacter (\ . + * ? ( ) | [ ] { } ^ $)
// behind a backslash, so that every byte matches itself.
void appendQuoted(std::string& out, std::string_view literal);

// --- compilation --------------------------------------------------------------

// The keyword of a token and the texts in front of and behind it (views of the token).
struct Token {
  std::string_view name;
  std::string_view before;
  std::string_view after;
};

std::string normalizeRule(std::string_view rule, std::string_view fallback);
std::string staticPrefix(std::string_view rule);
Token parseToken(std::string_view token);
std::string_view trimTokenAffix(std::string_view value);
std::string tokenPattern(std::string_view name);
// `lazyRewrite`: "{rewrite}" takes as few bytes as it can (an id follows it in the rule).
std::string tokenRegex(std::string_view token, bool lazyRewrite = false);

// What a capture group of a compiled rule stands for.
enum class GroupKind : std::uint8_t { Id, IdProduct, IdCategory, Rewrite, ProductAttribute };

struct Capture {
  int index;  // RE2 group number: groups are numbered by position
  GroupKind kind;
};

// A compiled rule: the expression and its groups of interest in position order.
struct CompiledRule {
  CompiledRule(std::string_view pattern, const RE2::Options& options);
  CompiledRule(const CompiledRule&) = delete;
  CompiledRule& operator=(const CompiledRule&) = delete;

  // This thread's own copy of `regex`, compiled on the thread's first use. RE2
  // guards its lazily built DFA with a lock that all I/O threads would contend on
  // (ten times slower at eight threads); a copy per thread shares nothing.
  const RE2& local() const;

  RE2 regex;  // compiled once up front: checked, and its groups read
  std::vector<Capture> captures;
  int nsubmatch = 0;       // groups to ask RE2 for: the last capture's index + 1
  const std::uint64_t id;  // unique for the life of the process: keys the thread copies
  mutable std::atomic<bool> claimed{false};  // `regex` itself serves one thread
};

// The options every route expression uses: bytes (Latin-1), so each byte of the
// rule matches itself and "[^/]" takes any byte but "/"; "." stops at a line
// feed; "$" only at the very end; leftmost-first; no error logging.
const RE2::Options& expressionOptions();

struct CompiledRouteRule {
  std::shared_ptr<const CompiledRule> regex;
  std::string prefix;
};

Result<CompiledRouteRule> compileRouteRule(std::string_view rule, std::string_view fallback);

// The shop's Dispatcher::hasKeyword: some "{...}" of the rule is the keyword with or
// without a "prefix:" and a ":suffix".
bool ruleUsesKeyword(std::string_view rule, std::string_view keyword);

// --- matching -------------------------------------------------------------------

// The id and slug a rule match yields; `slug` views the matched path.
struct RuleMatch {
  std::int64_t id = 0;
  std::string_view slug;
  std::int64_t productAttribute = 0;  // the combination a product path names; 0: none
};

// Runs `rule` on the whole path. Id groups are "id" and the group of `idKind`.
// Returns false when the expression does not match.
bool matchRule(const CompiledRule& rule, std::string_view path, GroupKind idKind, RuleMatch& out);

std::optional<ProductMatch> fallbackProductMatch(std::string_view path);
std::optional<CategoryMatch> fallbackCategoryMatch(std::string_view path);
bool hasExcludedContentSegment(std::string_view path);
// Decimal digits as the shop's (int) cast reads the id the dispatcher put in $_GET:
// beyond 2^63-1 it saturates to 2^63-1 (no such row: the shop's 404), and past a double's
// range (over 308 digits) it is 0, so the path is no page of ours; 0 for any non-digit.
std::int64_t parseInt64(std::string_view value);

// --- link building ----------------------------------------------------------------

// The text for one token: a view of the record's text, or digits held inline, so
// that building a link copies nothing twice.
class TokenValue {
 public:
  TokenValue() = default;
  explicit TokenValue(std::string_view text) : text_(text) {}
  static TokenValue Decimal(std::int64_t v);  // empty for 0
  std::string_view view() const {
    return ndigits_ != 0 ? std::string_view(digits_.data(), ndigits_) : text_;
  }

 private:
  std::string_view text_;
  std::array<char, 24> digits_{};
  std::uint8_t ndigits_ = 0;
};

TokenValue productTokenValue(std::string_view name, const ProductURLData& data);
TokenValue categoryTokenValue(std::string_view name, const CategoryURLData& data);
std::string normalizeLanguagePrefix(std::string_view value);

// Fill a normalised rule with the record's values (the body of BuildPath).
std::string buildProductPath(std::string_view rule, const ProductURLData& data);
std::string buildCategoryPath(std::string_view rule, const CategoryURLData& data);

}  // namespace storefront::prestashop::routes::detail
