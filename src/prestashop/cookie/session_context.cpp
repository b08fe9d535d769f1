/*
 * Gives the lowercase name of a parse status; a value outside the enum also comes out as
 * "anonymous".
 */
#include "prestashop/cookie/session_context.hpp"

namespace storefront::prestashop::cookie {

std::string_view ToString(ParseStatus s) {
  switch (s) {
    case ParseStatus::Decoded: return "decoded";
    case ParseStatus::Invalid: return "invalid";
    case ParseStatus::Anonymous: break;
  }
  return "anonymous";
}

}  // namespace storefront::prestashop::cookie
