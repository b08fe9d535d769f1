#include "prestashop/session/guest.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace storefront::prestashop::session {

namespace {

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One match of ([a-z]{2}(-[a-z]{2})?)\s*(;\s*q\s*=\s*(1|0\.[0-9]+))? at `at`: the code,
// the q text ("" without one) and where the match ends; nullopt when none starts there.
struct Match {
  std::string code, q;
  size_t end = 0;
};

std::optional<Match> MatchAt(std::string_view s, size_t at) {
  if (at + 2 > s.size() || !Lower(s[at]) || !Lower(s[at + 1])) return std::nullopt;
  Match m;
  size_t i = at + 2;
  if (i + 3 <= s.size() && s[i] == '-' && Lower(s[i + 1]) && Lower(s[i + 2])) i += 3;
  m.code = std::string(s.substr(at, i - at));
  while (i < s.size() && Space(s[i])) ++i;
  m.end = i;
  // The optional weight: all of it or nothing.
  size_t j = i;
  if (j < s.size() && s[j] == ';') {
    ++j;
    while (j < s.size() && Space(s[j])) ++j;
    if (j < s.size() && s[j] == 'q') {
      ++j;
      while (j < s.size() && Space(s[j])) ++j;
      if (j < s.size() && s[j] == '=') {
        ++j;
        while (j < s.size() && Space(s[j])) ++j;
        if (j < s.size() && s[j] == '1') {
          m.q = "1";
          m.end = j + 1;
        } else if (j + 2 < s.size() && s[j] == '0' && s[j + 1] == '.' && Digit(s[j + 2])) {
          size_t k = j + 2;
          while (k < s.size() && Digit(s[k])) ++k;
          m.q = std::string(s.substr(j, k - j));
          m.end = k;
        }
      }
    }
  }
  return m;
}

std::int64_t ByName(const std::map<std::string, std::int64_t>& ids, std::string_view name) {
  const auto it = ids.find(ToLowerASCII(name));
  return it != ids.end() ? it->second : 0;
}

struct Mark {
  std::string_view name, mark;
};

std::int64_t FirstMark(const std::map<std::string, std::int64_t>& ids, std::string_view userAgent,
                       std::initializer_list<Mark> marks) {
  for (const Mark& m : marks) {
    if (userAgent.find(m.mark) != std::string_view::npos) return ByName(ids, m.name);
  }
  return 0;
}

}  // namespace

std::string GuestLanguage(std::string_view header) {
  // Codes in their first place, each with its last weight (as array_combine keeps them).
  std::vector<std::pair<std::string, std::string>> weights;
  std::unordered_map<std::string, size_t> place;  // a code's index in weights
  size_t at = 0;
  while (at < header.size()) {
    const auto m = MatchAt(header, at);
    if (!m) {
      ++at;
      continue;
    }
    if (const auto [it, fresh] = place.try_emplace(m->code, weights.size()); fresh) {
      weights.emplace_back(m->code, m->q);
    } else {
      weights[it->second].second = m->q;
    }
    at = m->end;
  }
  // The highest weight, the earliest of equal ones; a code without one weighs 1.
  const std::string* best = nullptr;
  double top = 0;
  for (const auto& [code, q] : weights) {
    const double w = q.empty() ? 1.0 : std::strtod(q.c_str(), nullptr);
    if (!best || w > top) best = &code, top = w;
  }
  return best ? *best : std::string();
}

std::int64_t GuestOperatingSystem(const ShopSettings& shop, std::string_view ua) {
  return FirstMark(shop.OperatingSystems, ua,
                   {{"Windows 10", "Windows NT 10"},
                    {"Windows 8.1", "Windows NT 6.3"},
                    {"Windows 8", "Windows NT 6.2"},
                    {"Windows 7", "Windows NT 6.1"},
                    {"Windows Vista", "Windows NT 6.0"},
                    {"Windows XP", "Windows NT 5"},
                    {"MacOsX", "Mac OS X"},
                    {"Android", "Android"},
                    {"Linux", "X11"}});
}

std::int64_t GuestWebBrowser(const ShopSettings& shop, std::string_view ua) {
  return FirstMark(shop.WebBrowsers, ua,
                   {{"Chrome", "Chrome/"},
                    {"Safari", "Safari"},
                    {"Safari iPad", "iPad"},
                    {"Firefox", "Firefox/"},
                    {"Opera", "Opera"},
                    {"IE 11", "Trident"},
                    {"IE 10", "MSIE 10"},
                    {"IE 9", "MSIE 9"},
                    {"IE 8", "MSIE 8"},
                    {"IE 7", "MSIE 7"},
                    {"IE 6", "MSIE 6"}});
}

}  // namespace storefront::prestashop::session
