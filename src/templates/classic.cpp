#include "templates/classic.hpp"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "templates/category_page.hpp"
#include "templates/offer.hpp"
#include "templates/pictures.hpp"
#include "templates/seo.hpp"

namespace storefront::templates {

std::string SwatchColor(std::string_view stored) {
  if (stored.empty() || stored.size() > 32) return {};
  for (const char c : stored) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
    if (!ok) return {};
  }
  return std::string(stored);
}

namespace {

using viewmodel::Frame;
using viewmodel::ThemePage;

// The label with each "%name%" replaced by its value.
std::string fill(std::string_view label,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  std::string out(label);
  for (const auto& [name, value] : values) {
    const std::string key = "%" + std::string(name) + "%";
    if (const std::size_t at = out.find(key); at != std::string::npos)
      out.replace(at, key.size(), value);
  }
  return out;
}

// One of two fixed texts (a conditional between literals decays to a pointer).
html::Literal pick(bool first, html::Literal a, html::Literal b) { return first ? a : b; }

// ---------------------------------------------------------------------------------------
// Document head and the frame around the page (layouts/layout-*.tpl, _partials/head.tpl).

std::string_view languageTag(const viewmodel::PageLanguage& l) {
  if (!l.Tag.empty()) return l.Tag;
  return l.ISOCode.empty() ? std::string_view("en") : std::string_view(l.ISOCode);
}

void writeHead(html::Writer& w, const Frame& f, const Translator& t, std::string_view title) {
  const ThemePage& th = f.Theme;
  w.Static("<!doctype html>");
  w.OpenStart("html");
  w.AttrText("lang", languageTag(f.Language));
  if (f.Language.RTL) w.Attr("dir", "rtl");
  w.OpenEnd();
  w.Static(
      "<head><meta charset=\"utf-8\"><meta http-equiv=\"x-ua-compatible\" content=\"ie=edge\">");
  const std::string_view shownTitle = f.SEO.Title.empty() ? title : std::string_view(f.SEO.Title);
  w.Element("title", shownTitle);
  WriteSEOHead(w, f, shownTitle, t("Home"));
  w.Static("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  if (!f.Shop.FaviconURL.empty()) {
    w.OpenStart("link");
    w.Attr("rel", "icon");
    w.Attr("type", "image/vnd.microsoft.icon");
    w.AttrURL("href", f.Shop.FaviconURL);
    w.OpenEnd();
    w.OpenStart("link");
    w.Attr("rel", "shortcut icon");
    w.Attr("type", "image/x-icon");
    w.AttrURL("href", f.Shop.FaviconURL);
    w.OpenEnd();
  }
  for (const std::string& css : th.Stylesheets) {
    w.OpenStart("link");
    w.Attr("rel", "stylesheet");
    w.AttrURL("href", css);
    w.Attr("type", "text/css");
    w.Attr("media", "all");
    w.OpenEnd();
  }
  // The variables the theme's and the modules' scripts read; each value is JSON made safe
  // for a script element by the page pipeline.
  if (!th.Variables.empty()) {
    w.Static("<script type=\"text/javascript\">");
    for (const auto& [name, value] : th.Variables) {
      w.Static("var ");
      w.Text(name);
      w.Static(" = ");
      w.Raw(value);
      w.Static(";\n");
    }
    w.Static("</script>");
  }
  w.Static("</head>");
}

void writeIcon(html::Writer& w, html::Literal classes, html::Literal glyph) {
  w.OpenStart("i");
  w.Attr("class", classes);
  w.OpenEnd();
  w.Static(glyph);
  w.Close("i");
}

void writeCollapseIcons(html::Writer& w) {
  w.Static("<span class=\"navbar-toggler collapse-icons\">");
  writeIcon(w, "material-icons add", "&#xE313;");
  writeIcon(w, "material-icons remove", "&#xE316;");
  w.Static("</span>");
}

// A selector's choices as the dropdown's entries (a currency's link is nofollow, as the
// theme's), and the same choices as the select small screens get.
void writeDropdownItems(html::Writer& w, const std::vector<viewmodel::SwitcherOption>& options,
                        bool nofollow) {
  for (const auto& o : options) {
    w.OpenStart("li");
    if (o.Current) w.Attr("class", "current");
    w.OpenEnd();
    w.OpenStart("a");
    if (nofollow) w.Attr("rel", "nofollow");
    w.AttrURL("href", o.URL);
    w.Attr("class", "dropdown-item");
    w.OpenEnd();
    w.Text(o.Label);
    w.Static("</a></li>");
  }
}

void writeSelectOptions(html::Writer& w, const std::vector<viewmodel::SwitcherOption>& options) {
  for (const auto& o : options) {
    w.OpenStart("option");
    w.AttrText("value", o.URL);
    if (o.Current) w.Attr("selected", "selected");
    w.OpenEnd();
    w.Text(o.Label);
    w.Close("option");
  }
}

void writeLanguageSelector(html::Writer& w, const Frame& f, const Translator& t) {
  if (!f.Theme.LanguageSelector || f.Languages.size() < 2) return;
  std::string_view current;
  for (const auto& o : f.Languages)
    if (o.Current) current = o.Label;
  w.Static(
      "<div id=\"_desktop_language_selector\"><div class=\"language-selector-wrapper\">"
      "<span id=\"language-selector-label\" class=\"hidden-md-up\">");
  w.Text(t("Language:"));
  w.Static(
      "</span><div class=\"language-selector dropdown js-dropdown\">"
      "<button data-toggle=\"dropdown\" class=\"hidden-sm-down btn-unstyle\" "
      "aria-haspopup=\"true\" aria-expanded=\"false\"");
  w.AttrText("aria-label", t("Language dropdown"));
  w.Static("><span class=\"expand-more\">");
  w.Text(current);
  w.Static("</span> ");
  writeIcon(w, "material-icons expand-more", "&#xE5C5;");
  w.Static(
      "</button><ul class=\"dropdown-menu hidden-sm-down\" "
      "aria-labelledby=\"language-selector-label\">");
  writeDropdownItems(w, f.Languages, false);
  w.Static("</ul><select class=\"link hidden-md-up\" aria-labelledby=\"language-selector-label\">");
  writeSelectOptions(w, f.Languages);
  w.Static("</select></div></div></div>");
}

void writeCurrencySelector(html::Writer& w, const Frame& f, const Translator& t) {
  if (!f.Theme.CurrencySelector || f.Currencies.size() < 2) return;
  std::string_view current;
  for (const auto& o : f.Currencies)
    if (o.Current) current = o.Label;
  w.Static(
      "<div id=\"_desktop_currency_selector\"><div class=\"currency-selector dropdown "
      "js-dropdown\"><span id=\"currency-selector-label\">");
  w.Text(t("Currency:"));
  w.Static(
      "</span> <button data-toggle=\"dropdown\" class=\"hidden-sm-down btn-unstyle\" "
      "aria-haspopup=\"true\" aria-expanded=\"false\"");
  w.AttrText("aria-label", t("Currency dropdown"));
  w.Static("><span class=\"expand-more _gray-darker\">");
  w.Text(current);
  w.Static("</span> ");
  writeIcon(w, "material-icons expand-more", "&#xE5C5;");
  w.Static(
      "</button><ul class=\"dropdown-menu hidden-sm-down\" "
      "aria-labelledby=\"currency-selector-label\">");
  writeDropdownItems(w, f.Currencies, true);
  w.Static("</ul><select class=\"link hidden-md-up\" aria-labelledby=\"currency-selector-label\">");
  writeSelectOptions(w, f.Currencies);
  w.Static("</select></div></div>");
}

void writeUserInfo(html::Writer& w, const Frame& f, const Translator& t) {
  const ThemePage& th = f.Theme;
  if (!th.SignIn) return;
  w.Static("<div id=\"_desktop_user_info\"><div class=\"user-info\">");
  if (f.Visitor.SignedIn) {
    w.OpenStart("a");
    w.Attr("class", "logout hidden-sm-down");
    w.AttrURL("href", th.SignOutURL);
    w.Attr("rel", "nofollow");
    w.OpenEnd();
    writeIcon(w, "material-icons", "&#xE7FF;");
    w.Static(" ");
    w.Text(t("Sign out"));
    w.Close("a");
    w.OpenStart("a");
    w.Attr("class", "account");
    w.AttrURL("href", f.Links.Account);
    w.AttrText("title", t("View my customer account"));
    w.Attr("rel", "nofollow");
    w.OpenEnd();
    writeIcon(w, "material-icons hidden-md-up logged", "&#xE7FF;");
    w.Static(" ");
    w.Element("span", "hidden-sm-down", th.CustomerName);
    w.Close("a");
  } else {
    w.OpenStart("a");
    w.AttrURL("href", th.SignInURL);
    w.AttrText("title", t("Log in to your customer account"));
    w.Attr("rel", "nofollow");
    w.OpenEnd();
    writeIcon(w, "material-icons", "&#xE7FF;");
    w.Static(" ");
    w.Element("span", "hidden-sm-down", t("Sign in"));
    w.Close("a");
  }
  w.Static("</div></div>");
}

void writeCart(html::Writer& w, const Frame& f, const Translator& t) {
  const ThemePage& th = f.Theme;
  if (!th.Cart) return;
  const std::int64_t count = f.Visitor.CartItems.value_or(0);
  w.Static("<div id=\"_desktop_cart\">");
  w.OpenStart("div");
  w.Attr("class",
         pick(count > 0, "blockcart cart-preview active", "blockcart cart-preview inactive"));
  w.AttrText("data-refresh-url", th.CartRefreshURL);
  w.OpenEnd();
  w.Static("<div class=\"header\">");
  if (count > 0) {
    w.OpenStart("a");
    w.Attr("rel", "nofollow");
    w.AttrText("aria-label", fill(t("Shopping cart link containing %nbProducts% product(s)"),
                                  {{"nbProducts", std::to_string(count)}}));
    w.AttrURL("href", f.Links.Cart);
    w.OpenEnd();
  }
  w.Static("<i class=\"material-icons shopping-cart\" aria-hidden=\"true\">shopping_cart</i> ");
  w.Element("span", "hidden-sm-down", t("Cart"));
  w.Static(" ");
  w.Element("span", "cart-products-count", fmt::format("({})", count));
  if (count > 0) w.Close("a");
  w.Static("</div></div></div>");
}

void writeMenu(html::Writer& w, const Frame& f) {
  if (!f.Theme.MainMenu || f.TopMenu.empty()) return;
  w.Static(
      "<div class=\"menu js-top-menu position-static hidden-sm-down\" id=\"_desktop_top_menu\">"
      "<ul class=\"top-menu\" id=\"top-menu\" data-depth=\"0\">");
  int n = 0;
  for (const auto& item : f.TopMenu) {
    ++n;
    const std::string sub = fmt::format("top_sub_menu_{}", n);
    w.Static("<li class=\"category\"><a class=\"dropdown-item\"");
    w.AttrURL("href", item.URL);
    w.Static(" data-depth=\"0\">");
    if (!item.Children.empty()) {
      w.Static("<span class=\"float-xs-right hidden-md-up\"><span");
      w.AttrText("data-target", "#" + sub);
      w.Static(" data-toggle=\"collapse\" class=\"navbar-toggler collapse-icons\">");
      writeIcon(w, "material-icons add", "&#xE313;");
      writeIcon(w, "material-icons remove", "&#xE316;");
      w.Static("</span></span>");
    }
    w.Text(item.Label);
    w.Static("</a>");
    if (!item.Children.empty()) {
      w.Static("<div class=\"popover sub-menu js-sub-menu collapse\"");
      w.AttrText("id", sub);
      w.Static("><ul class=\"top-menu\" data-depth=\"1\">");
      for (const auto& c : item.Children) {
        w.Static("<li class=\"category\"><a class=\"dropdown-item dropdown-submenu\"");
        w.AttrURL("href", c.URL);
        w.Static(" data-depth=\"1\">");
        w.Text(c.Label);
        w.Static("</a></li>");
      }
      w.Static("</ul></div>");
    }
    w.Static("</li>");
  }
  w.Static("</ul><div class=\"clearfix\"></div></div>");
}

void writeSearch(html::Writer& w, const Frame& f, const Translator& t) {
  if (!f.Theme.SearchBar) return;
  w.Static("<div id=\"search_widget\" class=\"search-widgets\"");
  w.AttrText("data-search-controller-url", f.Links.Search);
  w.Static("><form method=\"get\"");
  w.AttrURL("action", f.Links.Search);
  w.Static(
      "><input type=\"hidden\" name=\"controller\" value=\"search\">"
      "<i class=\"material-icons search\" aria-hidden=\"true\">search</i>"
      "<input type=\"text\" name=\"s\" value=\"\"");
  w.AttrText("placeholder", t("Search our catalog"));
  w.AttrText("aria-label", t("Search"));
  w.Static("><i class=\"material-icons clear\" aria-hidden=\"true\">clear</i></form></div>");
}

void writeHeader(html::Writer& w, const Frame& f, const Translator& t) {
  w.Static(
      "<header id=\"header\"><div class=\"header-banner\"></div><nav class=\"header-nav\">"
      "<div class=\"container\"><div class=\"row\"><div class=\"hidden-sm-down\">"
      "<div class=\"col-md-5 col-xs-12\">");
  if (f.Theme.ContactLink) {
    w.Static("<div id=\"_desktop_contact_link\"><div id=\"contact-link\"><a");
    w.AttrURL("href", f.Links.Contact);
    w.Static(">");
    w.Text(t("Contact us"));
    w.Static("</a></div></div>");
  }
  w.Static("</div><div class=\"col-md-7 right-nav\">");
  writeLanguageSelector(w, f, t);
  writeCurrencySelector(w, f, t);
  writeUserInfo(w, f, t);
  writeCart(w, f, t);
  w.Static(
      "</div></div><div class=\"hidden-md-up text-sm-center mobile\">"
      "<div class=\"float-xs-left\" id=\"menu-icon\">"
      "<i class=\"material-icons d-inline\">&#xE5D2;</i></div>"
      "<div class=\"float-xs-right\" id=\"_mobile_cart\"></div>"
      "<div class=\"float-xs-right\" id=\"_mobile_user_info\"></div>"
      "<div class=\"top-logo\" id=\"_mobile_logo\"></div><div class=\"clearfix\"></div>"
      "</div></div></div></nav>"
      "<div class=\"header-top\"><div class=\"container\"><div class=\"row\">"
      "<div class=\"col-md-2 hidden-sm-down\" id=\"_desktop_logo\"><a");
  w.AttrURL("href", f.Shop.HomeURL);
  w.Static(">");
  if (!f.Shop.LogoURL.empty()) {
    w.OpenStart("img");
    w.Attr("class", "logo img-fluid");
    w.AttrText("src", f.Shop.LogoURL);
    w.AttrText("alt", f.Shop.Name);
    w.OpenEnd();
  } else {
    w.Text(f.Shop.Name);
  }
  w.Static("</a></div><div class=\"header-top-right col-md-10 col-sm-12 position-static\">");
  writeMenu(w, f);
  writeSearch(w, f, t);
  w.Static(
      "</div></div><div id=\"mobile_top_menu_wrapper\" class=\"row hidden-md-up\" "
      "style=\"display:none;\"><div class=\"js-top-menu mobile\" id=\"_mobile_top_menu\"></div>"
      "<div class=\"js-top-menu-bottom\"><div id=\"_mobile_currency_selector\"></div>"
      "<div id=\"_mobile_language_selector\"></div><div id=\"_mobile_contact_link\"></div>"
      "</div></div></div></div></header>");
}

void writeBreadcrumb(html::Writer& w, const Frame& f, const Translator& t) {
  const std::size_t depth = 1 + (f.AtHome ? 0 : f.Breadcrumb.size());
  w.OpenStart("nav");
  w.AttrText("data-depth", std::to_string(depth));
  w.Attr("class", "breadcrumb");
  w.OpenEnd();
  w.Static("<ol><li>");
  if (f.AtHome) {
    w.Element("span", t("Home"));
  } else {
    w.OpenStart("a");
    w.AttrURL("href", f.Shop.HomeURL);
    w.OpenEnd();
    w.Element("span", t("Home"));
    w.Close("a");
  }
  w.Static("</li>\n");
  if (!f.AtHome) {
    for (std::size_t i = 0; i < f.Breadcrumb.size(); ++i) {
      const auto& crumb = f.Breadcrumb[i];
      w.Static("<li>");
      // The current page, last, is named without a link, as the theme's.
      if (i + 1 == f.Breadcrumb.size() || crumb.URL.empty()) {
        w.Element("span", crumb.Label);
      } else {
        w.OpenStart("a");
        w.AttrURL("href", crumb.URL);
        w.OpenEnd();
        w.Element("span", crumb.Label);
        w.Close("a");
      }
      w.Static("</li>\n");
    }
  }
  w.Static("</ol></nav>");
}

void writeFooterTitle(html::Writer& w, std::string_view title, std::string_view target) {
  w.Static("<div class=\"title clearfix hidden-md-up\"");
  w.AttrText("data-target", target);
  w.Static(" data-toggle=\"collapse\"><span class=\"h3\">");
  w.Text(title);
  w.Static("</span><span class=\"float-xs-right\">");
  writeCollapseIcons(w);
  w.Static("</span></div>");
}

void writeFooter(html::Writer& w, const Frame& f, const Translator& t) {
  const ThemePage& th = f.Theme;
  w.Static(
      "<footer id=\"footer\" class=\"js-footer\"><div class=\"container\"><div class=\"row\">");
  if (th.Newsletter) {
    w.Static(
        "<div class=\"block_newsletter col-lg-8 col-md-12 col-sm-12\" "
        "id=\"blockEmailSubscription_displayFooterBefore\"><div class=\"row\">"
        "<p id=\"block-newsletter-label\" class=\"col-md-5 col-xs-12\">");
    w.Text(t("Get our latest news and special sales"));
    w.Static("</p><div class=\"col-md-7 col-xs-12\"><form");
    w.AttrURL("action", th.NewsletterAction);
    w.Static(
        " method=\"post\"><div class=\"row\"><div class=\"col-xs-12\">"
        "<input class=\"btn btn-primary float-xs-right hidden-xs-down\" "
        "name=\"submitNewsletter\" type=\"submit\"");
    w.AttrText("value", t("Subscribe"));
    w.Static(
        "><input class=\"btn btn-primary float-xs-right hidden-sm-up\" "
        "name=\"submitNewsletter\" type=\"submit\"");
    w.AttrText("value", t("OK"));
    w.Static("><div class=\"input-wrapper\"><input name=\"email\" type=\"email\" value=\"\"");
    w.AttrText("placeholder", t("Your email address"));
    w.Static(
        " aria-labelledby=\"block-newsletter-label\" required></div>"
        "<input type=\"hidden\" name=\"blockHookName\" value=\"displayFooterBefore\">"
        "<input type=\"hidden\" name=\"action\" value=\"0\"><div class=\"clearfix\"></div>"
        "</div><div class=\"col-xs-12\"><p>");
    w.Text(
        t("You may unsubscribe at any moment. For that purpose, please find our contact "
          "info in the legal notice."));
    w.Static("</p></div></div></form></div></div></div>");
  }
  if (th.SocialFollow) {
    w.Static("<div class=\"block-social col-lg-4 col-md-12 col-sm-12\"><ul>");
    for (const auto& s : th.Social) {
      w.OpenStart("li");
      w.AttrText("class", s.Network);
      w.OpenEnd();
      w.OpenStart("a");
      w.AttrURL("href", s.URL);
      w.AttrText("title", s.Label);
      w.Attr("target", "_blank");
      w.Attr("rel", "noopener noreferrer");
      w.OpenEnd();
      w.Text(s.Label);
      w.Static("</a></li>");
    }
    w.Static("</ul></div>");
  }
  w.Static(
      "</div></div><div class=\"footer-container\"><div class=\"container\"><div class=\"row\">");
  if (!th.FooterLinks.empty()) {
    w.Static("<div class=\"col-md-6 links\"><div class=\"row\">");
    int n = 0;
    for (const auto& col : th.FooterLinks) {
      const std::string id = fmt::format("footer_sub_menu_{}", ++n);
      w.Static("<div class=\"col-md-6 wrapper\"><p class=\"h3 hidden-sm-down\">");
      w.Text(col.Title);
      w.Static("</p>");
      writeFooterTitle(w, col.Title, "#" + id);
      w.OpenStart("ul");
      w.AttrText("id", id);
      w.Attr("class", "collapse");
      w.OpenEnd();
      for (const auto& l : col.Links) {
        w.Static("<li><a class=\"cms-page-link\"");
        w.AttrURL("href", l.URL);
        if (!l.Title.empty()) w.AttrText("title", l.Title);
        w.Static(">");
        w.Text(l.Label);
        w.Static("</a></li>");
      }
      w.Static("</ul></div>");
    }
    w.Static("</div></div>");
  }
  if (th.AccountLinks) {
    w.Static(
        "<div id=\"block_myaccount_infos\" class=\"col-md-3 links wrapper\">"
        "<p class=\"h3 myaccount-title hidden-sm-down\"><a class=\"text-uppercase\"");
    w.AttrURL("href", f.Links.Account);
    w.Static(" rel=\"nofollow\">");
    w.Text(t("Your account"));
    w.Static("</a></p>");
    writeFooterTitle(w, t("Your account"), "#footer_account_list");
    w.Static("<ul class=\"account-list collapse\" id=\"footer_account_list\">");
    // The module's own labels, in the page's language.
    for (const auto& l : th.Account) {
      w.Static("<li><a");
      w.AttrURL("href", l.URL);
      if (!l.Title.empty()) w.AttrText("title", t(l.Title));
      w.Static(" rel=\"nofollow\">");
      w.Text(t(l.Label));
      w.Static("</a></li>");
    }
    w.Static("</ul></div>");
  }
  if (th.ContactInfo) {
    w.Static("<div class=\"block-contact col-md-3 links wrapper\">");
    writeFooterTitle(w, t("Store information"), "#contact-infos");
    w.Static("<p class=\"h4 text-uppercase block-contact-title hidden-sm-down\">");
    w.Text(t("Store information"));
    w.Static("</p><div id=\"contact-infos\" class=\"collapse\">");
    for (std::size_t i = 0; i < th.ContactLines.size(); ++i) {
      if (i > 0) w.Static("<br>");
      w.Text(th.ContactLines[i]);
    }
    if (!th.ContactEmail.empty()) {
      w.Static("<br>");
      w.Text(t("Email us:"));
      w.Static(" <a");
      w.AttrURL("href", "mailto:" + th.ContactEmail);
      w.Static(">");
      w.Text(th.ContactEmail);
      w.Static("</a>");
    }
    w.Static("</div></div>");
  }
  w.Static(
      "</div><div class=\"row\"></div><div class=\"row\"><div class=\"col-md-12\">"
      "<p class=\"text-sm-center\"><a href=\"https://www.prestashop-project.org/\" "
      "target=\"_blank\" rel=\"noopener noreferrer nofollow\">");
  w.Text(th.Copyright);
  w.Static("</a></p></div></div></div></div></footer>");
}

void writeLeftColumn(html::Writer& w, const ThemePage& th, const Translator& t) {
  w.Static("<div id=\"left-column\" class=\"col-xs-12 col-md-4 col-lg-3\">");
  if (th.CategoryTree && !th.TreeTop.Label.empty()) {
    w.Static(
        "<div class=\"block-categories\"><ul class=\"category-top-menu\"><li><a "
        "class=\"text-uppercase h6\"");
    w.AttrURL("href", th.TreeTop.URL);
    w.Static(">");
    w.Text(th.TreeTop.Label);
    w.Static("</a></li>");
    if (!th.TreeChildren.empty()) {
      w.Static("<li><ul class=\"category-sub-menu\">");
      for (const auto& c : th.TreeChildren) {
        w.Static("<li data-depth=\"0\"><a");
        w.AttrURL("href", c.URL);
        w.Static(">");
        w.Text(c.Label);
        w.Static("</a></li>");
      }
      w.Static("</ul></li>");
    }
    w.Static("</ul></div>");
  }
  const auto list = [&](const std::vector<viewmodel::BlockLink>& links) {
    w.Static("<div><ul>");
    for (const auto& l : links) {
      w.Static("<li class=\"facet-label\"><a");
      w.AttrURL("href", l.URL);
      w.AttrText("title", l.Title);
      w.Static(">");
      w.Text(l.Label);
      w.Static("</a></li>");
    }
    w.Static("</ul></div>");
  };
  if (!th.Suppliers.empty()) {
    w.Static(
        "<div id=\"search_filters_suppliers\"><section class=\"facet\">"
        "<p class=\"h6 text-uppercase facet-label\">");
    w.Text(t("Suppliers"));
    w.Static("</p>");
    list(th.Suppliers);
    w.Static("</section></div>");
  }
  if (!th.Brands.empty()) {
    w.Static("<div id=\"search_filters_brands\"><section class=\"facet\"><a");
    w.AttrURL("href", th.BrandsURL);
    w.Static(" class=\"h6 text-uppercase facet-label\"");
    w.AttrText("title", t("Brands"));
    w.Static(">");
    w.Text(t("Brands"));
    w.Static("</a>");
    list(th.Brands);
    w.Static("</section></div>");
  }
  w.Static("</div>");
}

// The page inside the theme's layout: header, the wrapper with the breadcrumb, the
// columns the layout has and the content, the footer, then the scripts.
html::Component classicLayout(const Frame& frame, Translator t, std::string_view title,
                              html::Component content) {
  return [&frame, t, title,
          content = std::move(content)](html::Writer& w) -> web::Task<Result<void>> {
    if (auto r = w.CheckContext(); !r) co_return r;
    const ThemePage& th = frame.Theme;
    writeHead(w, frame, t, title);
    w.OpenStart("body");
    w.AttrText("id", th.BodyID);
    w.AttrText("class", th.BodyClasses);
    w.OpenEnd();
    w.Static("<main>");
    writeHeader(w, frame, t);
    w.Static(
        "<section id=\"wrapper\"><aside id=\"notifications\"><div class=\"notifications-container "
        "container\"></div></aside><div class=\"container\">");
    writeBreadcrumb(w, frame, t);
    w.Static("<div class=\"row\">");
    const bool left = th.Layout == "layout-left-column" || th.Layout == "layout-both-columns";
    const bool right = th.Layout == "layout-right-column" || th.Layout == "layout-both-columns";
    if (left) writeLeftColumn(w, th, t);
    if (left && right) {
      w.Static(
          "<div id=\"content-wrapper\" class=\"js-content-wrapper left-column right-column "
          "col-md-4 col-lg-6\">");
    } else if (left) {
      w.Static(
          "<div id=\"content-wrapper\" class=\"js-content-wrapper left-column col-xs-12 col-md-8 "
          "col-lg-9\">");
    } else if (right) {
      w.Static(
          "<div id=\"content-wrapper\" class=\"js-content-wrapper right-column col-xs-12 "
          "col-md-8 col-lg-9\">");
    } else {
      w.Static("<div id=\"content-wrapper\" class=\"js-content-wrapper col-xs-12\">");
    }
    if (auto r = co_await w.Drain(); !r) co_return r;
    if (auto r = co_await content(w); !r) co_return r;
    w.Static("</div>");
    if (right) w.Static("<div id=\"right-column\" class=\"col-xs-12 col-md-4 col-lg-3\"></div>");
    w.Static("</div></div></section>");
    writeFooter(w, frame, t);
    w.Static("</main>");
    for (const std::string& js : th.Scripts) {
      w.Static("<script type=\"text/javascript\"");
      w.AttrText("src", js);
      w.Static("></script>");
    }
    w.Static("</body></html>");
    co_return Result<void>{};
  };
}

// ---------------------------------------------------------------------------------------
// Shared pieces of the product page and the miniatures.

// The URL of the picture's size of that width ("url 98w, url 250w, ..."), else its own.
std::string sizedURL(const viewmodel::Picture& p, int width) {
  const std::string want = fmt::format(" {}w", width);
  std::string_view set = p.SrcSet;
  while (!set.empty()) {
    const std::size_t comma = set.find(',');
    std::string_view item = set.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.ends_with(want)) return std::string(item.substr(0, item.size() - want.size()));
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  return p.URL;
}

void writeFlags(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  w.Static("<ul class=\"product-flags js-product-flags\">");
  for (const auto& f : o.Flags) {
    w.OpenStart("li");
    w.AttrText("class", "product-flag " + f.Type);
    w.OpenEnd();
    w.Text(f.Type == "discount" || f.Type == "out_of_stock" ? std::string_view(f.Label)
                                                            : t(f.Label));
    w.Close("li");
  }
  w.Static("</ul>");
}

bool percentage(std::string_view reduction) {
  return reduction.find('%') != std::string_view::npos;
}

// "Save 20%" / "Save €5.00" from the reduction "-20%" / "-€5.00".
std::string saving(std::string_view reduction, const Translator& t) {
  if (!reduction.empty() && reduction.front() == '-') reduction.remove_prefix(1);
  return fill(t("Save %amount%"), {{"amount", std::string(reduction)}});
}

// ---------------------------------------------------------------------------------------
// The product page (catalog/product.tpl and its partials).

void writeImages(html::Writer& w, const viewmodel::ProductPageData& d) {
  w.Static("<div class=\"images-container js-images-container\"><div class=\"product-cover\">");
  if (!d.Cover.URL.empty()) {
    w.Static("<picture><img class=\"js-qv-product-cover img-fluid\"");
    w.AttrText("src", sizedURL(d.Cover, 800));
    w.AttrText("alt", d.Cover.Alt);
    w.AttrText("title", d.Cover.Alt);
    w.Static(" width=\"800\" height=\"800\"></picture>");
    w.Static(
        "<div class=\"layer hidden-sm-down\" data-toggle=\"modal\" data-target=\"#product-modal\">"
        "<i class=\"material-icons zoom-in\">search</i></div>");
  }
  w.Static(
      "</div><div class=\"js-qv-mask mask\"><ul class=\"product-images js-qv-product-images\">");
  const auto thumb = [&](const viewmodel::Picture& p, bool selected) {
    if (p.URL.empty()) return;
    w.Static("<li class=\"thumb-container js-thumb-container\"><picture><img");
    w.Attr("class", pick(selected, "thumb js-thumb selected js-thumb-selected", "thumb js-thumb"));
    w.AttrText("data-image-medium-src", sizedURL(p, 452));
    w.AttrText("data-image-large-src", sizedURL(p, 800));
    w.AttrText("src", sizedURL(p, 98));
    w.AttrText("alt", p.Alt);
    w.AttrText("title", p.Alt);
    w.Static(" loading=\"lazy\" width=\"98\" height=\"98\"></picture></li>");
  };
  thumb(d.Cover, true);
  for (const auto& p : d.Gallery) thumb(p, false);
  w.Static("</ul></div></div>");
  w.Static(
      "<div class=\"scroll-box-arrows\"><i class=\"material-icons left\">&#xE314;</i>"
      "<i class=\"material-icons right\">&#xE315;</i></div>");
}

void writePrices(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  if (!o.PriceVisible) return;
  w.Static("<div class=\"product-prices js-product-prices\">");
  const bool discounted = !o.RegularPriceText.empty();
  if (discounted) {
    w.Static("<div class=\"product-discount\">");
    w.Element("span", "regular-price", o.RegularPriceText);
    w.Static("</div>");
  }
  w.OpenStart("div");
  w.Attr("class", pick(discounted, "product-price h5 has-discount", "product-price h5"));
  w.OpenEnd();
  w.Static("<div class=\"current-price\"><span class=\"current-price-value\"");
  w.AttrText("content", o.PriceAmount);
  w.Static(">");
  w.Text(o.PriceText);
  w.Static("</span> ");
  if (discounted && !o.ReductionText.empty()) {
    w.OpenStart("span");
    w.Attr("class", pick(percentage(o.ReductionText), "discount discount-percentage",
                         "discount discount-amount"));
    w.OpenEnd();
    w.Text(saving(o.ReductionText, t));
    w.Close("span");
  }
  w.Static("</div>");
  if (!o.UnitPrice.empty()) w.Element("p", "product-unit-price sub", o.UnitPrice);
  w.Static("</div>");
  if (!o.NoPackPrice.empty()) {
    w.Static("<p class=\"product-pack-price\"><span>");
    w.Text(fill(t("Instead of %price%"), {{"price", o.NoPackPrice}}));
    w.Static("</span></p>");
  }
  if (!o.Ecotax.empty()) {
    w.Static("<p class=\"price-ecotax\">");
    w.Text(fill(t("Including %amount% for ecotax"), {{"amount", o.Ecotax}}));
    if (discounted) {
      w.Static(" ");
      w.Text(t("(not impacted by the discount)"));
    }
    w.Static("</p>");
  }
  w.Static("<div class=\"tax-shipping-delivery-label\">");
  if (!o.TaxLabel.empty()) w.Text(t(o.TaxLabel));
  w.Static("</div></div>");
}

void writeVariants(html::Writer& w, const std::vector<viewmodel::OptionGroup>& groups) {
  w.Static("<div class=\"product-variants js-product-variants\">");
  for (const auto& g : groups) {
    std::string_view selected;
    for (const auto& v : g.Values)
      if (v.Selected) selected = v.Name;
    w.Static("<div class=\"clearfix product-variants-item\"><span class=\"control-label\">");
    w.Text(g.Name);
    w.Static(": ");
    w.Text(selected);
    w.Static("</span>");
    const std::string group = std::to_string(g.ID);
    const std::string name = "group[" + group + "]";
    if (g.Type == viewmodel::OptionGroup::Kind::Select) {
      w.Static("<select class=\"form-control form-control-select\"");
      w.AttrText("id", "group_" + group);
      w.AttrText("aria-label", g.Name);
      w.AttrText("data-product-attribute", group);
      w.AttrText("name", name);
      w.Static(">");
      for (const auto& v : g.Values) {
        w.OpenStart("option");
        w.AttrText("value", std::to_string(v.AttributeID));
        w.AttrText("title", v.Name);
        if (v.Selected) w.Attr("selected", "selected");
        w.OpenEnd();
        w.Text(v.Name);
        w.Close("option");
      }
      w.Static("</select>");
    } else {
      const bool color = g.Type == viewmodel::OptionGroup::Kind::Color;
      w.OpenStart("ul");
      w.AttrText("id", "group_" + group);
      w.OpenEnd();
      for (const auto& v : g.Values) {
        w.Static(pick(color, "<li class=\"float-xs-left input-container\"><label",
                      "<li class=\"input-container float-xs-left\"><label"));
        if (color) w.AttrText("aria-label", v.Name);
        w.Static("><input");
        w.Attr("class", pick(color, "input-color", "input-radio"));
        w.Attr("type", "radio");
        w.AttrText("data-product-attribute", group);
        w.AttrText("name", name);
        w.AttrText("value", std::to_string(v.AttributeID));
        w.AttrText("title", v.Name);
        if (v.Selected) w.Attr("checked", "checked");
        w.Static(">");
        if (color) {
          w.Static("<span class=\"color\"");
          if (const std::string c = SwatchColor(v.Color); !c.empty())
            w.AttrText("style", "background-color: " + c);
          w.Static("><span class=\"attribute-name sr-only\">");
          w.Text(v.Name);
          w.Static("</span></span>");
        } else {
          w.Element("span", "radio-label", v.Name);
        }
        w.Static("</label></li>");
      }
      w.Static("</ul>");
    }
    w.Static("</div>");
  }
  w.Static("</div>");
}

void writeAddToCart(html::Writer& w, const viewmodel::Offer& o, const ThemePage& th,
                    const Translator& t) {
  w.Static(
      "<div class=\"product-add-to-cart js-product-add-to-cart\"><span class=\"control-label\">");
  w.Text(t("Quantity"));
  w.Static(
      "</span><div class=\"product-quantity clearfix\"><div class=\"qty\">"
      "<input type=\"number\" name=\"qty\" id=\"quantity_wanted\" inputmode=\"numeric\" "
      "pattern=\"[0-9]*\"");
  w.AttrText("value", std::to_string(o.MinimalQuantity));
  w.AttrText("min", std::to_string(o.MinimalQuantity));
  w.Static(" class=\"input-group\"");
  w.AttrText("aria-label", t("Quantity"));
  w.Static(
      "></div><div class=\"add\"><button class=\"btn btn-primary add-to-cart\" "
      "data-button-action=\"add-to-cart\" type=\"submit\"");
  if (!o.CanOrder) w.BoolAttr("disabled");
  w.Static("><i class=\"material-icons shopping-cart\">&#xE547;</i> ");
  w.Text(t("Add to cart"));
  w.Static("</button></div>");
  // The wishlist module's button (displayProductActions), mounted by its script.
  if (!th.WishlistURL.empty()) {
    w.Static("<div class=\"wishlist-button\"");
    w.AttrText("data-url", th.WishlistURL + "?action=deleteProductFromWishlist");
    w.AttrText("data-product-id", std::to_string(o.ProductID));
    w.AttrText("data-product-attribute-id", std::to_string(o.CombinationID));
    w.AttrText("data-is-logged", th.CustomerID);
    w.Static(" data-list-id=\"\" data-checked=\"false\" data-is-product=\"true\"></div>");
  }
  w.Static("</div><span id=\"product-availability\" class=\"js-product-availability\">");
  if (!o.AvailabilityText.empty()) {
    if (o.Availability == viewmodel::Offer::Stock::InStock) {
      if (o.LastItems)
        writeIcon(w, "material-icons product-last-items", "&#xE002;");
      else
        writeIcon(w, "material-icons rtl-no-flip product-available", "&#xE5CA;");
    } else {
      writeIcon(w, "material-icons product-unavailable", "&#xE14B;");
    }
    w.Text(o.LastItems ? t(o.AvailabilityText) : std::string_view(o.AvailabilityText));
  }
  w.Static("</span><p class=\"product-minimal-quantity js-product-minimal-quantity\">");
  if (o.MinimalQuantity > 1) {
    w.Text(fill(t("The minimum purchase order quantity for the product is %quantity%."),
                {{"quantity", std::to_string(o.MinimalQuantity)}}));
  }
  w.Static("</p></div>");
}

void writeShare(html::Writer& w, const ThemePage& th, const Translator& t) {
  w.Static("<div class=\"product-additional-info js-product-additional-info\">");
  if (!th.Share.empty()) {
    w.Static("<div class=\"social-sharing\"><span>");
    w.Text(t("Share"));
    w.Static("</span><ul>");
    for (const auto& s : th.Share) {
      w.OpenStart("li");
      w.AttrText("class", s.Network + " icon-gray");
      w.OpenEnd();
      w.OpenStart("a");
      w.AttrURL("href", s.URL);
      w.Attr("class", "text-hide");
      w.AttrText("title", t(s.Label));
      w.Attr("target", "_blank");
      w.Attr("rel", "noopener noreferrer");
      w.OpenEnd();
      w.Text(t(s.Label));
      w.Static("</a></li>");
    }
    w.Static("</ul></div>");
  }
  w.Static("</div>");
}

void writeReassurance(html::Writer& w, const ThemePage& th) {
  if (th.Reassurance.empty()) return;
  w.Static("<div class=\"blockreassurance_product\">");
  for (const auto& r : th.Reassurance) {
    w.Static("<div><span class=\"item-product\">");
    if (!r.IconURL.empty()) {
      w.Static("<img class=\"svg invisible\" alt=\"\"");
      w.AttrText("src", r.IconURL);
      w.Static(">");
    }
    w.Static("&nbsp;</span>");
    w.Element("span", "block-title", r.Title);
    w.Element("p", r.Text);
    w.Static("</div>");
  }
  w.Static("<div class=\"clearfix\"></div></div>");
}

// The brand (its logo when the shop has one, else its name), linked to its page.
void writeBrand(html::Writer& w, const viewmodel::ProductPageData& d, const Translator& t) {
  const auto& p = d.Product;
  if (p.BrandID == 0) return;
  w.Static("<div class=\"product-manufacturer\">");
  if (!d.BrandLogoURL.empty()) {
    w.OpenStart("a");
    w.AttrURL("href", d.BrandURL);
    w.OpenEnd();
    w.OpenStart("img");
    w.AttrURL("src", d.BrandLogoURL);
    w.Attr("class", "img img-fluid manufacturer-logo");
    w.AttrText("alt", p.BrandName);
    w.Attr("loading", "lazy");
    w.OpenEnd();
    w.Close("a");
  } else {
    w.Static("<label class=\"label\">");
    w.Text(t("Brand"));
    w.Static("</label> <span><a");
    w.AttrURL("href", d.BrandURL);
    w.Static(">");
    w.Text(p.BrandName);
    w.Static("</a></span>");
  }
  w.Static("</div>");
}

// The data sheet: one row per feature, several values of one on their own lines.
void writeFeatures(html::Writer& w, const viewmodel::ProductPageData& d, const Translator& t) {
  const auto& features = d.Product.Features;
  if (features.empty()) return;
  w.Static("<section class=\"product-features\"><p class=\"h6\">");
  w.Text(t("Data sheet"));
  w.Static("</p><dl class=\"data-sheet\">");
  for (const auto& f : features) {
    w.Element("dt", "name", f.Name);
    w.Static("<dd class=\"value\">");
    std::string_view v = f.Value;
    for (std::size_t nl = v.find('\n'); nl != std::string_view::npos; nl = v.find('\n')) {
      w.Text(v.substr(0, nl));
      w.Static("<br>\n");
      v.remove_prefix(nl + 1);
    }
    w.Text(v);
    w.Static("</dd>");
  }
  w.Static("</dl></section>");
}

void writeAttachments(html::Writer& w, const viewmodel::ProductPageData& d,
                      const Translator& t) {
  const auto& files = d.Product.Attachments;
  w.Static(
      "<div class=\"tab-pane fade in\" id=\"attachments\" role=\"tabpanel\">"
      "<section class=\"product-attachments\"><p class=\"h5 text-uppercase\">");
  w.Text(t("Download"));
  w.Static("</p>");
  for (std::size_t i = 0; i < files.size() && i < d.AttachmentURLs.size(); ++i) {
    const auto& a = files[i];
    w.Static("<div class=\"attachment\"><h4><a");
    w.AttrURL("href", d.AttachmentURLs[i]);
    w.Static(">");
    w.Text(a.Name);
    w.Static("</a></h4>");
    w.Element("p", a.Description);
    w.Static("<a");
    w.AttrURL("href", d.AttachmentURLs[i]);
    w.Static(">");
    w.Text(t("Download"));
    w.Static(" (");
    w.Text(FileSize(a.FileSize));
    w.Static(")</a></div>");
  }
  w.Static("</section></div>");
}

void writeTabs(html::Writer& w, const viewmodel::ProductPageData& d, const Translator& t) {
  const auto& p = d.Product;
  const bool description = !p.Description.empty();
  const bool attachments = !p.Attachments.empty();
  w.Static("<div class=\"tabs\"><ul class=\"nav nav-tabs\" role=\"tablist\">");
  if (description) {
    w.Static(
        "<li class=\"nav-item\"><a class=\"nav-link active js-product-nav-active\" "
        "data-toggle=\"tab\" href=\"#description\" role=\"tab\" aria-controls=\"description\" "
        "aria-selected=\"true\">");
    w.Text(t("Description"));
    w.Static("</a></li>");
  }
  w.Static("<li class=\"nav-item\"><a");
  w.Attr("class", pick(description, "nav-link", "nav-link active js-product-nav-active"));
  w.Static(
      " data-toggle=\"tab\" href=\"#product-details\" role=\"tab\" "
      "aria-controls=\"product-details\"");
  if (!description) w.Attr("aria-selected", "true");
  w.Static(">");
  w.Text(t("Product Details"));
  w.Static("</a></li>");
  if (attachments) {
    w.Static(
        "<li class=\"nav-item\"><a class=\"nav-link\" data-toggle=\"tab\" href=\"#attachments\" "
        "role=\"tab\" aria-controls=\"attachments\">");
    w.Text(t("Attachments"));
    w.Static("</a></li>");
  }
  w.Static("</ul><div class=\"tab-content\" id=\"tab-content\">");
  if (description) {
    w.Static(
        "<div class=\"tab-pane fade in active js-product-tab-active\" id=\"description\" "
        "role=\"tabpanel\">");
    WriteRichText(w, p.Description, "product-description");
    w.Static("</div>");
  }
  w.OpenStart("div");
  w.Attr("class", pick(description, "js-product-details tab-pane fade",
                       "js-product-details tab-pane fade in active"));
  w.Attr("id", "product-details");
  w.Attr("role", "tabpanel");
  w.OpenEnd();
  writeBrand(w, d, t);
  if (!d.Reference.empty()) {
    w.Static("<div class=\"product-reference\"><label class=\"label\">");
    w.Text(t("Reference"));
    w.Static(" </label> <span>");
    w.Text(d.Reference);
    w.Static("</span></div>");
  }
  if (d.Buy.ShownQuantity) {
    w.Static("<div class=\"product-quantities\"><label class=\"label\">");
    w.Text(t("In stock"));
    w.Static("</label> <span>");
    w.Text(fmt::format("{} {}", *d.Buy.ShownQuantity, t(d.Buy.QuantityPlural ? "Items" : "Item")));
    w.Static("</span></div>");
  }
  w.Static("<div class=\"product-out-of-stock\"></div>");
  writeFeatures(w, d, t);
  if (p.ShowCondition) {
    w.Static("<div class=\"product-condition\"><label class=\"label\">");
    w.Text(t("Condition"));
    w.Static(" </label> <span>");
    w.Text(t(p.Condition == "used"          ? "Used"
             : p.Condition == "refurbished" ? "Refurbished"
                                            : "New product"));
    w.Static("</span></div>");
  }
  w.Static("</div>");
  if (attachments) writeAttachments(w, d, t);
  w.Static("</div></div>");
}

// A pack's items (miniatures/pack-product.tpl): picture, name, price, how many.
void writePack(html::Writer& w, const viewmodel::ProductPageData& d, const Translator& t) {
  if (d.PackItems.empty()) return;
  w.Static("<section class=\"product-pack\"><p class=\"h4\">");
  w.Text(t("This pack contains"));
  w.Static("</p>");
  for (const auto& item : d.PackItems) {
    w.Static(
        "<article><div class=\"card\"><div class=\"pack-product-container\">"
        "<div class=\"thumb-mask\"><div class=\"mask\"><a");
    w.AttrURL("href", item.URL);
    w.AttrText("title", item.Name);
    w.Static(">");
    if (!item.Image.URL.empty()) {
      w.Static("<picture><img");
      // The theme's "medium" picture is the middle of the shop's sizes: the card's.
      w.AttrText("src", item.Image.URL);
      w.AttrText("alt", item.Image.Alt.empty() ? item.Name : item.Image.Alt);
      w.Attr("loading", "lazy");
      w.AttrText("data-full-size-image-url", sizedURL(item.Image, 800));
      w.Static("></picture>");
    }
    w.Static("</a></div></div><div class=\"pack-product-name\"><a");
    w.AttrURL("href", item.URL);
    w.AttrText("title", item.Name);
    w.Static(">");
    w.Text(item.Name);
    w.Static("</a></div>");
    // The items' prices show where the pack's own does.
    if (d.Buy.PriceVisible) {
      w.Static("<div class=\"pack-product-price\"><strong>");
      w.Text(item.Buy.PriceText);
      w.Static("</strong></div>");
    }
    w.Static("<div class=\"pack-product-quantity\"><span>x ");
    w.Int(item.Quantity);
    w.Static("</span></div></div></div></article>");
  }
  w.Static("</section>");
}

// The volume discounts (product-discounts.tpl); the section stays for the theme's script.
void writeDiscounts(html::Writer& w, const viewmodel::Offer& o, const Translator& t) {
  w.Static("<section class=\"product-discounts js-product-discounts\">");
  if (!o.VolumeDiscounts.empty()) {
    w.Static("<p class=\"h6 product-discounts-title\">");
    w.Text(t("Volume discounts"));
    w.Static("</p><table class=\"table-product-discounts\"><thead><tr><th>");
    w.Text(t("Quantity"));
    w.Static("</th><th>");
    w.Text(t(o.DiscountShowsPrice ? "Unit price" : "Unit discount"));
    w.Static("</th><th>");
    w.Text(t("You Save"));
    w.Static("</th></tr></thead><tbody>");
    for (const auto& v : o.VolumeDiscounts) {
      const std::string quantity = std::to_string(v.Quantity);
      w.OpenStart("tr");
      w.Attr("data-discount-type", pick(v.Percentage, "percentage", "amount"));
      w.AttrText("data-discount", v.RealValue);
      w.AttrText("data-discount-quantity", quantity);
      w.OpenEnd();
      w.Element("td", quantity);
      w.Element("td", v.Discount);
      w.Element("td", v.Save);
      w.Static("</tr>");
    }
    w.Static("</tbody></table>");
  }
  w.Static("</section>");
}

void writeImageModal(html::Writer& w, const viewmodel::ProductPageData& d) {
  w.Static(
      "<div class=\"modal fade js-product-images-modal\" id=\"product-modal\">"
      "<div class=\"modal-dialog\" role=\"document\"><div class=\"modal-content\">"
      "<div class=\"modal-body\"><figure>");
  if (!d.Cover.URL.empty()) {
    w.Static("<picture><img class=\"js-modal-product-cover product-cover-modal\" width=\"800\"");
    w.AttrText("src", sizedURL(d.Cover, 800));
    w.AttrText("alt", d.Cover.Alt);
    w.AttrText("title", d.Cover.Alt);
    w.Static(" height=\"800\"></picture>");
  }
  w.Static("<figcaption class=\"image-caption\"><div id=\"product-description-short\">");
  WriteRichText(w, d.Product.ShortDescription, "");
  w.Static(
      "</div></figcaption></figure><aside id=\"thumbnails\" class=\"thumbnails js-thumbnails "
      "text-sm-center\"><div class=\"js-modal-mask mask nomargin\">"
      "<ul class=\"product-images js-modal-product-images\">");
  const auto thumb = [&](const viewmodel::Picture& p) {
    if (p.URL.empty()) return;
    w.Static("<li class=\"thumb-container js-thumb-container\"><picture><img");
    w.AttrText("data-image-large-src", sizedURL(p, 800));
    w.Attr("class", "thumb js-modal-thumb");
    w.AttrText("src", sizedURL(p, 250));
    w.AttrText("alt", p.Alt);
    w.AttrText("title", p.Alt);
    w.Static(" width=\"250\" height=\"250\"></picture></li>");
  };
  thumb(d.Cover);
  for (const auto& p : d.Gallery) thumb(p);
  w.Static("</ul></div></aside></div></div></div></div>");
}

void writeAccessories(html::Writer& w, const viewmodel::ProductPageData& d, const Translator& t);

web::Task<Result<void>> writeProduct(html::Writer& w, const viewmodel::ProductPageData& d,
                                     const Translator& t) {
  const ThemePage& th = d.Layout.Theme;
  const auto& o = d.Buy;
  w.Static(
      "<section id=\"main\"><div class=\"row product-container js-product-container\">"
      "<div class=\"col-md-6\"><section class=\"page-content\" id=\"content\">");
  writeFlags(w, o, t);
  writeImages(w, d);
  w.Static("</section></div><div class=\"col-md-6\">");
  w.Element("h1", "h1", d.Product.Name);
  writePrices(w, o, t);
  w.Static("<div class=\"product-information\">");
  w.OpenStart("div");
  w.AttrText("id", fmt::format("product-description-short-{}", d.Product.ID));
  w.Attr("class", "product-description");
  w.OpenEnd();
  WriteRichText(w, d.Product.ShortDescription, "");
  w.Static("</div>");
  if (auto r = co_await w.Drain(); !r) co_return r;
  w.Static("<div class=\"product-actions js-product-actions\"><form");
  w.AttrURL("action", o.CartAction);
  w.Static(" method=\"post\" id=\"add-to-cart-or-refresh\"><input type=\"hidden\" name=\"token\"");
  w.AttrText("value", o.Token);
  w.Static("><input type=\"hidden\" name=\"id_product\"");
  w.AttrText("value", std::to_string(d.Product.ID));
  w.Static(
      " id=\"product_page_product_id\"><input type=\"hidden\" name=\"id_customization\" "
      "value=\"0\" id=\"product_customization_id\" class=\"js-product-customization-id\">");
  writeVariants(w, d.Options);
  writePack(w, d, t);
  writeDiscounts(w, o, t);
  if (o.PriceVisible) writeAddToCart(w, o, th, t);
  writeShare(w, th, t);
  w.Static("</form></div>");
  writeReassurance(w, th);
  writeTabs(w, d, t);
  w.Static("</div></div></div>");
  if (auto r = co_await w.Drain(); !r) co_return r;
  writeAccessories(w, d, t);
  writeImageModal(w, d);
  w.Static("<footer class=\"page-footer\"></footer></section>");
  WriteProductStructuredData(w, d);
  co_return Result<void>{};
}

// ---------------------------------------------------------------------------------------
// The category page (catalog/listing/product-list.tpl, miniatures, pagination).

void writeCategoryHeader(html::Writer& w, const viewmodel::CategoryPageData& d) {
  const ThemePage& th = d.Layout.Theme;
  w.Static("<div id=\"js-product-list-header\"><div class=\"block-category card card-block\">");
  w.Element("h1", "h1", d.Category.Name);
  w.Static("<div class=\"block-category-inner\">");
  if (!d.Category.Description.empty()) {
    w.Static("<div id=\"category-description\" class=\"text-muted\">");
    WriteRichText(w, d.Category.Description, "");
    w.Static("</div>");
  }
  if (!th.CategoryCoverURL.empty()) {
    w.Static("<div class=\"category-cover\"><picture><img");
    w.AttrText("src", th.CategoryCoverURL);
    w.AttrText("alt", d.Category.Name);
    w.Static(" width=\"141\" height=\"180\"></picture></div>");
  }
  w.Static("</div></div></div>");
}

void writeSubcategories(html::Writer& w, const std::vector<viewmodel::Subcategory>& subs,
                        const Translator& t) {
  if (subs.empty()) return;
  w.Static(
      "<div id=\"subcategories\" class=\"card card-block\"><h2 class=\"subcategory-heading\">");
  w.Text(t("Subcategories"));
  w.Static("</h2><ul class=\"subcategories-list\">");
  for (const auto& s : subs) {
    w.Static("<li><div class=\"subcategory-image\"><a");
    w.AttrURL("href", s.URL);
    w.AttrText("title", s.Name);
    w.Static(" class=\"img\">");
    if (!s.ImageURL.empty()) {
      w.Static("<picture><img class=\"img-fluid\"");
      w.AttrText("src", s.ImageURL);
      w.AttrText("alt", s.Name);
      w.Static(" loading=\"lazy\" width=\"141\" height=\"180\"></picture>");
    }
    w.Static("</a></div><h5><a class=\"subcategory-name\"");
    w.AttrURL("href", s.URL);
    w.Static(">");
    w.Text(s.Name);
    w.Static("</a></h5></li>");
  }
  w.Static("</ul></div>");
}

void writeListingTop(html::Writer& w, const viewmodel::Listing& l, const Translator& t) {
  w.Static(
      "<div id=\"js-product-list-top\" class=\"row products-selection\">"
      "<div class=\"col-lg-5 hidden-sm-down total-products\"><p>");
  if (l.Total == 1) {
    w.Text(t("There is 1 product."));
  } else {
    w.Text(fill(t("There are %count% products."), {{"count", std::to_string(l.Total)}}));
  }
  w.Static("</p></div><div class=\"col-lg-7\"><div class=\"row sort-by-row\">");
  if (!l.Sorts.empty()) {
    std::string_view current = t("Relevance");
    for (const auto& s : l.Sorts)
      if (s.Current) current = t(s.Label);
    w.Static("<span class=\"col-sm-3 col-md-5 hidden-sm-down sort-by\">");
    w.Text(t("Sort by:"));
    w.Static(
        "</span><div class=\"col-xs-8 col-sm-7 col-md-9 products-sort-order dropdown\">"
        "<button class=\"btn-unstyle select-title\" rel=\"nofollow\" data-toggle=\"dropdown\"");
    w.AttrText("aria-label", t("Sort by selection"));
    w.Static(" aria-haspopup=\"true\" aria-expanded=\"false\">");
    w.Text(current);
    w.Static(
        " <i class=\"material-icons float-xs-right\">&#xE5C5;</i></button>"
        "<div class=\"dropdown-menu\">");
    for (const auto& s : l.Sorts) {
      w.Static("<a rel=\"nofollow\"");
      w.AttrURL("href", s.URL);
      w.Attr("class",
             pick(s.Current, "select-list current js-search-link", "select-list js-search-link"));
      w.Static(">");
      w.Text(t(s.Label));
      w.Static("</a>");
    }
    w.Static("</div></div>");
  }
  w.Static("</div></div><div class=\"col-sm-12 hidden-md-up text-sm-center showing\">");
  w.Text(fill(t("Showing %from%-%to% of %total% item(s)"), {{"from", std::to_string(l.From)},
                                                            {"to", std::to_string(l.To)},
                                                            {"total", std::to_string(l.Total)}}));
  w.Static("</div></div>");
}

// What a miniature shows of a product: a category's card or an accessory.
struct Miniature {
  std::int64_t ID = 0;
  std::int64_t Combination = 0;
  std::string_view Name;
  std::string_view URL;
};

void writeMiniature(html::Writer& w, const Miniature& card, const viewmodel::Offer& o,
                    const viewmodel::Picture* cover, bool eager, html::Literal classes,
                    const ThemePage& th, const Translator& t) {
  w.Static("<div class=\"js-product product ");
  w.Static(classes);
  w.Static("\"><article class=\"product-miniature js-product-miniature\"");
  w.AttrText("data-id-product", std::to_string(card.ID));
  w.AttrText("data-id-product-attribute", std::to_string(card.Combination));
  w.Static("><div class=\"thumbnail-container\"><div class=\"thumbnail-top\"><a");
  w.AttrURL("href", card.URL);
  w.Static(" class=\"thumbnail product-thumbnail\">");
  if (cover && !cover->URL.empty()) {
    w.Static("<picture><img");
    w.AttrText("src", sizedURL(*cover, 250));
    w.AttrText("alt", cover->Alt.empty() ? card.Name : cover->Alt);
    if (!eager) w.Attr("loading", "lazy");
    w.AttrText("data-full-size-image-url", sizedURL(*cover, 800));
    w.Static(" width=\"250\" height=\"250\"></picture>");
  }
  w.Static(
      "</a><div class=\"highlighted-informations no-variants\">"
      "<a class=\"quick-view js-quick-view\" href=\"#\" data-link-action=\"quickview\">"
      "<i class=\"material-icons search\">&#xE8B6;</i> ");
  w.Text(t("Quick view"));
  w.Static("</a></div></div><div class=\"product-description\"><h2 class=\"h3 product-title\"><a");
  w.AttrURL("href", card.URL);
  w.AttrText("content", card.URL);
  w.Static(">");
  w.Text(TruncatedName(card.Name));
  w.Static("</a></h2>");
  if (o.PriceVisible) {
    w.Static("<div class=\"product-price-and-shipping\">");
    if (!o.RegularPriceText.empty()) {
      w.Static("<span class=\"regular-price\"");
      w.AttrText("aria-label", t("Regular price"));
      w.Static(">");
      w.Text(o.RegularPriceText);
      w.Static("</span> ");
      if (!o.ReductionText.empty()) {
        w.OpenStart("span");
        w.Attr("class", pick(percentage(o.ReductionText), "discount-percentage discount-product",
                             "discount-amount discount-product"));
        w.OpenEnd();
        w.Text(o.ReductionText);
        w.Static("</span> ");
      }
    }
    w.Static("<span class=\"price\"");
    w.AttrText("aria-label", t("Price"));
    w.Static(">");
    w.Text(o.PriceText);
    w.Static("</span></div>");
  }
  if (!th.CommentGradeURL.empty()) {
    w.Static("<div class=\"product-list-reviews\"");
    w.AttrText("data-id", std::to_string(card.ID));
    w.AttrText("data-url", th.CommentGradeURL);
    w.Static(
        "><div class=\"grade-stars small-stars\"></div><div class=\"comments-nb\"></div></div>");
  }
  w.Static("</div>");
  writeFlags(w, o, t);
  w.Static("</div></article></div>");
}

// The accessories as the theme's product miniatures, each in its default combination.
void writeAccessories(html::Writer& w, const viewmodel::ProductPageData& d, const Translator& t) {
  if (d.Accessories.empty()) return;
  w.Static("<section class=\"product-accessories clearfix\"><p class=\"h5 text-uppercase\">");
  w.Text(t("You might also like"));
  w.Static("</p><div class=\"products row\">");
  const auto& records = d.Product.Accessories;
  for (std::size_t i = 0; i < d.Accessories.size(); ++i) {
    const auto& a = d.Accessories[i];
    const std::int64_t combination = i < records.size() ? records[i].Combination : 0;
    writeMiniature(w, {a.ID, combination, a.Name, a.URL}, a.Buy, &a.Image, false,
                   "col-xs-12 col-sm-6 col-lg-4 col-xl-3", d.Layout.Theme, t);
  }
  w.Static("</div></section>");
}

void writePagination(html::Writer& w, const viewmodel::Listing& l, const Translator& t) {
  w.Static("<nav class=\"pagination\"><div class=\"col-md-4\">");
  w.Text(fill(t("Showing %from%-%to% of %total% item(s)"), {{"from", std::to_string(l.From)},
                                                            {"to", std::to_string(l.To)},
                                                            {"total", std::to_string(l.Total)}}));
  w.Static("</div><div class=\"col-md-6 offset-md-2 pr-0\">");
  if (l.PageCount > 1) {
    w.Static("<ul class=\"page-list clearfix text-sm-center\">");
    if (!l.PrevURL.empty()) {
      w.Static("<li><a rel=\"prev\"");
      w.AttrURL("href", l.PrevURL);
      w.Static(" class=\"previous js-search-link\"><i class=\"material-icons\">&#xE314;</i> ");
      w.Text(t("Previous"));
      w.Static("</a></li>");
    }
    for (const auto& p : l.Pages) {
      w.OpenStart("li");
      if (p.Current) w.Attr("class", "current");
      w.OpenEnd();
      if (p.Page == 0) {
        w.Static("<span class=\"spacer\">&hellip;</span>");
      } else {
        w.Static("<a rel=\"nofollow\"");
        w.AttrURL("href", p.URL);
        w.Attr("class", pick(p.Current, "disabled js-search-link", "js-search-link"));
        w.Static(">");
        w.Int(p.Page);
        w.Static("</a>");
      }
      w.Static("</li>");
    }
    if (!l.NextURL.empty()) {
      w.Static("<li><a rel=\"next\"");
      w.AttrURL("href", l.NextURL);
      w.Static(" class=\"next js-search-link\">");
      w.Text(t("Next"));
      w.Static(" <i class=\"material-icons\">&#xE315;</i></a></li>");
    }
    w.Static("</ul>");
  }
  w.Static("</div></nav>");
}

web::Task<Result<void>> writeCategory(html::Writer& w, const viewmodel::CategoryPageData& d,
                                      const Translator& t) {
  const ThemePage& th = d.Layout.Theme;
  w.Static("<section id=\"main\">");
  if (d.Paging.Page <= 1) writeCategoryHeader(w, d);
  writeSubcategories(w, d.Subcategories, t);
  w.Static("<section id=\"products\">");
  if (d.Category.Products.empty()) {
    w.Static(
        "<div id=\"js-product-list-top\"></div><div id=\"js-product-list\">"
        "<section id=\"content\" class=\"page-content page-not-found\"><h4>");
    w.Text(t("There are no products in this category yet."));
    w.Static("</h4></section></div><div id=\"js-product-list-bottom\"></div></section>");
    w.Static("<div id=\"js-product-list-footer\"></div></section>");
    co_return Result<void>{};
  }
  writeListingTop(w, d.Paging, t);
  w.Static(
      "<div class=\"hidden-sm-down\"><section id=\"js-active-search-filters\" class=\"hide\">"
      "<p class=\"h6 hidden-xs-up\">");
  w.Text(t("Active filters"));
  w.Static("</p></section></div><div id=\"js-product-list\"><div class=\"products row\">");
  if (auto r = co_await w.Drain(); !r) co_return r;
  const viewmodel::Offer none;
  constexpr std::size_t kEagerCards = 3;
  for (std::size_t i = 0; i < d.Category.Products.size(); ++i) {
    const viewmodel::Picture* cover = i < d.Covers.size() ? &d.Covers[i] : nullptr;
    const auto& card = d.Category.Products[i];
    writeMiniature(w, {card.ID, card.DefaultCombination, card.Name, card.URL},
                   i < d.Offers.size() ? d.Offers[i] : none, cover, i < kEagerCards,
                   "col-xs-12 col-sm-6 col-xl-4", th, t);
    if (!w.HasFullPiece()) continue;
    if (auto r = co_await w.Drain(); !r) co_return r;
  }
  w.Static("</div>");
  writePagination(w, d.Paging, t);
  w.Static(
      "<div class=\"hidden-md-up text-xs-right up\"><a href=\"#header\" class=\"btn "
      "btn-secondary\">");
  w.Text(t("Back to top"));
  w.Static(
      " <i class=\"material-icons\">&#xE316;</i></a></div></div>"
      "<div id=\"js-product-list-bottom\"></div></section>"
      "<div id=\"js-product-list-footer\"></div></section>");
  co_return Result<void>{};
}

}  // namespace

html::Component ClassicProductPage(const viewmodel::ProductPageData& data, Translator t) {
  return [&data, t](html::Writer& w) -> web::Task<Result<void>> {
    const html::Component body = [&data, t](html::Writer& bw) { return writeProduct(bw, data, t); };
    const html::Component page = classicLayout(data.Layout, t, data.Product.Name, body);
    co_return co_await page(w);
  };
}

html::Component ClassicCategoryPage(const viewmodel::CategoryPageData& data, Translator t) {
  return [&data, t](html::Writer& w) -> web::Task<Result<void>> {
    const html::Component body = [&data, t](html::Writer& bw) {
      return writeCategory(bw, data, t);
    };
    const html::Component page = classicLayout(data.Layout, t, data.Category.Name, body);
    co_return co_await page(w);
  };
}

}  // namespace storefront::templates
