// Rule compilation plus matching and link building on arbitrary bytes. The input
// is a rule, a line feed, then a path: everything must finish without a crash, a
// reported match always has an id, and a built link always starts with "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "prestashop/routes/route.hpp"

namespace {

using namespace storefront::prestashop::routes;

void check(bool ok) {
  if (!ok) std::abort();
}

template <class Route, class Data>
void exercise(const Route& route, std::string_view path, const Data& data) {
  const auto m = route.MatchInfo(path);
  check(!m || m->ID != 0);
  check(route.Owns(path) == m.has_value());
  check(route.Match(path).has_value() == m.has_value());
  const std::string link = route.BuildPath(data);
  check(!link.empty() && link.front() == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::size_t nl = input.find('\n');
  const std::string_view rule = input.substr(0, nl);
  const std::string_view path = nl == std::string_view::npos ? input : input.substr(nl + 1);

  const ProductURLData product{.ID = static_cast<std::int64_t>(size) - 3,
                               .Slug = std::string(path.substr(0, 16)),
                               .CategoryPath = std::string(rule.substr(0, 8)),
                               .ProductAttributeID = static_cast<std::int64_t>(nl),
                               .EAN13 = std::string(path.substr(path.size() / 2)),
                               .LanguagePrefix = std::string(path.substr(0, 3))};
  const CategoryURLData category{.ID = static_cast<std::int64_t>(size),
                                 .Slug = std::string(path),
                                 .LanguagePrefix = std::string(rule.substr(0, 4))};

  if (auto p = CompileProductRoute(rule)) {
    exercise(*p, path, product);
    // A link the route built may or may not match again, but never crashes.
    (void)p->MatchInfo(p->BuildPath(product));
  } else {
    check(!p.error().Message().empty());
  }
  if (auto c = CompileCategoryRoute(rule)) {
    exercise(*c, path, category);
  } else {
    check(!c.error().Message().empty());
  }
  exercise(ProductRoute{}, path, product);
  exercise(CategoryRoute{}, path, category);
  return 0;
}
