// A query string as the shop's PHP reads it into $_GET (names with "." or " " turned
// into "_", "a[b]" and "a[]" into arrays, the last of a repeated name winning) and as
// http_build_query writes it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storefront::prestashop::session {

class PhpQuery {
 public:
  // Parses a raw query (without "?").
  static PhpQuery Parse(std::string_view rawQuery);

  // Whether the name is set (a value or an array).
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The value of a name set to a string; null for an array or an absent name.
  const std::string* Scalar(std::string_view name) const;
  // As PHP tests it: set, and neither "" nor "0" (an array counts when it has items).
  bool Truthy(std::string_view name) const;

  // http_build_query of every name but `without`: "a=b+c&g%5B1%5D=2"; "" when none.
  std::string Build(std::string_view without = {}) const;

  struct Item;
  struct Value {
    bool isArray = false;
    std::string text;
    std::vector<Item> items;  // in insertion order
  };
  // One key of an array and its value (a vector of a type still being defined is fine,
  // a pair of one is not).
  struct Item {
    std::string first;
    Value second;
  };

 private:
  const Value* Find(std::string_view name) const;
  Value root_{true, {}, {}};
};


}  // namespace storefront::prestashop::session
