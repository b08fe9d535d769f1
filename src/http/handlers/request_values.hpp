// The request values the dispatcher stores for the page handlers.
#pragma once

#include <cstdint>
#include <string>

#include "web/context.hpp"

namespace storefront::http::handlers {

void SetProductID(web::Context& c, std::int64_t id);
void SetProductSlug(web::Context& c, std::string slug);
void SetCategoryID(web::Context& c, std::int64_t id);
void SetCategorySlug(web::Context& c, std::string slug);

// "product_id" / "category_id" when present and an integer; otherwise 0.
std::int64_t productID(const web::Context& c);
std::int64_t categoryID(const web::Context& c);
// "product_slug" / "category_slug" when present, text and not empty; otherwise the
// trimmed path parameter "slug", which the catch-all route never declares: "".
std::string productSlug(const web::Context& c);
std::string categorySlug(const web::Context& c);

}  // namespace storefront::http::handlers
