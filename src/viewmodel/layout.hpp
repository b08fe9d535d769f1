// What the shared page frame shows around every page: the shop's identity, the header's
// links and slots, the breadcrumb and the footer. Plain values; the page pipeline fills
// what it knows and leaves the slots for menus and switchers empty until they are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewmodel/seo.hpp"
#include "viewmodel/theme.hpp"

namespace storefront::viewmodel {

// A labelled link. An empty URL shows the label as plain text (the current page).
struct Link {
  std::string Label;
  std::string URL;
};

// One entry of the top menu, with its sub-entries (one level is shown per entry).
struct MenuItem {
  std::string Label;
  std::string URL;
  std::vector<MenuItem> Children;
};

// A language or currency switcher: the choices, one of them current.
struct SwitcherOption {
  std::string Label;  // "Français", "EUR €"
  std::string URL;    // where choosing it leads
  bool Current = false;
};

// The page's language: what <html lang> and dir carry and which catalogue labels use.
struct PageLanguage {
  std::string ISOCode = "en";  // picks the labels' catalogue
  bool RTL = false;
  std::string Tag{};  // <html lang>: the language's locale ("en-US"); empty: ISOCode
};

// The shop's own name and logo, and where its home page is.
struct ShopIdentity {
  std::string Name;
  std::string LogoURL;  // empty: the name alone
  std::string HomeURL;
  // The shop's favicon with its version, as the shop links it
  // ("https://shop/img/favicon.ico?1324977642"); empty: none.
  std::string FaviconURL{};
  std::string WeightUnit{};  // PS_WEIGHT_UNIT, for a product's weight ("kg")
};

// The shop's pages the header and footer link to.
struct ShopLinks {
  std::string Cart;
  std::string Account;
  std::string Login;
  std::string Logout;  // the shop's home with "?mylogout=", as its sign-out link
  std::string Search;  // the search form's action; the query goes in "s"
  std::string Contact;
};

// The visitor as the header shows them.
struct HeaderVisitor {
  // The signed-in customer's first name; absent for a guest (who gets the sign-in link).
  std::optional<std::string> FirstName;
  // Signed in, even when the name could not be read (an error page reads nothing).
  bool SignedIn = false;
  // The cart's item count; absent when it is unknown or there is no cart.
  std::optional<std::int64_t> CartItems;
};

struct Frame {
  PageLanguage Language;
  ShopIdentity Shop;
  ShopLinks Links;
  HeaderVisitor Visitor;
  std::vector<MenuItem> TopMenu;           // empty: no menu bar
  std::vector<SwitcherOption> Languages;   // fewer than two: no switcher
  std::vector<SwitcherOption> Currencies;  // fewer than two: no switcher
  std::vector<Link> Breadcrumb;            // below home, the current page last
  // The page is the home category's own: the trail is "Home" alone, as the current page.
  bool AtHome = false;
  std::vector<Link> FooterLinks;  // the shop's CMS pages
  PageSEO SEO;                    // head tags for search engines and previews
  // The shop's theme around the page; Theme.Enabled false: our own look.
  ThemePage Theme{};
};

}  // namespace storefront::viewmodel
