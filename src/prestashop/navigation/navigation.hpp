// The shop's navigation as every page shows it: the category tree of the shop, its page
// URLs (meta), its footer CMS pages and its currencies, in each language; and the shop's
// links to them, built as the shop builds them. A plain immutable snapshot; the store
// (store.hpp) loads and refreshes it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_urls.hpp"

namespace storefront::prestashop::navigation {

// A name and the slug links carry, in one language.
struct Named {
  std::string Name;
  std::string Slug;
};

// One category of the shop's tree (category + category_shop).
struct Category {
  std::int64_t ID = 0;
  std::int64_t Parent = 0;
  std::int64_t NLeft = 0, NRight = 0;
  std::int64_t Depth = 0;
  std::int64_t Position = 0;  // category_shop.position: the order among siblings
  bool Active = false;
  std::map<std::int64_t, Named> Text;  // by id_lang
};

// An active CMS page of the shop, as the footer links it.
struct CMSPage {
  std::int64_t ID = 0;
  std::int64_t Position = 0;
  std::map<std::int64_t, Named> Text;  // meta_title and link_rewrite by id_lang
};

// An active currency of the shop.
struct Currency {
  std::int64_t ID = 0;
  std::string ISO;
  std::map<std::int64_t, Named> Text;  // name and symbol (as Slug) by id_lang
  std::string DefaultName;             // currency.name, when a language has none
};

// Everything shop-wide navigation needs, for one shop.
struct ShopNavigation {
  routes::URLSettings URLs;            // languages, friendly URLs, root and home category
  routes::CategoryRoute CategoryRule;  // the shop's category rule
  std::string CMSRule = "content/{id}-{rewrite}";
  std::int64_t ProductsPerPage = 12;  // PS_PRODUCTS_PER_PAGE
  // A listing's order without "order", as the shop names it (PS_PRODUCTS_ORDER_BY and
  // PS_PRODUCTS_ORDER_WAY as Tools::getProductsOrder reads them).
  std::string DefaultOrder = "product.position.asc";
  // The module that lists the shop's categories: the first active one hooked on
  // productSearchProvider ("ps_facetedsearch"); empty when the core lists them.
  std::string ListingModule;
  std::map<std::int64_t, Category> Categories;
  // Active children of each category, in the shop's order (position, then id).
  std::map<std::int64_t, std::vector<std::int64_t>> Children;
  // meta.page -> id_lang -> meta_lang.url_rewrite
  std::map<std::string, std::map<std::int64_t, std::string>, std::less<>> Pages;
  std::vector<CMSPage> FooterCMS;
  std::vector<Currency> Currencies;
  std::int64_t DefaultCurrency = 1;                   // PS_CURRENCY_DEFAULT
  std::map<std::int64_t, std::string> LanguageNames;  // "English", by id_lang

  const Category* ByID(std::int64_t id) const;
  // The active children of the category, in the shop's order; nullptr-free.
  std::vector<const Category*> ChildrenOf(std::int64_t id) const;
  // The menu's children in a language: those with a text in it, as the shop's menu joins
  // each category's row in the visit's language (one without stays out, its own below it
  // with it).
  std::vector<const Category*> ChildrenOf(std::int64_t id, std::int64_t lang) const;
  // The category's ancestors from below the home category down to the category itself
  // (by the nested set), the root and home categories left out; empty when unknown.
  std::vector<const Category*> Chain(std::int64_t id) const;
  // The category's text in the language, else in its lowest-numbered language.
  const Named* TextOf(const Category& c, std::int64_t lang) const;
};

// Builds the shop's links for one language: friendly URLs with the language segment
// when the shop rewrites, else index.php with controller and id_lang. base is the
// shop's base URL without a trailing slash ("" for links relative to this host).
class Links {
 public:
  Links(const ShopNavigation& nav, std::string_view base, std::int64_t lang);

  // A shop page by its meta name: "cart", "my-account", "authentication", "search",
  // "contact", ...; query ("action=show") is added to the shop's own parameters.
  std::string Page(std::string_view page, std::string_view query = "") const;
  // The home page in this language.
  std::string Home() const;
  std::string Category(const navigation::Category& c) const;
  std::string CMS(const CMSPage& p) const;
  // The category's image as the shop serves it: /img/c/{id}-{type}.jpg.
  std::string CategoryImage(std::int64_t id, std::string_view type) const;

 private:
  const ShopNavigation& nav_;
  std::string base_;
  std::int64_t lang_;
  std::string prefix_;  // "/en" or ""
};

// Fills a rule's keywords ("{id}", "{rewrite}", optionally with "{prepend:key:append}")
// from values; a keyword without a value is dropped with its surroundings.
std::string FillRule(std::string_view rule, const std::map<std::string, std::string>& values);

}  // namespace storefront::prestashop::navigation
