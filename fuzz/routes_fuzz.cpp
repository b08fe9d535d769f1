// Rule compilation plus matching and link building on arbitrary bytes. The input
// is a rule, a line feed, then a path: everything must finish without a crash, a
// reported match always has an id, and a built link always starts with "/". With the
// shop's own rules, a path that matches gives a link that matches again as the same
// product (and, for categories, the same slug), with and without a language.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.hpp"
#include "prestashop/routes/route.hpp"

namespace {

using namespace storefront::prestashop::routes;

using storefront::fuzz::Check;

void check(bool ok) { Check(ok, "route invariant"); }

// The rules a shop stores by default: products with category, id and name, categories
// by id and name.
const ProductRoute& ShopProductRoute() {
  static const ProductRoute r =
      *CompileProductRoute("{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html");
  return r;
}
const CategoryRoute& ShopCategoryRoute() {
  static const CategoryRoute r = *CompileCategoryRoute("/{id}-{rewrite}");
  return r;
}

void roundTrip(std::string_view path) {
  for (const char* lang : {"", "en"}) {
    if (const auto m = ShopProductRoute().MatchInfo(path); m && m->ID > 0) {
      const std::string link = ShopProductRoute().BuildPath({.ID = m->ID,
                                                             .Slug = m->Slug,
                                                             .CategoryPath = "c",
                                                             .ProductAttributeID = 0,
                                                             .EAN13 = "",
                                                             .LanguagePrefix = lang});
      const auto back = ShopProductRoute().MatchInfo(link);
      Check(back && back->ID == m->ID, "a product link leads back to the product");
    }
    if (const auto m = ShopCategoryRoute().MatchInfo(path); m && m->ID > 0) {
      const std::string link =
          ShopCategoryRoute().BuildPath({.ID = m->ID, .Slug = m->Slug, .LanguagePrefix = lang});
      const auto back = ShopCategoryRoute().MatchInfo(link);
      Check(back && back->ID == m->ID && back->Slug == m->Slug,
            "a category link leads back to the category and slug");
    }
  }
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
  roundTrip(path);
  return 0;
}
