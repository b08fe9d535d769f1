#include "http/handlers/page_frame.hpp"

#include <string>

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
