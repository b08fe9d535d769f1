// The shop's languages, link prefix and its other URL rules, as its dispatcher
// compiles them: each keyword by the shop's own expression, an unknown "{...}" kept
// as literal text, affixes making a keyword optional.
#include "prestashop/routes/shop_urls.hpp"

#include <array>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes {

namespace {

// The shop's expressions in bytes: UTF-8 letters (\pL) are any byte from 0x80 up,
// and the ASCII symbols (\pS) are listed.
constexpr std::string_view kRewrite = R"([_a-zA-Z0-9\x80-\xff$+<=>^`|~-]*?)";
// Unlike kRewrite this is greedy and leaves out the symbols. Both accept empty text, whereas the
// digits and module name expressions need at least one character.
constexpr std::string_view kMetaText = R"([_a-zA-Z0-9\x80-\xff-]*)";
constexpr std::string_view kDigits = "[0-9]+";
constexpr std::string_view kModuleName = "[_a-zA-Z0-9_-]+";

struct Keyword {
  std::string_view name;
  std::string_view regex;
};

// One rule as a given shop version defines it. The default applies when the stored text is blank,
// and keywords are tried in list order.
struct RuleDef {
  ShopRule rule;
  std::string_view defaultRule;
  std::vector<Keyword> keywords;
};

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// major.minor.patch, missing parts 0.
std::array<int, 3> versionParts(std::string_view version) {
  std::array<int, 3> parts{0, 0, 0};
  for (int& part : parts) {
    if (version.empty()) break;
    const std::size_t dot = version.find('.');
    for (const char c : version.substr(0, dot)) {
      if (c < '0' || c > '9') break;
      part = part * 10 + (c - '0');
    }
    version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
  }
  return parts;
}

// Arrays compare part by part as numbers, so 1.10.0 is not before 1.7.4 although it would sort
// first as text.
bool versionBefore(std::string_view version, std::array<int, 3> than) {
  return versionParts(version) < than;
}

// Entries must be added in the order of the ShopRule enumerators, because MatchesBefore stops at
// the first entry that is not before the rule it was given.
std::vector<RuleDef> ruleDefs(std::string_view version) {
  const std::vector<Keyword> page = {{"id", kDigits},
                                     {"rewrite", kRewrite},
                                     {"meta_keywords", kMetaText},
                                     {"meta_title", kMetaText}};
  // Before 1.7.4 brands and suppliers had no folder of their own.
  const bool old = versionBefore(version, {1, 7, 4});
  std::vector<RuleDef> defs;
  if (!old) defs.push_back({ShopRule::Upload, "upload/{file}", {{"file", ".+"}}});
  // In the old shapes "3__acme" fits both the supplier and the manufacturer rule, since a rewrite
  // may start with "_". The supplier has to come first to win it.
  defs.push_back({ShopRule::Supplier, old ? "{id}__{rewrite}" : "supplier/{id}-{rewrite}", page});
  defs.push_back({ShopRule::Manufacturer, old ? "{id}_{rewrite}" : "brand/{id}-{rewrite}", page});
  defs.push_back({ShopRule::CMS, "content/{id}-{rewrite}", page});
  defs.push_back({ShopRule::CMSCategory, "content/category/{id}-{rewrite}", page});
  defs.push_back({ShopRule::Module,
                  "module/{module}{/:controller}",
                  {{"module", kModuleName}, {"controller", kModuleName}}});
  if (versionBefore(version, {8, 0, 0})) {
    std::vector<Keyword> layered = page;
    layered.push_back({"selected_filters", ".*"});
    defs.push_back({ShopRule::Layered, "{id}-{rewrite}{/:selected_filters}", layered});
  }
  return defs;
}

// The keyword of a token's text, with its affixes, when it is one of `keywords`:
// "prepend:keyword:append" with either affix absent, the longest prepend first.
std::optional<detail::Token> matchKeyword(std::string_view token,
                                          const std::vector<Keyword>& keywords) {
  // The name must be followed by the end or a ":", so "identity" is not taken for "id". The
  // returned token carries the keyword's expression in place of its name.
  const auto split = [&](std::string_view prepend,
                         std::string_view rest) -> std::optional<detail::Token> {
    for (const Keyword& k : keywords) {
      if (!rest.starts_with(k.name)) continue;
      const std::string_view tail = rest.substr(k.name.size());
      if (tail.empty()) return detail::Token{k.regex, prepend, {}};
      if (tail.front() == ':') return detail::Token{k.regex, prepend, tail.substr(1)};
    }
    return std::nullopt;
  };
  // Colons are tried from the right: "/:selected_filters" splits into the prepend "/" and the
  // keyword. For "id:-" no split at a colon fits, and the final call finds "id" with the append
  // "-". Colon 0 needs its own case, as colon - 1 would wrap round and start the search at the end
  // again, without ending.
  for (std::size_t colon = token.rfind(':'); colon != std::string_view::npos;
       colon = colon == 0 ? std::string_view::npos : token.rfind(':', colon - 1)) {
    if (auto t = split(token.substr(0, colon), token.substr(colon + 1))) return t;
  }
  return split({}, token);
}

// Builds one anchored expression from the normalised rule, with the language group in front.
// Tokens that matchKeyword knows become groups and the remaining bytes are quoted.
Result<std::shared_ptr<const detail::CompiledRule>> compileRule(
    std::string_view rule, std::string_view fallback, const std::vector<Keyword>& keywords) {
  const std::string normalized = detail::normalizeRule(rule, fallback);
  std::string expr = "^";
  expr.append(detail::kLanguageGroup);
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const std::size_t close =
        normalized[i] == '{' ? normalized.find('}', i + 1) : std::string::npos;
    const std::string_view token = close == std::string::npos
                                       ? std::string_view{}
                                       : std::string_view(normalized).substr(i + 1, close - i - 1);
    // A token with another "{" inside is not a keyword itself. For "{a{id}" the first brace
    // becomes literal text and the scan goes on to find "{id}".
    const auto kw = close == std::string::npos || token.find('{') != std::string_view::npos
                        ? std::nullopt
                        : matchKeyword(token, keywords);
    if (!kw) {
      detail::appendQuoted(expr, std::string_view(&normalized[i], 1));
      continue;
    }
    // The affixes sit inside the optional group so that they vanish together with the keyword:
    // "{/:controller}" becomes "(?:/(?:[_a-zA-Z0-9_-]+))?", while a plain "{id}" stays required.
    const bool optional = !kw->before.empty() || !kw->after.empty();
    if (optional) expr += "(?:";
    detail::appendQuoted(expr, kw->before);
    expr += "(?:";
    expr.append(kw->name);  // the keyword's expression
    expr += ")";
    detail::appendQuoted(expr, kw->after);
    if (optional) expr += ")?";
    // Continues after the closing brace, which the loop's increment steps over.
    i = close;
  }
  expr.push_back('$');
  auto compiled = std::make_shared<detail::CompiledRule>(expr, detail::expressionOptions());
  // RE2 reports a bad expression through its state instead of throwing, so this check must come
  // before the rule is handed out.
  if (!compiled->regex.ok()) {
    const Error engine(compiled->regex.error());
    return Fail(WrapText(
        fmt::format("compile route rule {}: {}", Quote(normalized), engine.Message()), engine));
  }
  return std::shared_ptr<const detail::CompiledRule>(std::move(compiled));
}

// Asks for no captured groups, because callers need just a yes or no.
bool matchesWhole(const detail::CompiledRule& rule, std::string_view path) {
  const re2::StringPiece text(path.data(), path.size());
  return rule.local().Match(text, 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

}  // namespace

const Language* URLSettings::LanguageOfPath(std::string_view path) const {
  // Leading slashes are skipped, so "/EN/3-shoes" yields the segment "en"; a path that is empty or
  // all slashes names no language.
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return nullptr;
  path.remove_prefix(first);
  const std::string segment = lowerASCII(path.substr(0, path.find('/')));
  for (const Language& l : Languages) {
    if (!l.ISOCode.empty() && l.ISOCode == segment) return &l;
  }
  return nullptr;
}

// The pointer refers into Languages and is valid just as long as that vector stays in place
// unchanged.
const Language* URLSettings::ByID(std::int64_t id) const {
  for (const Language& l : Languages) {
    if (l.ID == id) return &l;
  }
  return nullptr;
}

std::string URLSettings::LinkPrefix(std::int64_t languageID) const {
  if (!Rewriting || !MultiLanguage()) return {};
  const Language* l = ByID(languageID);
  if (l == nullptr) l = ByID(DefaultLanguageID);
  // Reached when the default language is not active either. MultiLanguage() held above, so the
  // list has a first element.
  if (l == nullptr) l = &Languages.front();
  return "/" + l->ISOCode;
}

// These texts are both the keys of the stored map and the ends of the PS_ROUTE_ names, so changing
// one changes which row is read.
std::string_view ShopRuleID(ShopRule rule) {
  switch (rule) {
    case ShopRule::Upload:
      return "upload";
    case ShopRule::Category:
      return "category_rule";
    case ShopRule::Supplier:
      return "supplier_rule";
    case ShopRule::Manufacturer:
      return "manufacturer_rule";
    case ShopRule::CMS:
      return "cms_rule";
    case ShopRule::CMSCategory:
      return "cms_category_rule";
    case ShopRule::Module:
      return "module";
    case ShopRule::Product:
      return "product_rule";
    case ShopRule::Layered:
      return "layered_rule";
  }
  return {};
}

// Uses the same table as CompileOtherRoutes, so the ids to load and the rules compiled cannot
// drift apart.
std::vector<std::string_view> OtherRuleIDs(std::string_view version) {
  std::vector<std::string_view> ids;
  for (const RuleDef& d : ruleDefs(version)) ids.push_back(ShopRuleID(d.rule));
  return ids;
}

Result<OtherRoutes> CompileOtherRoutes(const std::map<std::string, std::string>& stored,
                                       std::string_view version) {
  OtherRoutes out;
  for (const RuleDef& d : ruleDefs(version)) {
    const auto it = stored.find(std::string(ShopRuleID(d.rule)));
    // An id that is absent and one stored blank are treated alike: compileRule then receives the
    // default to use.
    const std::string_view rule = it == stored.end() ? std::string_view{} : it->second;
    auto compiled = compileRule(rule, d.defaultRule, d.keywords);
    if (!compiled) return Fail(compiled.error());
    out.entries_.push_back({d.rule, std::move(*compiled)});
  }
  return out;
}

std::optional<ShopRule> OtherRoutes::FirstMatch(std::string_view path) const {
  for (const Entry& e : entries_) {
    if (matchesWhole(*e.regex, path)) return e.rule;
  }
  return std::nullopt;
}

bool OtherRoutes::MatchesBefore(ShopRule rule, std::string_view path) const {
  for (const Entry& e : entries_) {
    // For Product this tests the entries up to Module and leaves Layered out. Category has no
    // entry here, so a category match does not count.
    if (e.rule >= rule) break;
    if (matchesWhole(*e.regex, path)) return true;
  }
  return false;
}

}  // namespace storefront::prestashop::routes
