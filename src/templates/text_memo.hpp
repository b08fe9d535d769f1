// The shop's stored HTML as pages show it (sanitized markup, plain text), remembered
// per thread: the catalogue's texts change seldom and every view of a page shows the
// same ones, while parsing them is the dearest part of a render.
#pragma once

#include <cstddef>
#include <string_view>

namespace storefront::templates {

// html::SanitizeHTML(stored). The view stays valid until the thread's next call here.
std::string_view SanitizedHTML(std::string_view stored);
// html::PlainText(stored, maxBytes). The view stays valid until the thread's next call here.
std::string_view PlainTextOf(std::string_view stored, std::size_t maxBytes);

}  // namespace storefront::templates
