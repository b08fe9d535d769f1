#include "http/handlers/page_frame.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace storefront::http::handlers {
namespace {

std::string join(std::string_view base, std::string_view path) {
  std::string out;
  out.reserve(base.size() + path.size());
  out.append(base);
  out.append(path);
  return out;
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

viewmodel::Frame BuildPageFrame(const prestashop::shop::Settings& shop, std::string_view baseURL,
                                const prestashop::session::Visit& visit,
                                const prestashop::customer::Profile* customer,
                                const prestashop::cart::Summary* cart) {
  viewmodel::Frame f;
  const prestashop::shop::Language* lang = shop.LanguageByID(visit.LanguageID);
  if (lang && !lang->ISOCode.empty()) {
    f.Language.ISOCode = lang->ISOCode;
    f.Language.Tag = lang->Locale;
    f.Language.RTL = lang->RTL;
  }
  // The home page keeps the path's language prefix only when it names this language.
  const std::string_view prefix = visit.LanguagePrefix;
  const bool languagePath =
      lang && prefix.size() > 1 && equalsIgnoreCase(prefix.substr(1), lang->ISOCode);
  f.Shop.Name = shop.Name;
  f.Shop.HomeURL = join(baseURL, languagePath ? join(prefix, "/") : std::string("/"));
  if (!shop.Logo.empty()) f.Shop.LogoURL = join(baseURL, join("/img/", shop.Logo));
  // The shop's own address for it: its image folder, the file, and the time its images
  // last changed, so a new favicon is fetched anew.
  if (!shop.Favicon.empty()) {
    f.Shop.FaviconURL = join(baseURL, join("/img/", shop.Favicon));
    if (!shop.ImageUpdateTime.empty()) f.Shop.FaviconURL += "?" + shop.ImageUpdateTime;
  }
  f.Shop.WeightUnit = shop.WeightUnit;
  f.Links.Cart = join(baseURL, "/cart");
  f.Links.Account = join(baseURL, "/my-account");
  f.Links.Login = join(baseURL, "/login");
  f.Links.Logout = f.Shop.HomeURL + "?mylogout=";
  f.Links.Search = join(baseURL, "/search");
  f.Links.Contact = join(baseURL, "/contact-us");
  if (customer) {
    f.Visitor.FirstName = customer->FirstName;
    f.Visitor.SignedIn = true;
  }
  if (cart) f.Visitor.CartItems = cart->TotalItems;
  return f;
}

}  // namespace storefront::http::handlers

namespace storefront::http::handlers {
namespace {

namespace nav = prestashop::navigation;

// The query without the parameters the currency switcher sets.
std::string queryWithout(std::string_view raw, std::initializer_list<std::string_view> names) {
  // Each kept part ends in "&", so the caller can append its own parameters directly:
  // "a=1&id_currency=2&b=3" without id_currency gives "a=1&b=3&". Keys are compared as sent, with
  // no percent-decoding, and empty parts are dropped.
  std::string out;
  while (!raw.empty()) {
    const std::size_t amp = raw.find('&');
    const std::string_view part = raw.substr(0, amp);
    const std::string_view key = part.substr(0, part.find('='));
    bool drop = part.empty();
    for (const std::string_view n : names) drop = drop || key == n;
    if (!drop) out.append(part).push_back('&');
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
  }
  return out;
}

viewmodel::MenuItem menuItem(const nav::ShopNavigation& n, const nav::Links& links,
                             const nav::Category& c, std::int64_t lang) {
  // A category without a text in this language stays in the menu with an empty name; the caller
  // adds any children.
  const nav::Named* text = n.TextOf(c, lang);
  return {text ? text->Name : std::string(), links.Category(c), {}};
}

// What the frame takes from the navigation that depends on nothing but the snapshot,
// the base URL and the language: each link goes through the shop's URL rules.
struct ShopParts {
  viewmodel::ShopLinks links;
  std::vector<viewmodel::MenuItem> topMenu;
  std::vector<viewmodel::Link> footer;
  std::vector<std::pair<std::int64_t, std::string>> currencyLabels;  // id, "EUR €"
};

ShopParts buildShopParts(const nav::ShopNavigation& n, std::string_view baseURL,
                         std::int64_t lang) {
  ShopParts p;
  const nav::Links links(n, baseURL, lang);
  p.links.Cart = links.Page("cart", "action=show");
  p.links.Account = links.Page("my-account");
  p.links.Login = links.Page("authentication");
  p.links.Search = links.Page("search");
  p.links.Contact = links.Page("contact");
  for (const nav::Category* top : n.ChildrenOf(n.URLs.HomeCategoryID, lang)) {
    viewmodel::MenuItem item = menuItem(n, links, *top, lang);
    for (const nav::Category* sub : n.ChildrenOf(top->ID, lang))
      item.Children.push_back(menuItem(n, links, *sub, lang));
    p.topMenu.push_back(std::move(item));
  }
  for (const nav::CMSPage& page : n.FooterCMS) {
    const auto text = page.Text.find(lang);
    if (text == page.Text.end() || text->second.Name.empty()) continue;
    p.footer.push_back({text->second.Name, links.CMS(page)});
  }
  for (const nav::Currency& c : n.Currencies) {
    const auto text = c.Text.find(lang);
    const std::string symbol = text != c.Text.end() ? text->second.Slug : std::string();
    p.currencyLabels.emplace_back(c.ID, symbol.empty() ? c.ISO : c.ISO + " " + symbol);
  }
  return p;
}

void applyShopParts(viewmodel::Frame& f, const ShopParts& p, const nav::ShopNavigation& n,
                    std::string_view baseURL, const prestashop::session::Visit& visit,
                    const PagePlace& here) {
  // These are copies, since the parts may belong to the memo and serve later pages of this thread.
  f.Links = p.links;
  f.TopMenu = p.topMenu;
  f.FooterLinks = p.footer;
  // The shop takes the choice on the page it was made on and sets its cookie.
  const std::int64_t current =
      visit.Session && visit.Session->CurrencyID ? *visit.Session->CurrencyID : n.DefaultCurrency;
  // The switcher's own parameters are taken out first, so repeated switching does not pile them
  // up: path "/3-shoes" with query "page=2&id_currency=1" links to
  // "/3-shoes?page=2&SubmitCurrency=1&id_currency=2" for currency 2.
  const std::string query = queryWithout(here.RawQuery, {"SubmitCurrency", "id_currency"});
  std::string base(baseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  f.Currencies.clear();
  f.Currencies.reserve(p.currencyLabels.size());
  for (const auto& [id, label] : p.currencyLabels) {
    f.Currencies.push_back(
        {label,
         fmt::format("{}{}?{}SubmitCurrency=1&id_currency={}", base, here.RawPath, query, id),
         id == current});
  }
}

// The language switcher's choices, none marked current.
struct SwitcherParts {
  std::vector<viewmodel::SwitcherOption> options;
  std::vector<std::int64_t> ids;  // each option's language
};

SwitcherParts buildSwitcher(const nav::ShopNavigation& n, std::string_view baseURL,
                            std::int64_t categoryID) {
  SwitcherParts s;
  // Category 0, or one that ByID does not find, makes each choice lead to the home page in its
  // language.
  const nav::Category* category = categoryID ? n.ByID(categoryID) : nullptr;
  for (const auto& l : n.URLs.Languages) {
    const nav::Links links(n, baseURL, l.ID);
    const auto name = n.LanguageNames.find(l.ID);
    s.options.push_back(
        {name != n.LanguageNames.end() && !name->second.empty() ? name->second : l.ISOCode,
         category ? links.Category(*category) : links.Home(), false});
    s.ids.push_back(l.ID);
  }
  return s;
}

void applySwitcher(viewmodel::Frame& f, const SwitcherParts& s, std::int64_t lang) {
  f.Languages = s.options;
  // The mark is set on the frame's copy, so one kept switcher serves visits in any language. It
  // relies on ids and options having the same order and length.
  for (std::size_t i = 0; i < s.ids.size(); ++i) f.Languages[i].Current = s.ids[i] == lang;
}

// The parts above, kept per I/O thread for the snapshot it last served: a page copies
// them instead of running the URL rules for every link. The memo holds the snapshot, so
// a newer one (never one at a reused address) starts it over; it is bounded by entries.
struct NavMemo {
  std::shared_ptr<const nav::ShopNavigation> snapshot;
  std::string baseURL;
  std::unordered_map<std::int64_t, ShopParts> shop;           // by language
  std::unordered_map<std::int64_t, SwitcherParts> switchers;  // by category (0: home)
};

// Counts languages and categories together; when the limit is reached, both maps are emptied
// rather than single entries dropped.
constexpr std::size_t kMemoEntries = 4096;

// The reference is to this thread's one memo, and a later call may empty it, so entries found in
// it must be used before calling again. The base URL is compared along with the snapshot because
// the kept links were built from it.
NavMemo& memoFor(const std::shared_ptr<const nav::ShopNavigation>& n, std::string_view baseURL) {
  thread_local NavMemo memo;
  if (memo.snapshot != n || memo.baseURL != baseURL ||
      memo.shop.size() + memo.switchers.size() >= kMemoEntries) {
    memo.shop.clear();
    memo.switchers.clear();
    memo.snapshot = n;
    memo.baseURL.assign(baseURL);
  }
  return memo;
}

}  // namespace

void AddShopNavigation(viewmodel::Frame& f, const nav::ShopNavigation& n, std::string_view baseURL,
                       const prestashop::session::Visit& visit, const PagePlace& here) {
  applyShopParts(f, buildShopParts(n, baseURL, visit.LanguageID), n, baseURL, visit, here);
}

void AddShopNavigation(viewmodel::Frame& f, const std::shared_ptr<const nav::ShopNavigation>& n,
                       std::string_view baseURL, const prestashop::session::Visit& visit,
                       const PagePlace& here) {
  // The snapshot pointer must not be null, as it is dereferenced below. Language alone is enough
  // as key, since memoFor has already matched snapshot and base URL.
  NavMemo& memo = memoFor(n, baseURL);
  auto it = memo.shop.find(visit.LanguageID);
  if (it == memo.shop.end())
    it = memo.shop.emplace(visit.LanguageID, buildShopParts(*n, baseURL, visit.LanguageID)).first;
  applyShopParts(f, it->second, *n, baseURL, visit, here);
}

void AddCategoryTrail(viewmodel::Frame& f, const nav::ShopNavigation& n, std::string_view baseURL,
                      std::int64_t lang, std::int64_t categoryID, bool categoryIsPage) {
  const nav::Links links(n, baseURL, lang);
  for (const nav::Category* c : n.Chain(categoryID)) {
    const nav::Named* text = n.TextOf(*c, lang);
    const bool page = categoryIsPage && c->ID == categoryID;
    // The page's own category gets an empty link; with categoryIsPage false every step is linked.
    // Entries are appended, so a second call would repeat the trail.
    f.Breadcrumb.push_back({text ? text->Name : std::string(), page ? "" : links.Category(*c)});
  }
}

void FillLanguageSwitcher(viewmodel::Frame& f, const nav::ShopNavigation& n,
                          std::string_view baseURL, std::int64_t lang, std::int64_t categoryID) {
  // Languages already filled in are kept, so whatever sets its own entries must run before this.
  if (!f.Languages.empty()) return;
  applySwitcher(f, buildSwitcher(n, baseURL, categoryID), lang);
}

void FillLanguageSwitcher(viewmodel::Frame& f, const std::shared_ptr<const nav::ShopNavigation>& n,
                          std::string_view baseURL, std::int64_t lang, std::int64_t categoryID) {
  if (!f.Languages.empty()) return;
  NavMemo& memo = memoFor(n, baseURL);
  // Kept by category, not by language: the choices are the same whichever language is current, and
  // that one is marked afterwards.
  auto it = memo.switchers.find(categoryID);
  if (it == memo.switchers.end())
    it = memo.switchers.emplace(categoryID, buildSwitcher(*n, baseURL, categoryID)).first;
  applySwitcher(f, it->second, lang);
}

}  // namespace storefront::http::handlers
