// Rule compilation: a shop rule such as "/{id}-{rewrite}" becomes an anchored
// expression with named groups, compiled once at start-up.
#include <array>
#include <atomic>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes::detail {

namespace {

// The product rule's keywords as the shop defines them (its category rule's are among
// them).
constexpr std::array<std::string_view, 13> kShopKeywords = {
    "id",        "id_product_attribute", "rewrite",    "ean13",        "category", "categories",
    "reference", "meta_keywords",        "meta_title", "manufacturer", "supplier", "price",
    "tags",
};

// A token the shop does not read as one of its keywords: the first of these names it
// holds, longest first (among equal lengths in declaration order, so that
// "id_product_attribute" is never read as "id_product" or "id").
constexpr std::array<std::string_view, 17> kKeywordSearchOrder = {
    "id_product_attribute",
    "id_manufacturer",
    "manufacturer",
    "id_category",
    "id_supplier",
    "id_product",
    "categories",
    "meta_title",
    "reference",
    "category",
    "supplier",
    "id_shop",
    "id_lang",
    "rewrite",
    "ean13",
    "price",
    "id",
};

// The shop's reading of a token: "[prefix:]keyword[:suffix]" with one of its keywords,
// the prefix as long as it can be (so it may hold colons), the suffix all the rest.
std::optional<Token> shopToken(std::string_view token) {
  const auto split = [](std::string_view before, std::string_view rest) -> std::optional<Token> {
    for (const std::string_view k : kShopKeywords) {
      if (!rest.starts_with(k)) continue;
      const std::string_view tail = rest.substr(k.size());
      if (tail.empty()) return Token{k, before, {}};
      if (tail.front() == ':') return Token{k, before, tail.substr(1)};
    }
    return std::nullopt;
  };
  for (std::size_t colon = token.rfind(':'); colon != std::string_view::npos;
       colon = colon == 0 ? std::string_view::npos : token.rfind(':', colon - 1)) {
    if (auto t = split(token.substr(0, colon), token.substr(colon + 1))) return t;
  }
  return split({}, token);
}

// Route expressions are small. The budget bounds what a hostile rule can make RE2
// allocate, per expression and per thread copy (its DFA cache lives within it).
constexpr std::int64_t kExpressionMemory = 2 << 20;

std::optional<GroupKind> groupKind(std::string_view name) {
  if (name == "id") return GroupKind::Id;
  if (name == "id_product") return GroupKind::IdProduct;
  if (name == "id_category") return GroupKind::IdCategory;
  if (name == "rewrite") return GroupKind::Rewrite;
  if (name == "id_product_attribute") return GroupKind::ProductAttribute;
  return std::nullopt;
}

// Appends a token's fragment. RE2 refuses two groups of one name, while a rule may
// well repeat a token ("{id}" twice): a repeated group gets a "__<n>" suffix here,
// and the group is still read by its base name.
void appendFragment(std::string& expr, std::string_view fragment, std::array<int, 5>& seen) {
  constexpr std::string_view kOpen = "(?P<";
  const std::size_t open = fragment.find(kOpen);
  if (open == std::string_view::npos) {
    expr.append(fragment);
    return;
  }
  const std::size_t nameStart = open + kOpen.size();
  const std::size_t nameEnd = fragment.find('>', nameStart);
  const std::string_view name = fragment.substr(nameStart, nameEnd - nameStart);
  const auto kind = groupKind(name);
  const int count = kind ? seen[static_cast<std::size_t>(*kind)]++ : 0;
  expr.append(fragment.substr(0, nameEnd));
  if (count > 0) expr += fmt::format("__{}", count + 1);
  expr.append(fragment.substr(nameEnd));
}

std::shared_ptr<CompiledRule> describeGroups(std::shared_ptr<CompiledRule> rule) {
  for (const auto& [index, fullName] : rule->regex.CapturingGroupNames()) {
    const std::string_view name = std::string_view(fullName).substr(0, fullName.find("__"));
    if (const auto kind = groupKind(name)) {
      rule->captures.push_back(Capture{index, *kind});
      rule->nsubmatch = index + 1;
    }
  }
  return rule;
}

// Whether an id token comes after the first "{rewrite}": the name must then end where the
// id begins, as the shop's lazy name expression does, or a name taking the optional
// "{-:id}" along would leave the path without an id.
bool idAfterRewrite(std::string_view rule) {
  bool rewrite = false;
  for (std::size_t i = rule.find('{'); i != std::string_view::npos; i = rule.find('{', i + 1)) {
    const std::size_t close = rule.find('}', i + 1);
    if (close == std::string_view::npos) break;
    const auto kind = groupKind(parseToken(rule.substr(i + 1, close - i - 1)).name);
    if (kind == GroupKind::Rewrite) {
      rewrite = true;
    } else if (rewrite && (kind == GroupKind::Id || kind == GroupKind::IdProduct ||
                           kind == GroupKind::IdCategory)) {
      return true;
    }
    i = close;
  }
  return false;
}

// Thread copies kept per thread; more only when a process compiles many rules
// (tests), and then the oldest copy goes.
constexpr std::size_t kMaxThreadCopies = 32;

std::atomic<std::uint64_t> nextRuleID{1};

}  // namespace

CompiledRule::CompiledRule(std::string_view pattern, const RE2::Options& options)
    : regex(pattern, options), id(nextRuleID.fetch_add(1, std::memory_order_relaxed)) {}

const RE2& CompiledRule::local() const {
  struct Copy {
    std::uint64_t rule;
    const RE2* regex;
    std::unique_ptr<const RE2> owned;  // null for the original
  };
  thread_local std::vector<Copy> copies;
  for (const Copy& c : copies) {
    if (c.rule == id) return *c.regex;
  }
  if (copies.size() >= kMaxThreadCopies) copies.erase(copies.begin());
  // The first thread to match uses the original; every other thread compiles its own.
  if (!claimed.exchange(true, std::memory_order_relaxed)) {
    copies.push_back(Copy{id, &regex, nullptr});
  } else {
    auto copy = std::make_unique<const RE2>(regex.pattern(), regex.options());
    const RE2* p = copy.get();
    copies.push_back(Copy{id, p, std::move(copy)});
  }
  return *copies.back().regex;
}

const RE2::Options& expressionOptions() {
  static const RE2::Options options = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_posix_syntax(false);  // Perl classes (\d) and "$" as the end of the text only
    o.set_longest_match(false);
    o.set_literal(false);
    o.set_never_nl(false);
    o.set_dot_nl(false);
    o.set_never_capture(false);
    o.set_case_sensitive(true);
    o.set_log_errors(false);
    o.set_max_mem(kExpressionMemory);
    return o;
  }();
  return options;
}

std::string normalizeRule(std::string_view rule, std::string_view fallback) {
  std::string_view r = TrimSpace(rule);
  if (r.empty()) r = fallback;
  if (r.starts_with('/')) return std::string(r);
  std::string out;
  out.reserve(r.size() + 1);
  out.push_back('/');
  out.append(r);
  return out;
}

std::string staticPrefix(std::string_view rule) {
  const std::string_view r = TrimSpace(rule);
  if (r.empty()) return "/";
  const std::string_view head = r.substr(0, r.find('{'));
  if (head.empty()) return "/";
  std::string text;
  text.reserve(head.size() + 1);
  if (!head.starts_with('/')) text.push_back('/');
  text.append(head);
  return text;
}

std::string_view trimTokenAffix(std::string_view value) { return TrimByte(value, ':'); }

Token parseToken(std::string_view token) {
  if (auto t = shopToken(token)) return *t;
  for (const std::string_view keyword : kKeywordSearchOrder) {
    const std::size_t at = token.find(keyword);
    if (at == std::string_view::npos) continue;
    return Token{keyword, trimTokenAffix(token.substr(0, at)),
                 trimTokenAffix(token.substr(at + keyword.size()))};
  }
  return Token{trimTokenAffix(token), {}, {}};
}

std::string tokenPattern(std::string_view name) {
  if (name == "id" || name == "id_product" || name == "id_category") {
    return fmt::format("(?P<{}>[0-9]+)", name);
  }
  if (name == "id_product_attribute") return "(?P<id_product_attribute>[0-9]+)";
  if (name == "id_lang" || name == "id_shop" || name == "id_supplier" ||
      name == "id_manufacturer") {
    return "[0-9]+";
  }
  if (name == "rewrite") return "(?P<rewrite>[^/]+)";
  // The shop's own expressions, in bytes: a UTF-8 letter is any byte from 0x80 up.
  if (name == "reference" || name == "meta_keywords" || name == "meta_title" ||
      name == "manufacturer" || name == "supplier") {
    return R"([_a-zA-Z0-9\x80-\xff-]*)";
  }
  if (name == "tags") return R"([a-zA-Z0-9\x80-\xff-]*)";
  if (name == "price") return "[0-9.,]*";
  // One or more "/"-separated parents; the token's own affixes make it optional.
  if (name == "categories") return "(?:[^/]+/)*[^/]+";
  return "[^/]+";
}

std::string tokenRegex(std::string_view token, bool lazyRewrite) {
  const Token t = parseToken(token);
  if (t.name == "category" && t.after == "/") return "(?:[^/]+/)+";
  if (t.name == "rewrite" && lazyRewrite) {
    std::string out;
    appendQuoted(out, t.before);
    out += "(?P<rewrite>[^/]+?)";
    appendQuoted(out, t.after);
    return out;
  }
  std::string out;
  if (t.name == "ean13") {
    // The shop's: digits and letters, so that it never takes a name's dashes.
    out = "(?:";
    appendQuoted(out, t.before);
    out += R"([0-9A-Za-z\x80-\xff]*)";
    appendQuoted(out, t.after);
    out += ")?";
    return out;
  }
  // The parents list may be empty (a product filed under the home category), with or
  // without affixes.
  const bool optional =
      t.name != "rewrite" && (token.find(':') != std::string_view::npos || t.name == "categories");
  if (optional) out = "(?:";
  appendQuoted(out, t.before);
  out += tokenPattern(t.name);
  appendQuoted(out, t.after);
  if (optional) out += ")?";
  return out;
}

bool ruleUsesKeyword(std::string_view rule, std::string_view keyword) {
  for (std::size_t open = rule.find('{'); open != std::string_view::npos;
       open = rule.find('{', open + 1)) {
    const std::size_t close = rule.find_first_of("{}", open + 1);
    if (close == std::string_view::npos) return false;
    if (rule[close] == '{') continue;  // the token starts at the later "{"
    const std::string_view token = rule.substr(open + 1, close - open - 1);
    for (std::size_t at = token.find(keyword); at != std::string_view::npos;
         at = token.find(keyword, at + 1)) {
      const std::size_t end = at + keyword.size();
      if ((at == 0 || token[at - 1] == ':') && (end == token.size() || token[end] == ':')) {
        return true;
      }
    }
  }
  return false;
}

Result<CompiledRouteRule> compileRouteRule(std::string_view rule, std::string_view fallback) {
  const std::string normalized = normalizeRule(rule, fallback);
  const bool lazyRewrite = idAfterRewrite(normalized);
  std::string expr;
  expr.reserve(normalized.size() * 2 + kLanguageGroup.size() + 2);
  expr.push_back('^');
  expr.append(kLanguageGroup);
  std::array<int, 5> seen{};
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    if (normalized[i] != '{') {
      appendQuoted(expr, std::string_view(&normalized[i], 1));
      continue;
    }
    const std::size_t close = normalized.find('}', i + 1);
    if (close == std::string::npos) {
      return Fail("invalid product route rule " + Quote(normalized));
    }
    appendFragment(
        expr, tokenRegex(std::string_view(normalized).substr(i + 1, close - i - 1), lazyRewrite),
        seen);
    i = close;
  }
  expr.push_back('$');

  auto compiled = std::make_shared<CompiledRule>(expr, expressionOptions());
  if (!compiled->regex.ok()) {
    const Error engine(compiled->regex.error());
    return Fail(WrapText(
        fmt::format("compile route rule {}: {}", Quote(normalized), engine.Message()), engine));
  }
  return CompiledRouteRule{describeGroups(std::move(compiled)), staticPrefix(normalized)};
}

}  // namespace storefront::prestashop::routes::detail

namespace storefront::prestashop::routes {

Result<ProductRoute> CompileProductRoute(std::string_view rule) {
  auto compiled = detail::compileRouteRule(rule, detail::kDefaultProductRule);
  if (!compiled) return Fail(compiled.error());
  ProductRoute route;
  route.rule_ = detail::normalizeRule(rule, detail::kDefaultProductRule);
  route.prefix_ = std::move(compiled->prefix);
  route.regex_ = std::move(compiled->regex);
  return route;
}

Result<CategoryRoute> CompileCategoryRoute(std::string_view rule) {
  auto compiled = detail::compileRouteRule(rule, detail::kDefaultCategoryRule);
  if (!compiled) return Fail(compiled.error());
  CategoryRoute route;
  route.rule_ = detail::normalizeRule(rule, detail::kDefaultCategoryRule);
  route.prefix_ = std::move(compiled->prefix);
  route.regex_ = std::move(compiled->regex);
  return route;
}

}  // namespace storefront::prestashop::routes
