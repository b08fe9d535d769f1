// The shop-wide facts links and path ownership depend on beyond the product and
// category rules: the shop's active languages, whether friendly URLs are on, and the
// shop's other URL rules (brands, suppliers, CMS pages, modules ...). Loaded once at
// start-up into immutable values shared by every request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace storefront::prestashop::routes {

namespace detail {
struct CompiledRule;
}

// One active language of the shop.
struct Language {
  std::int64_t ID = 0;
  std::string ISOCode;  // lower case, as path segments carry it
};

// The shop's languages and URL settings. Immutable; safe for concurrent use.
struct URLSettings {
  std::vector<Language> Languages;  // the active languages of the shop, by id
  std::int64_t DefaultLanguageID = 1;
  bool Rewriting = false;  // PS_REWRITING_SETTINGS: friendly URLs
  // PS_ALLOW_ACCENTED_CHARS_URL: the product rule's text keywords keep their accents.
  bool AllowAccentedChars = false;
  // PS_ROOT_CATEGORY and PS_HOME_CATEGORY, which the shop leaves out of "{categories}".
  std::int64_t RootCategoryID = 1;
  std::int64_t HomeCategoryID = 2;

  // The active language whose iso code is the path's first segment (compared in
  // lower case); null when the segment names none.
  const Language* LanguageOfPath(std::string_view path) const;
  const Language* ByID(std::int64_t id) const;
  // More than one active language: links then carry a language segment.
  bool MultiLanguage() const { return Languages.size() > 1; }
  // The segment links start with, as the shop writes it: "/<iso>" of the language
  // (else of the default language) when the shop is multilingual with friendly URLs
  // on; "" otherwise.
  std::string LinkPrefix(std::int64_t languageID) const;
};

// The shop's URL rules in the order its dispatcher tries them.
enum class ShopRule {
  Upload,
  Category,
  Supplier,
  Manufacturer,
  CMS,
  CMSCategory,
  Module,
  Product,
  Layered,
};

// The rule's configuration key suffix: "category_rule", "module", ...
std::string_view ShopRuleID(ShopRule rule);

// The shop's rules other than product and category, compiled with the shop's own
// keyword expressions. Immutable and cheap to copy; safe for concurrent use.
class OtherRoutes {
 public:
  OtherRoutes() = default;

  // The first of these rules, in the dispatcher's order, that matches the whole path
  // (an optional leading language segment allowed); nullopt when none does.
  std::optional<ShopRule> FirstMatch(std::string_view path) const;
  // Whether a rule that the dispatcher tries before `rule` matches the path.
  bool MatchesBefore(ShopRule rule, std::string_view path) const;

 private:
  friend Result<OtherRoutes> CompileOtherRoutes(const std::map<std::string, std::string>& stored,
                                                std::string_view version);
  struct Entry {
    ShopRule rule;
    std::shared_ptr<const detail::CompiledRule> regex;
  };
  std::vector<Entry> entries_;  // in the dispatcher's order
};

// The rules a shop of `version` has other than product and category, in the
// dispatcher's order ("upload" from 1.7.4, "layered_rule" only before 8): each from
// `stored` (rule id -> PS_ROUTE_<id> value) when present and not blank, else the
// version's default. Fails when a stored rule does not compile.
Result<OtherRoutes> CompileOtherRoutes(const std::map<std::string, std::string>& stored,
                                       std::string_view version);

// The rule ids CompileOtherRoutes reads for `version`.
std::vector<std::string_view> OtherRuleIDs(std::string_view version);

}  // namespace storefront::prestashop::routes
