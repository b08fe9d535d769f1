#include "http/handlers/page_frame.hpp"

#include <string>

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
    f.Language.RTL = lang->RTL;
  }
  // The home page keeps the path's language prefix only when it names this language.
  const std::string_view prefix = visit.LanguagePrefix;
  const bool languagePath =
      lang && prefix.size() > 1 && equalsIgnoreCase(prefix.substr(1), lang->ISOCode);
  f.Shop.Name = shop.Name;
  f.Shop.HomeURL = join(baseURL, languagePath ? join(prefix, "/") : std::string("/"));
  if (!shop.Logo.empty()) f.Shop.LogoURL = join(baseURL, join("/img/", shop.Logo));
  f.Links.Cart = join(baseURL, "/cart");
  f.Links.Account = join(baseURL, "/my-account");
  f.Links.Login = join(baseURL, "/login");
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
  const nav::Named* text = n.TextOf(c, lang);
  return {text ? text->Name : std::string(), links.Category(c), {}};
}

}  // namespace

void AddShopNavigation(viewmodel::Frame& f, const nav::ShopNavigation& n, std::string_view baseURL,
                       const prestashop::session::Visit& visit, const PagePlace& here) {
  const std::int64_t lang = visit.LanguageID;
  const nav::Links links(n, baseURL, lang);
  f.Links.Cart = links.Page("cart", "action=show");
  f.Links.Account = links.Page("my-account");
  f.Links.Login = links.Page("authentication");
  f.Links.Search = links.Page("search");
  f.Links.Contact = links.Page("contact");

  f.TopMenu.clear();
  for (const nav::Category* top : n.ChildrenOf(n.URLs.HomeCategoryID)) {
    viewmodel::MenuItem item = menuItem(n, links, *top, lang);
    for (const nav::Category* sub : n.ChildrenOf(top->ID))
      item.Children.push_back(menuItem(n, links, *sub, lang));
    f.TopMenu.push_back(std::move(item));
  }

  f.FooterLinks.clear();
  for (const nav::CMSPage& p : n.FooterCMS) {
    const auto text = p.Text.find(lang);
    if (text == p.Text.end() || text->second.Name.empty()) continue;
    f.FooterLinks.push_back({text->second.Name, links.CMS(p)});
  }

  // The shop takes the choice on the page it was made on and sets its cookie.
  const std::int64_t current =
      visit.Session && visit.Session->CurrencyID ? *visit.Session->CurrencyID : n.DefaultCurrency;
  const std::string query = queryWithout(here.RawQuery, {"SubmitCurrency", "id_currency"});
  std::string base(baseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  f.Currencies.clear();
  for (const nav::Currency& c : n.Currencies) {
    const auto text = c.Text.find(lang);
    const std::string symbol = text != c.Text.end() ? text->second.Slug : std::string();
    f.Currencies.push_back(
        {symbol.empty() ? c.ISO : c.ISO + " " + symbol,
         fmt::format("{}{}?{}SubmitCurrency=1&id_currency={}", base, here.RawPath, query, c.ID),
         c.ID == current});
  }
}

void AddCategoryTrail(viewmodel::Frame& f, const nav::ShopNavigation& n, std::string_view baseURL,
                      std::int64_t lang, std::int64_t categoryID, bool categoryIsPage) {
  const nav::Links links(n, baseURL, lang);
  for (const nav::Category* c : n.Chain(categoryID)) {
    const nav::Named* text = n.TextOf(*c, lang);
    const bool page = categoryIsPage && c->ID == categoryID;
    f.Breadcrumb.push_back({text ? text->Name : std::string(), page ? "" : links.Category(*c)});
  }
}

void FillLanguageSwitcher(viewmodel::Frame& f, const nav::ShopNavigation& n,
                          std::string_view baseURL, std::int64_t lang, std::int64_t categoryID) {
  if (!f.Languages.empty()) return;
  const nav::Category* category = categoryID ? n.ByID(categoryID) : nullptr;
  for (const auto& l : n.URLs.Languages) {
    const nav::Links links(n, baseURL, l.ID);
    const auto name = n.LanguageNames.find(l.ID);
    f.Languages.push_back(
        {name != n.LanguageNames.end() && !name->second.empty() ? name->second : l.ISOCode,
         category ? links.Category(*category) : links.Home(), l.ID == lang});
  }
}

}  // namespace storefront::http::handlers
