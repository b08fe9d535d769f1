#include "html/escape.hpp"

#include <array>

namespace storefront::html {
namespace {

// Replacement text per byte; empty for bytes copied as they are.
constexpr std::array<std::string_view, 256> kReplacements = [] {
  std::array<std::string_view, 256> t{};
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  return t;
}();

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  size_t runStart = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const std::string_view rep = kReplacements[static_cast<unsigned char>(s[i])];
    if (rep.empty()) continue;
    out.append(s.data() + runStart, i - runStart);
    out.append(rep);
    runStart = i + 1;
  }
  out.append(s.data() + runStart, s.size() - runStart);
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

}  // namespace storefront::html
