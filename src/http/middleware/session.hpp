// The session stage: attaches the visitor's PrestaShop session to every request, and
// on the paths we render creates, aligns and writes the shop's cookie.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/session_context.hpp"
#include "web/context.hpp"

namespace storefront::http::middleware {

// Creates a new anonymous session in the shop's database.
class AnonymousSessionInitializer {
 public:
  virtual ~AnonymousSessionInitializer() = default;
  virtual web::Task<Result<prestashop::cookie::SessionContext>> NewAnonymous(
      const RequestContext& ctx, const web::Request& req, std::string_view cookieName) const = 0;
};

// The language of a request: the language of the path's prefix, or the fallback.
class LanguageResolver {
 public:
  virtual ~LanguageResolver() = default;
  virtual web::Task<std::int64_t> ResolveLanguageID(const RequestContext& ctx,
                                                    const web::Request& req,
                                                    std::int64_t fallback) const = 0;
};

// Whether a path is one of the pages we render.
class ProductRouteMatcher {
 public:
  virtual ~ProductRouteMatcher() = default;
  virtual bool Owns(std::string_view path) const = 0;
};

// The stage. initializer, languageResolver and matcher may be null.
web::Middleware Session(prestashop::config::Config cfg,
                        std::shared_ptr<const prestashop::cookie::Codec> codec,
                        std::shared_ptr<const AnonymousSessionInitializer> initializer,
                        std::shared_ptr<const LanguageResolver> languageResolver,
                        std::shared_ptr<const ProductRouteMatcher> matcher);

}  // namespace storefront::http::middleware
