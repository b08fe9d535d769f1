/*
 * Keeps product and category ids and slugs on the request context under four fixed keys, so one
 * stage can set them and a later one read them. Setters and getters share the key constants and
 * must agree on the stored type, std::int64_t for ids and std::string for slugs. A value read
 * before it is set comes back as 0 or "".
 */
#include "http/handlers/request_values.hpp"

namespace storefront::http::handlers {

namespace {
constexpr std::string_view kProductID = "product_id";
constexpr std::string_view kProductSlug = "product_slug";
constexpr std::string_view kCategoryID = "category_id";
constexpr std::string_view kCategorySlug = "category_slug";

std::int64_t IntValue(const web::Context& c, std::string_view key) {
  const auto* v = c.GetAs<std::int64_t>(key);
  return v ? *v : 0;
}

// A missing slug and a stored empty one look the same to the caller; only the stored value is
// consulted.
std::string SlugValue(const web::Context& c, std::string_view key) {
  const auto* v = c.GetAs<std::string>(key);
  return v && !v->empty() ? *v : std::string();
}
}  // namespace

void SetProductID(web::Context& c, std::int64_t id) { c.Set(std::string(kProductID), id); }
void SetProductSlug(web::Context& c, std::string slug) {
  c.Set(std::string(kProductSlug), std::move(slug));
}
void SetCategoryID(web::Context& c, std::int64_t id) { c.Set(std::string(kCategoryID), id); }
void SetCategorySlug(web::Context& c, std::string slug) {
  c.Set(std::string(kCategorySlug), std::move(slug));
}

std::int64_t productID(const web::Context& c) { return IntValue(c, kProductID); }
std::int64_t categoryID(const web::Context& c) { return IntValue(c, kCategoryID); }
std::string productSlug(const web::Context& c) { return SlugValue(c, kProductSlug); }
std::string categorySlug(const web::Context& c) { return SlugValue(c, kCategorySlug); }

}  // namespace storefront::http::handlers
