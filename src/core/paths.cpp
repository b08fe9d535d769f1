/*
 * Builds the cleaned path in one left-to-right pass that appends elements to an output string and
 * cuts it back at "..". Only the text is examined, not a file system.
 */
#include "core/paths.hpp"

namespace storefront {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  std::size_t dotdot = out.size();  // out[:dotdot] cannot be backtracked over
  std::size_t r = rooted ? 1 : 0;
  const std::size_t n = path.size();
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // "/a/b/.." holds "/a/b" here, so w stops at 2 and "/a" remains.
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // Raising the floor keeps a later ".." from removing this one: "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  return out.empty() ? "." : out;
}

std::string DirPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Keeping the slash makes "/c" give "/" rather than ".".
  return CleanPath(slash == std::string_view::npos ? std::string_view()
                                                   : path.substr(0, slash + 1));
}

}  // namespace storefront
