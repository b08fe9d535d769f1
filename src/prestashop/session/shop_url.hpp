// Which of the shop's addresses a request is for, as the shop decides before anything
// else (Shop::initialize): a host that is none of its URLs is sent to the default
// shop's main URL, a secondary URL of the same host to the main one.
#pragma once

#include <string_view>

#include "prestashop/session/php_query.hpp"
#include "prestashop/session/settings.hpp"
#include "prestashop/session/visit.hpp"

namespace storefront::prestashop::session {

struct ShopRequest {
  std::string_view Host;      // as the shop sees it (X-Forwarded-Host, else Host), port kept
  bool Secure = false;        // the shopper's scheme is https
  std::string_view RawPath;   // as sent
  std::string_view RawQuery;  // without "?"
};

struct ShopChoice {
  enum class Kind {
    Ours,      // the request is for the visit's shop at its address
    Redirect,  // the shop answers with Redirect
    Shop,      // another shop's, or one an id_shop parameter chooses: the shop's to answer
  };
  Kind Choice = Kind::Ours;
  ShopRedirect Redirect;
};

// A shop that lists no URL serves every host, as before any was read.
ShopChoice ChooseShop(const ShopSettings& shop, const ShopRequest& request, const PhpQuery& query);

}  // namespace storefront::prestashop::session
