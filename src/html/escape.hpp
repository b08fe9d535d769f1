// Text escaping for HTML content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace storefront::html {

// Appends s with exactly five replacements: & ' < > " become &amp; &#39; &lt; &gt; &#34;.
// Every other byte is copied unchanged.
void AppendEscaped(std::string& out, std::string_view s);

// The escaped form of s.
std::string Escape(std::string_view s);

}  // namespace storefront::html
