// Path recognition: the compiled rule on the whole path, then a fixed shape on the
// last segment. Runs several times per request, so a miss allocates nothing.
#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes::detail {

namespace {

// Enough groups for any sensible rule without touching the heap.
constexpr int kInlineGroups = 16;

// A fixed expression over the last path segment, compiled before main().
struct Fallback {
  explicit Fallback(std::string_view pattern) : rule(pattern, expressionOptions()) {
    for (const auto& [index, name] : rule.regex.CapturingGroupNames()) {
      if (name == "id") rule.captures.push_back(Capture{index, GroupKind::Id});
      if (name == "rewrite") rule.captures.push_back(Capture{index, GroupKind::Rewrite});
      if (name == "id_product_attribute") {
        rule.captures.push_back(Capture{index, GroupKind::ProductAttribute});
      }
      rule.nsubmatch = std::max(rule.nsubmatch, index + 1);
    }
  }
  CompiledRule rule;
};

const Fallback fallbackProductSegment(
    R"(^(?P<id>\d+)(?:-(?P<id_product_attribute>\d+))?-(?P<rewrite>.+?)(?:-[^-/.]*)?\.html$)");
const Fallback fallbackCategorySegment(R"(^(?P<id>\d+)-(?P<rewrite>[^/]+)$)");

// The shared steps of both fallbacks: the last segment of a path without a
// "content" segment, matched against `segmentShape`.
bool fallbackMatch(const CompiledRule& segmentShape, std::string_view path, RuleMatch& out) {
  path = TrimSpace(path);
  if (path.empty() || hasExcludedContentSegment(path)) return false;
  const std::size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return matchRule(segmentShape, segment, GroupKind::Id, out);
}

// A shop category's URL name never holds a "." (the shop's rewrite characters
// exclude it), so a last segment with a file extension other than ".html" is a file
// such as /img/c/3-category_default.jpg, never a category page.
bool isFileName(std::string_view segmentName) {
  const std::size_t dot = segmentName.rfind('.');
  return dot != std::string_view::npos && !EqualFold(segmentName.substr(dot), ".html");
}

bool fallbackCategoryShape(std::string_view path, RuleMatch& out) {
  return fallbackMatch(fallbackCategorySegment.rule, path, out) && !isFileName(out.slug);
}

bool hasIDGroup(const CompiledRule& rule, GroupKind idKind) {
  for (const Capture& c : rule.captures) {
    if (c.kind == GroupKind::Id || c.kind == idKind) return true;
  }
  return false;
}

// The compiled rule, then the fallback shape: true with a non-zero id.
bool matchRoute(const CompiledRule* rule, const CompiledRule& segmentShape, GroupKind idKind,
                std::string_view path, RuleMatch& out) {
  if (rule != nullptr && matchRule(*rule, path, idKind, out)) return true;
  if (&segmentShape == &fallbackCategorySegment.rule) return fallbackCategoryShape(path, out);
  return fallbackMatch(segmentShape, path, out);
}

}  // namespace

bool matchRule(const CompiledRule& rule, std::string_view path, GroupKind idKind, RuleMatch& out) {
  out = RuleMatch{};
  // A match without an id counts for nothing, so a rule without an id group is
  // not run at all.
  if (!hasIDGroup(rule, idKind)) return false;
  // Without submatches RE2 decides on its cached DFA, which allocates nothing;
  // only a path that matches pays for the groups.
  const RE2& regex = rule.local();
  const re2::StringPiece text(path.data(), path.size());
  if (!regex.Match(text, 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0)) return false;

  std::array<re2::StringPiece, kInlineGroups> inlineGroups;
  std::vector<re2::StringPiece> heapGroups;
  re2::StringPiece* groups = inlineGroups.data();
  if (rule.nsubmatch > kInlineGroups) {
    heapGroups.resize(static_cast<std::size_t>(rule.nsubmatch));
    groups = heapGroups.data();
  }
  if (!regex.Match(text, 0, text.size(), RE2::ANCHOR_BOTH, groups, rule.nsubmatch)) {
    return false;
  }
  // Groups in the order of their position; a later group overwrites an earlier one.
  for (const Capture& c : rule.captures) {
    const re2::StringPiece g = groups[c.index];
    if (g.data() == nullptr || g.empty()) continue;
    if (c.kind == GroupKind::Rewrite) {
      out.slug = std::string_view(g.data(), g.size());
    } else if (c.kind == GroupKind::ProductAttribute) {
      out.productAttribute = parseInt64(std::string_view(g.data(), g.size()));
    } else if (c.kind == GroupKind::Id || c.kind == idKind) {
      out.id = parseInt64(std::string_view(g.data(), g.size()));
    }
  }
  return out.id != 0;
}

std::optional<ProductMatch> fallbackProductMatch(std::string_view path) {
  RuleMatch m;
  if (!fallbackMatch(fallbackProductSegment.rule, path, m)) return std::nullopt;
  return ProductMatch{m.id, std::string(m.slug), m.productAttribute};
}

std::optional<CategoryMatch> fallbackCategoryMatch(std::string_view path) {
  RuleMatch m;
  if (!fallbackCategoryShape(path, m)) return std::nullopt;
  return CategoryMatch{m.id, std::string(m.slug)};
}

bool hasExcludedContentSegment(std::string_view path) {
  std::string_view rest = TrimByte(path, '/');
  if (rest.empty()) return false;
  while (true) {
    const std::size_t slash = rest.find('/');
    if (EqualFold(TrimSpace(rest.substr(0, slash)), "content")) return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

std::int64_t parseInt64(std::string_view value) {
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
  }
  return PhpIntCast(value);
}

}  // namespace storefront::prestashop::routes::detail

namespace storefront::prestashop::routes {

using detail::GroupKind;
using detail::RuleMatch;

std::optional<ProductMatch> ProductRoute::MatchInfo(std::string_view path) const {
  RuleMatch m;
  if (!detail::matchRoute(regex_.get(), detail::fallbackProductSegment.rule, GroupKind::IdProduct,
                          path, m)) {
    return std::nullopt;
  }
  return ProductMatch{m.id, std::string(m.slug), m.productAttribute};
}

std::optional<std::string> ProductRoute::Match(std::string_view path) const {
  RuleMatch m;
  if (!detail::matchRoute(regex_.get(), detail::fallbackProductSegment.rule, GroupKind::IdProduct,
                          path, m)) {
    return std::nullopt;
  }
  return std::string(m.slug);
}

bool ProductRoute::Owns(std::string_view path) const {
  RuleMatch m;
  return detail::matchRoute(regex_.get(), detail::fallbackProductSegment.rule, GroupKind::IdProduct,
                            path, m);
}

std::optional<CategoryMatch> CategoryRoute::MatchInfo(std::string_view path) const {
  RuleMatch m;
  if (!detail::matchRoute(regex_.get(), detail::fallbackCategorySegment.rule, GroupKind::IdCategory,
                          path, m)) {
    return std::nullopt;
  }
  return CategoryMatch{m.id, std::string(m.slug)};
}

std::optional<std::string> CategoryRoute::Match(std::string_view path) const {
  RuleMatch m;
  if (!detail::matchRoute(regex_.get(), detail::fallbackCategorySegment.rule, GroupKind::IdCategory,
                          path, m)) {
    return std::nullopt;
  }
  return std::string(m.slug);
}

bool CategoryRoute::Owns(std::string_view path) const {
  RuleMatch m;
  return detail::matchRoute(regex_.get(), detail::fallbackCategorySegment.rule,
                            GroupKind::IdCategory, path, m);
}

bool ProductRoute::MatchesRule(std::string_view path) const {
  RuleMatch m;
  return regex_ && detail::matchRule(*regex_, path, GroupKind::IdProduct, m);
}

bool ProductRoute::Uses(std::string_view keyword) const {
  return detail::ruleUsesKeyword(rule_.empty() ? detail::kDefaultProductRule : rule_, keyword);
}

bool CategoryRoute::MatchesRule(std::string_view path) const {
  RuleMatch m;
  return regex_ && detail::matchRule(*regex_, path, GroupKind::IdCategory, m);
}

}  // namespace storefront::prestashop::routes
