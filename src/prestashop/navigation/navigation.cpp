#include "prestashop/navigation/navigation.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace storefront::prestashop::navigation {

const Category* ShopNavigation::ByID(std::int64_t id) const {
  const auto it = Categories.find(id);
  return it == Categories.end() ? nullptr : &it->second;
}

std::vector<const Category*> ShopNavigation::ChildrenOf(std::int64_t id) const {
  std::vector<const Category*> out;
  const auto it = Children.find(id);
  if (it == Children.end()) return out;
  out.reserve(it->second.size());
  for (const std::int64_t child : it->second) {
    // An id without an entry in Categories is skipped, which keeps null pointers out of the
    // result.
    if (const Category* c = ByID(child)) out.push_back(c);
  }
  return out;
}

std::vector<const Category*> ShopNavigation::ChildrenOf(std::int64_t id, std::int64_t lang) const {
  std::vector<const Category*> out = ChildrenOf(id);
  std::erase_if(out, [lang](const Category* c) { return !c->Text.contains(lang); });
  return out;
}

std::vector<const Category*> ShopNavigation::Chain(std::int64_t id) const {
  std::vector<const Category*> out;
  const Category* target = ByID(id);
  if (!target) return out;
  // The nested set: every ancestor's interval holds the category's.
  for (const auto& [cid, c] : Categories) {
    if (cid == URLs.RootCategoryID || cid == URLs.HomeCategoryID) continue;
    // Both comparisons are inclusive, so the category itself passes too. For a target 11..12, a
    // parent 10..15 is kept and a sibling 13..14 is not, as 13 > 11.
    if (c.NLeft <= target->NLeft && c.NRight >= target->NRight) out.push_back(&c);
  }
  // An ancestor's interval opens before those inside it, so ascending NLeft puts the outermost
  // category first.
  std::sort(out.begin(), out.end(),
            [](const Category* a, const Category* b) { return a->NLeft < b->NLeft; });
  return out;
}

const Named* ShopNavigation::TextOf(const Category& c, std::int64_t lang) const {
  if (const auto it = c.Text.find(lang); it != c.Text.end()) return &it->second;
  // Null only when the category has no text in any language, so callers must test the result.
  return c.Text.empty() ? nullptr : &c.Text.begin()->second;
}

std::string FillRule(std::string_view rule, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(rule.size() + 32);
  for (std::size_t i = 0; i < rule.size(); ++i) {
    if (rule[i] != '{') {
      out.push_back(rule[i]);
      continue;
    }
    const std::size_t close = rule.find('}', i + 1);
    // An unclosed brace ends the output: it and the text after it are dropped.
    if (close == std::string_view::npos) break;
    // "{key}" or "{prepend:key:append}".
    const std::string_view token = rule.substr(i + 1, close - i - 1);
    std::string_view before, name = token, after;
    // "{-:rewrite:.html}" splits into "-", "rewrite" and ".html". With rewrite "about" it yields
    // "-about.html"; with an empty value it yields nothing, so no stray separator remains.
    if (const std::size_t c1 = token.find(':'); c1 != std::string_view::npos) {
      const std::size_t c2 = token.find(':', c1 + 1);
      before = token.substr(0, c1);
      name =
          token.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
      if (c2 != std::string_view::npos) after = token.substr(c2 + 1);
    }
    const auto it = values.find(std::string(name));
    if (it != values.end() && !it->second.empty()) {
      out.append(before);
      out.append(it->second);
      out.append(after);
    }
    i = close;
  }
  return out;
}

// Keeps a reference to nav, which must outlive the object. Trailing slashes of base are removed
// because the link builders write their own.
Links::Links(const ShopNavigation& nav, std::string_view base, std::int64_t lang)
    : nav_(nav), base_(base), lang_(lang), prefix_(nav.URLs.LinkPrefix(lang)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

// Falls back to index.php when rewriting is off or the page has no non-empty rewrite in this
// language. The query is inserted as given, so it must already be encoded.
std::string Links::Page(std::string_view page, std::string_view query) const {
  if (nav_.URLs.Rewriting) {
    if (const auto p = nav_.Pages.find(page); p != nav_.Pages.end()) {
      const auto l = p->second.find(lang_);
      if (l != p->second.end() && !l->second.empty())
        return fmt::format("{}{}/{}{}{}", base_, prefix_, l->second, query.empty() ? "" : "?",
                           query);
    }
  }
  return fmt::format("{}/index.php?controller={}{}{}&id_lang={}", base_, page,
                     query.empty() ? "" : "&", query, lang_);
}

std::string Links::Home() const { return fmt::format("{}{}/", base_, prefix_); }

std::string Links::Category(const navigation::Category& c) const {
  const Named* text = nav_.TextOf(c, lang_);
  const std::string slug = text ? text->Slug : std::string();
  if (!nav_.URLs.Rewriting)
    return fmt::format("{}/index.php?id_category={}&controller=category&id_lang={}", base_, c.ID,
                       lang_);
  // The language prefix travels inside the URL data here, whereas CMS puts it in front itself.
  return base_ + nav_.CategoryRule.BuildPath(routes::CategoryURLData{c.ID, slug, prefix_});
}

std::string Links::CMS(const CMSPage& p) const {
  if (!nav_.URLs.Rewriting)
    return fmt::format("{}/index.php?id_cms={}&controller=cms&id_lang={}", base_, p.ID, lang_);
  std::string slug;
  if (const auto it = p.Text.find(lang_); it != p.Text.end()) slug = it->second.Slug;
  std::string path =
      FillRule(nav_.CMSRule,
               {{"id", std::to_string(p.ID)}, {"id_cms", std::to_string(p.ID)}, {"rewrite", slug}});
  // Rules such as the default have no leading slash, and the prefix ends without one. Page 4 with
  // slug "about" and prefix "/en" becomes "/en/content/4-about".
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  return base_ + prefix_ + path;
}

std::string Links::CategoryImage(std::int64_t id, std::string_view type) const {
  return fmt::format("{}/img/c/{}-{}.jpg", base_, id, type);
}

}  // namespace storefront::prestashop::navigation
