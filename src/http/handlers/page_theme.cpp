#include "http/handlers/page_theme.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/hex.hpp"
#include "prestashop/routes/str2url.hpp"

namespace storefront::http::handlers {
namespace {

namespace json = boost::json;
namespace nav = prestashop::navigation;
using viewmodel::BlockLink;
using viewmodel::ThemePage;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A query value as PHP's urlencode writes it (spaces as "+").
std::string urlencode(std::string_view s) {
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The shop's front controller of a module in this language ("/en/module/m/c").
std::string moduleURL(std::string_view baseURL, const prestashop::session::Visit& visit,
                      bool rewriting, std::string_view module, std::string_view controller) {
  if (rewriting)
    return fmt::format("{}{}/module/{}/{}", baseURL, visit.LanguagePrefix, module, controller);
  return fmt::format("{}/index.php?fc=module&module={}&controller={}&id_lang={}", baseURL, module,
                     controller, visit.LanguageID);
}

// An icon the module stored with the shop's base URI before its path ("//modules/…" when
// the shop was installed at the root): the file under the shop's base URL.
std::string iconURL(std::string_view baseURL, std::string_view icon) {
  if (icon.starts_with("http://") || icon.starts_with("https://")) return std::string(icon);
  while (icon.starts_with('/')) icon.remove_prefix(1);
  if (icon.empty()) return {};
  return fmt::format("{}/{}", baseURL, icon);
}

template <typename Map>
const auto* inLanguage(const Map& m, std::int64_t lang) {
  const auto it = m.find(lang);
  if (it != m.end()) return &it->second;
  return m.empty() ? nullptr : &m.begin()->second;
}

void addLinkLists(ThemePage& th, const prestashop::theme::ShopTheme& theme,
                  const nav::ShopNavigation& n, const nav::Links& links, std::int64_t lang) {
  const auto page = [&](std::string_view name) -> BlockLink {
    BlockLink l{.Label = std::string(name), .URL = links.Page(name)};
    const auto it = theme.PageTitles.find(std::string(name));
    if (it != theme.PageTitles.end()) {
      if (const auto* text = inLanguage(it->second, lang)) {
        if (!text->first.empty()) l.Label = text->first;
        l.Title = text->second;
      }
    }
    return l;
  };
  for (const auto& block : theme.FooterLinks) {
    viewmodel::LinkColumn col;
    if (const auto* title = inLanguage(block.Title, lang)) col.Title = *title;
    for (const std::int64_t id : block.CMS) {
      for (const nav::CMSPage& p : n.FooterCMS) {
        if (p.ID != id) continue;
        const auto text = p.Text.find(lang);
        if (text != p.Text.end() && !text->second.Name.empty())
          col.Links.push_back({text->second.Name, links.CMS(p)});
      }
    }
    // The module names the best sellers' page "best-sales"; the shop's page is that too.
    for (const std::string& p : block.ProductPages) col.Links.push_back(page(p));
    for (const std::string& p : block.StaticPages) col.Links.push_back(page(p));
    if (!col.Links.empty()) th.FooterLinks.push_back(std::move(col));
  }
}

void addAccountLinks(ThemePage& th, const viewmodel::Frame& f, const nav::Links& links,
                     const prestashop::theme::ShopTheme& theme, std::string_view emailAlerts) {
  if (f.Visitor.SignedIn) {
    th.Account = {{"Information", links.Page("identity"), "Personal info"},
                  {"Addresses", links.Page("addresses"), "Addresses"},
                  {"Orders", links.Page("history"), "Orders"},
                  {"Credit slips", links.Page("order-slip"), "Credit slips"},
                  {"Sign out", th.SignOutURL, "Log me out"}};
  } else {
    th.Account = {{"Order tracking", links.Page("guest-tracking"), "Order tracking"},
                  {"Sign in", links.Page("my-account"), "Log in to your customer account"},
                  {"Create account", links.Page("registration"), "Create account"}};
  }
  if (theme.Hooked("ps_emailalerts", "displayMyAccountBlock"))
    th.Account.insert(th.Account.end() - (f.Visitor.SignedIn ? 1 : 0),
                      BlockLink{"My alerts", std::string(emailAlerts), "My alerts"});
}

// The shop's pages for its scripts; a controller without a friendly address is reached as
// the shop links it, "index.php?controller=..." after the language segment.
json::object pageURLs(const nav::Links& links, std::string_view baseURL,
                      const prestashop::session::Visit& visit, bool rewriting) {
  json::object pages;
  for (const auto& [key, page] : std::initializer_list<std::pair<const char*, const char*>>{
           {"address", "address"},
           {"addresses", "addresses"},
           {"authentication", "authentication"},
           {"manufacturer", "manufacturer"},
           {"cart", "cart"},
           {"contact", "contact"},
           {"discount", "discount"},
           {"guest_tracking", "guest-tracking"},
           {"history", "history"},
           {"identity", "identity"},
           {"my_account", "my-account"},
           {"order_confirmation", "order-confirmation"},
           {"order_follow", "order-follow"},
           {"order", "order"},
           {"order_slip", "order-slip"},
           {"pagenotfound", "pagenotfound"},
           {"password", "password"},
           {"prices_drop", "prices-drop"},
           {"registration", "registration"},
           {"search", "search"},
           {"sitemap", "sitemap"},
           {"stores", "stores"},
           {"supplier", "supplier"},
           {"new_products", "new-products"},
           {"brands", "manufacturer"},
           {"register", "registration"}}) {
    pages[key] = links.Page(page);
  }
  pages["index"] = links.Home();
  pages["order_login"] = links.Page("order", "login=1");
  // The product controller without a product: the theme's scripts ask it for a quick view
  // (its answer is the shop's).
  for (const auto& [key, controller] : std::initializer_list<std::pair<const char*, const char*>>{
           {"product", "product"},
           {"category", "category"},
           {"cms", "cms"},
           {"order_detail", "order-detail"},
           {"order_return", "order-return"},
           {"pdf_invoice", "pdf-invoice"},
           {"pdf_order_return", "pdf-order-return"},
           {"pdf_order_slip", "pdf-order-slip"}}) {
    pages[key] = rewriting ? fmt::format("{}{}/index.php?controller={}", baseURL,
                                         visit.LanguagePrefix, controller)
                           : fmt::format("{}/index.php?controller={}&id_lang={}", baseURL,
                                         controller, visit.LanguageID);
  }
  return pages;
}

}  // namespace

std::string ScriptSafeJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string PageToken(std::string_view legacyCookieKey, std::int64_t customer,
                      std::string_view passwd) {
  // Tools::getToken(): Tools::hash(id . passwd . $_SERVER['SCRIPT_NAME']).
  std::string text(legacyCookieKey);
  if (customer != 0) text += std::to_string(customer);
  text += passwd;
  text += "/index.php";
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  if (EVP_Q_digest(nullptr, "MD5", nullptr, text.data(), text.size(), digest, &len) != 1) return {};
  return EncodeHex(digest, len);
}

void AddThemeFrame(viewmodel::Frame& f, const prestashop::theme::ShopTheme& theme,
                   const nav::ShopNavigation* n, const prestashop::shop::Settings& shop,
                   std::string_view baseURL, const prestashop::session::Visit& visit,
                   const ThemePlace& here, int year) {
  ThemePage& th = f.Theme;
  th.Enabled = true;
  th.Name = theme.Name;
  th.BodyID = std::string(here.Page);
  th.Layout = theme.LayoutOf(here.Page);
  th.CurrentURL = f.SEO.CurrentURL;
  for (const auto& css : theme.Stylesheets)
    if (css.Page.empty() || css.Page == here.Page)
      th.Stylesheets.push_back(std::string(baseURL) + css.Path);
  for (const auto& js : theme.Scripts)
    if (js.Page.empty() || js.Page == here.Page)
      th.Scripts.push_back(std::string(baseURL) + js.Path);

  const std::int64_t lang = visit.LanguageID;
  const bool rewriting = n ? n->URLs.Rewriting : true;
  const nav::ShopNavigation empty;
  const nav::Links links(n ? *n : empty, baseURL, lang);

  // The visitor's currency, as the switcher and the prices show it.
  const nav::Currency* currency = nullptr;
  if (n) {
    const std::int64_t id = visit.Session && visit.Session->CurrencyID ? *visit.Session->CurrencyID
                                                                       : n->DefaultCurrency;
    for (const auto& c : n->Currencies)
      if (c.ID == id) currency = &c;
  }
  const prestashop::shop::Language* language = shop.LanguageByID(lang);

  std::string classes = fmt::format("lang-{}", f.Language.ISOCode);
  if (f.Language.RTL) classes += " lang-rtl";
  if (currency) classes += " currency-" + lower(currency->ISO);
  classes += fmt::format(" {} page-{} tax-display-enabled", th.Layout, here.Page);
  if (here.Page == "product") {
    classes += fmt::format(" product-id-{} product-id-category-{}", here.ID, here.CategoryID);
  } else if (here.Page == "category") {
    classes += fmt::format(" category-id-{}", here.ID);
  }
  th.BodyClasses = std::move(classes);

  // The modules' blocks, each only when its module is active and on the theme's hook.
  th.ContactLink = theme.Hooked("ps_contactinfo", "displayNav1");
  th.LanguageSelector = theme.Hooked("ps_languageselector", "displayNav2");
  th.CurrencySelector = theme.Hooked("ps_currencyselector", "displayNav2");
  th.SignIn = theme.Hooked("ps_customersignin", "displayNav2");
  th.SignInURL = links.Page("authentication", "back=" + urlencode(f.SEO.CurrentURL));
  th.SignOutURL = links.Home() + "?mylogout=";
  if (f.Visitor.FirstName)
    th.CustomerName =
        *f.Visitor.FirstName + (here.LastName.empty() ? "" : " ") + std::string(here.LastName);
  th.Cart = theme.Hooked("ps_shoppingcart", "displayNav2");
  th.CartRefreshURL = moduleURL(baseURL, visit, rewriting, "ps_shoppingcart", "ajax");
  th.MainMenu = theme.Hooked("ps_mainmenu", "displayTop");
  th.SearchBar = theme.Hooked("ps_searchbar", "displayTop");
  th.Newsletter = theme.Hooked("ps_emailsubscription", "displayFooterBefore");
  th.NewsletterAction = f.SEO.CurrentURL + "#blockEmailSubscription_displayFooterBefore";
  th.SocialFollow = theme.Hooked("ps_socialfollow", "displayFooterBefore");
  for (const auto& [network, url] : theme.Social) {
    std::string label = network;
    label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
    th.Social.push_back({network, label, url});
  }
  if (n && theme.Hooked("ps_linklist", "displayFooter")) addLinkLists(th, theme, *n, links, lang);
  th.AccountLinks = theme.Hooked("ps_customeraccountlinks", "displayFooter");
  const std::string emailAlerts = moduleURL(baseURL, visit, rewriting, "ps_emailalerts", "account");
  if (th.AccountLinks) addAccountLinks(th, f, links, theme, emailAlerts);
  th.ContactInfo = theme.Hooked("ps_contactinfo", "displayFooter");
  if (!theme.ContactName.empty()) th.ContactLines.push_back(theme.ContactName);
  if (const auto* country = inLanguage(theme.ContactCountry, lang))
    th.ContactLines.push_back(*country);
  th.ContactEmail = theme.ContactEmail;
  th.Copyright = fmt::format("\u00a9 {} - Ecommerce software by PrestaShop\u2122", year);

  if (f.Visitor.SignedIn && here.CustomerID != 0) th.CustomerID = std::to_string(here.CustomerID);
  if (here.Page == "product") {
    if (theme.Hooked("blockwishlist", "displayProductActions"))
      th.WishlistURL = moduleURL(baseURL, visit, rewriting, "blockwishlist", "action");
    if (theme.Hooked("blockreassurance", "displayReassurance")) {
      for (const auto& r : theme.Reassurance) {
        const auto* text = inLanguage(r.Text, lang);
        th.Reassurance.push_back({iconURL(baseURL, r.Icon), text ? text->first : std::string(),
                                  text ? text->second : std::string()});
      }
    }
    if (theme.Hooked("ps_sharebuttons", "displayProductAdditionalInfo")) {
      const std::string url = urlencode(here.CanonicalURL);
      th.Share.push_back({"facebook", "Share", "https://www.facebook.com/sharer.php?u=" + url});
      th.Share.push_back(
          {"twitter", "Tweet",
           fmt::format("https://twitter.com/intent/tweet?text={} {}", urlencode(here.Name), url)});
      if (!here.ImageURL.empty())
        th.Share.push_back(
            {"pinterest", "Pinterest",
             fmt::format("https://www.pinterest.com/pin/create/button/?media={}&url={}",
                         urlencode(here.ImageURL), url)});
    }
  }
  // Miniatures show the grades: a category's cards and a product's accessories.
  if ((here.Page == "category" || here.Page == "product") &&
      theme.Hooked("productcomments", "displayProductListReviews"))
    th.CommentGradeURL = moduleURL(baseURL, visit, rewriting, "productcomments", "CommentGrade");
  if (here.Page == "category") {
    if (theme.CategoryImages.contains(here.ID))
      th.CategoryCoverURL = links.CategoryImage(here.ID, "category_default");
    const auto named = [&](std::string_view controller, std::string_view rule,
                           const std::vector<prestashop::theme::NamedLink>& list) {
      std::vector<BlockLink> out;
      for (const auto& e : list) {
        std::string url = rewriting
                              ? fmt::format("{}{}/{}/{}-{}", baseURL, visit.LanguagePrefix, rule,
                                            e.ID, prestashop::routes::Str2URL(e.Name, false))
                              : fmt::format("{}/index.php?id_{}={}&controller={}&id_lang={}",
                                            baseURL, controller, e.ID, controller, lang);
        out.push_back({e.Name, std::move(url), e.Name});
      }
      return out;
    };
    th.Suppliers = named("supplier", "supplier", theme.Suppliers);
    th.Brands = named("manufacturer", "brand", theme.Brands);
    th.BrandsURL = links.Page("manufacturer");
    th.CategoryTree = n && theme.Hooked("ps_categorytree", "displayLeftColumn");
    if (th.CategoryTree) {
      // The category with its children, or its parent's when it has none, as the module's
      // default ("current category, or its parent").
      const nav::Category* top = n->ByID(here.ID);
      if (top && n->ChildrenOf(top->ID).empty() && top->Parent != n->URLs.HomeCategoryID &&
          top->Parent != 0) {
        if (const auto* parent = n->ByID(top->Parent)) top = parent;
      }
      if (top) {
        const auto* text = n->TextOf(*top, lang);
        th.TreeTop = {text ? text->Name : std::string(), links.Category(*top)};
        for (const auto* c : n->ChildrenOf(top->ID)) {
          const auto* ct = n->TextOf(*c, lang);
          th.TreeChildren.push_back({ct ? ct->Name : std::string(), links.Category(*c)});
        }
      }
    }
  }

  // The `prestashop` object (FrontController::assignGeneralPurposeVariables).
  json::object ps;
  json::object cart;
  const std::int64_t items = f.Visitor.CartItems.value_or(0);
  cart["products"] = json::array();
  cart["products_count"] = items;
  cart["summary_string"] = fmt::format("{} item{}", items, items == 1 ? "" : "s");
  cart["vouchers"] = json::object{{"allowed", 0}, {"added", json::array()}};
  cart["discounts"] = json::array();
  cart["minimalPurchase"] = 0;
  cart["minimalPurchaseRequired"] = "";
  ps["cart"] = std::move(cart);
  if (currency) {
    const auto text = currency->Text.find(lang);
    ps["currency"] =
        json::object{{"id", currency->ID},
                     {"name", text != currency->Text.end() && !text->second.Name.empty()
                                  ? text->second.Name
                                  : currency->DefaultName},
                     {"iso_code", currency->ISO},
                     {"sign", text != currency->Text.end() ? text->second.Slug : std::string()}};
  }
  const bool logged = f.Visitor.SignedIn;
  json::object customer{
      {"is_logged", logged},
      {"firstname",
       logged && f.Visitor.FirstName ? json::value(*f.Visitor.FirstName) : json::value(nullptr)},
      {"lastname", logged ? json::value(here.LastName) : json::value(nullptr)},
      {"email", logged ? json::value(here.Email) : json::value(nullptr)},
      {"gender", json::object{{"type", nullptr}, {"name", nullptr}}},
      {"addresses", json::array()}};
  ps["customer"] = std::move(customer);
  if (language) {
    ps["language"] = json::object{{"id", language->ID},
                                  {"name", language->Name},
                                  {"iso_code", language->ISOCode},
                                  {"locale", language->Locale},
                                  {"language_code", language->LanguageCode},
                                  {"is_rtl", language->RTL ? "1" : "0"}};
  }
  json::object body;
  for (std::string_view rest = th.BodyClasses; !rest.empty();) {
    const std::size_t sp = rest.find(' ');
    body[rest.substr(0, sp)] = true;
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  ps["page"] = json::object{{"title", ""},
                            {"canonical", here.CanonicalURL},
                            {"meta", json::object{{"title", f.SEO.Title},
                                                  {"description", f.SEO.Description},
                                                  {"robots", f.SEO.NoIndex ? "noindex" : "index"}}},
                            {"page_name", here.Page},
                            {"body_classes", std::move(body)},
                            {"admin_notifications", json::array()}};
  ps["shop"] = json::object{{"name", f.Shop.Name}, {"logo", f.Shop.LogoURL}};
  ps["core_js_public_path"] = "/themes/";
  const std::string base(baseURL);
  json::object urls{{"base_url", base + "/"},
                    {"current_url", f.SEO.CurrentURL},
                    {"shop_domain_url", base},
                    {"img_ps_url", base + "/img/"},
                    {"img_cat_url", base + "/img/c/"},
                    {"img_lang_url", base + "/img/l/"},
                    {"img_prod_url", base + "/img/p/"},
                    {"img_manu_url", base + "/img/m/"},
                    {"img_sup_url", base + "/img/su/"},
                    {"img_ship_url", base + "/img/s/"},
                    {"img_store_url", base + "/img/st/"},
                    {"img_col_url", base + "/img/co/"},
                    {"img_url", fmt::format("{}/themes/{}/assets/img/", base, theme.Name)},
                    {"css_url", fmt::format("{}/themes/{}/assets/css/", base, theme.Name)},
                    {"js_url", fmt::format("{}/themes/{}/assets/js/", base, theme.Name)},
                    {"pic_url", base + "/upload/"},
                    {"theme_assets", fmt::format("{}/themes/{}/assets/", base, theme.Name)},
                    {"theme_dir", fmt::format("{}/themes/{}/", base, theme.Name)},
                    {"pages", pageURLs(links, baseURL, visit, rewriting)},
                    {"actions", json::object{{"logout", th.SignOutURL}}}};
  json::object alternatives;
  for (const auto& a : f.SEO.Alternates)
    if (a.HrefLang != "x-default") alternatives[a.HrefLang] = a.URL;
  urls["alternative_langs"] = std::move(alternatives);
  if (here.Images) {
    // The no-picture image in every product size, as the shop's scripts show it for a
    // combination without images.
    json::object bySize;
    const std::string iso = f.Language.ISOCode;
    for (const auto& type : here.Images->Types()) {
      bySize[type.Name] = json::object{{"url", here.Images->NoPictureURL(iso, type.Name)},
                                       {"width", type.Width},
                                       {"height", type.Height}};
    }
    urls["no_picture_image"] = json::object{{"bySize", std::move(bySize)}, {"legend", ""}};
  }
  ps["urls"] = std::move(urls);
  ps["configuration"] = json::object{{"display_taxes_label", true},
                                     {"display_prices_tax_incl", true},
                                     {"is_catalog", false},
                                     {"show_prices", true},
                                     {"opt_in", json::object{{"partner", true}}},
                                     {"voucher_enabled", 0},
                                     {"return_enabled", 0}};
  ps["field_required"] = json::array();
  json::array crumbs;
  crumbs.push_back(json::object{{"title", "Home"}, {"url", f.Shop.HomeURL}});
  if (!f.AtHome) {
    for (const auto& c : f.Breadcrumb)
      crumbs.push_back(json::object{{"title", c.Label}, {"url", c.URL}});
  }
  ps["breadcrumb"] = json::object{{"links", std::move(crumbs)}};
  const bool https = baseURL.starts_with("https:");
  ps["link"] = json::object{{"protocol_link", https ? "https://" : "http://"},
                            {"protocol_content", https ? "https://" : "http://"}};
  ps["static_token"] = here.StaticToken;
  ps["token"] = here.PageToken;
  ps["debug"] = false;

  th.Variables.clear();
  // The modules' own variables (Media::addJsDef), by name as the shop sorts them.
  if (theme.Hooked("blockwishlist")) {
    th.Variables.emplace_back("blockwishlistController",
                              json::serialize(json::value(moduleURL(baseURL, visit, rewriting,
                                                                    "blockwishlist", "action"))));
  }
  th.Variables.emplace_back("prestashop", ScriptSafeJSON(json::serialize(ps)));
  // The products the visitor keeps in a wishlist: none known here, as for a guest.
  if (theme.Hooked("blockwishlist")) th.Variables.emplace_back("productsAlreadyTagged", "[]");
  if (theme.Hooked("ps_emailsubscription")) {
    th.Variables.emplace_back(
        "psemailsubscription_subscription",
        json::serialize(json::value(
            moduleURL(baseURL, visit, rewriting, "ps_emailsubscription", "subscription"))));
  }
  if (theme.Hooked("blockreassurance") && !theme.ReassuranceIconColor.empty())
    th.Variables.emplace_back("psr_icon_color",
                              json::serialize(json::value(theme.ReassuranceIconColor)));
  if (theme.Hooked("blockwishlist")) {
    const std::string action = moduleURL(baseURL, visit, rewriting, "blockwishlist", "action");
    th.Variables.emplace_back(
        "removeFromWishlistUrl",
        json::serialize(json::value(action + "?action=deleteProductFromWishlist")));
    th.Variables.emplace_back("wishlistAddProductToCartUrl",
                              json::serialize(json::value(action + "?action=addProductToCart")));
    th.Variables.emplace_back("wishlistUrl",
                              json::serialize(json::value(
                                  moduleURL(baseURL, visit, rewriting, "blockwishlist", "view"))));
  }
  for (auto& [name, value] : th.Variables) value = ScriptSafeJSON(value);
}

}  // namespace storefront::http::handlers
