// What a page in the shop's own theme shows beyond our own look: the shop's compiled files
// and the script variables its theme and modules read, the body's id and classes, the
// layout, and the modules' blocks built from their settings. Plain values; the page
// pipeline fills them, and Enabled stays false for our own look.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace storefront::viewmodel {

// A labelled link of a module's block.
struct BlockLink {
  std::string Label;
  std::string URL;
  std::string Title{};  // its title attribute; empty: none
};

// A column of the footer's link lists.
struct LinkColumn {
  std::string Title;
  std::vector<BlockLink> Links;
};

struct ReassuranceBlock {
  std::string IconURL;
  std::string Title;
  std::string Text;
};

struct ShareLink {
  std::string Network;  // "facebook": the theme's class
  std::string Label;
  std::string URL;
};

struct ThemePage {
  bool Enabled = false;
  std::string Name;                      // "classic"
  std::vector<std::string> Stylesheets;  // absolute URLs, in order
  std::vector<std::string> Scripts;
  // The head script's variables, each a JSON value ("prestashop" -> {...}), in order.
  std::vector<std::pair<std::string, std::string>> Variables;
  std::string BodyID;       // the page's controller: "product", "category"
  std::string BodyClasses;  // "lang-en country-fr ... layout-full-width page-product ..."
  std::string Layout = "layout-full-width";
  std::string CurrentURL;  // the address asked for, absolute

  // The modules' blocks; a module that is not installed and hooked leaves its part empty.
  bool ContactLink = false;               // ps_contactinfo in the top bar
  bool LanguageSelector = false;          // ps_languageselector
  bool CurrencySelector = false;          // ps_currencyselector
  bool SignIn = false;                    // ps_customersignin
  std::string SignInURL;                  // the login page, back to this one
  std::string SignOutURL;                 // "?mylogout="
  std::string CustomerName;               // "John DOE" when signed in
  std::string CustomerID;                 // the signed-in customer's id, "" for a guest
  bool Cart = false;                      // ps_shoppingcart
  std::string CartRefreshURL;             // its ajax controller
  bool MainMenu = false;                  // ps_mainmenu
  bool SearchBar = false;                 // ps_searchbar
  bool Newsletter = false;                // ps_emailsubscription
  std::string NewsletterAction;           // this page, as the module posts to it
  bool SocialFollow = false;              // ps_socialfollow
  std::vector<ShareLink> Social;          // its configured networks
  std::vector<LinkColumn> FooterLinks;    // ps_linklist
  bool AccountLinks = false;              // ps_customeraccountlinks
  std::vector<BlockLink> Account;         // its links for this visitor
  bool ContactInfo = false;               // ps_contactinfo in the footer
  std::vector<std::string> ContactLines;  // the shop's name and country
  std::string ContactEmail;
  std::vector<ReassuranceBlock> Reassurance;  // blockreassurance, product page
  std::vector<ShareLink> Share;               // ps_sharebuttons, product page
  std::string WishlistURL;                    // blockwishlist's action controller; empty: off
  bool CategoryTree = false;                  // ps_categorytree, left column
  BlockLink TreeTop;                          // the listing's top category
  std::vector<BlockLink> TreeChildren;
  std::vector<BlockLink> Suppliers;  // ps_supplierlist, left column
  std::vector<BlockLink> Brands;     // ps_brandlist, left column
  std::string BrandsURL;             // the brands page its title links to
  std::string CategoryCoverURL;      // the listing's category image; empty: none
  std::string CommentGradeURL;       // productcomments' grades on cards; empty: off
  std::string Copyright;             // the footer's line
};

}  // namespace storefront::viewmodel
