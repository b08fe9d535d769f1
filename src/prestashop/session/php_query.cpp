#include "prestashop/session/php_query.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace storefront::prestashop::session {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// PHP's urldecode: "+" is a space, "%XX" a byte; a "%" without two hex digits stays.
std::string URLDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out.push_back(' ');
    } else if (in[i] == '%' && i + 2 < in.size() && HexDigit(in[i + 1]) >= 0 &&
               HexDigit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(in[i + 1]) * 16 + HexDigit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// PHP's urlencode: letters, digits and "-_." as they are, a space as "+", the rest %XX.
void URLEncode(std::string& out, std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

// A key PHP stores as an integer: "0" or a decimal without leading zeros.
std::optional<std::int64_t> IntegerKey(std::string_view k) {
  const bool negative = !k.empty() && k[0] == '-';
  const std::string_view digits = negative ? k.substr(1) : k;
  if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || negative))) return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(k.data(), k.data() + k.size(), v);
  if (r.ec != std::errc() || r.ptr != k.data() + k.size()) return std::nullopt;
  return v;
}

using Value = PhpQuery::Value;

Value* Item(Value& array, std::string_view key) {
  for (auto& [k, v] : array.items) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The next index "[]" appends at: one past the greatest integer key, 0 without any.
std::string NextIndex(const Value& array) {
  std::int64_t next = 0;
  for (const auto& [k, v] : array.items) {
    if (const auto i = IntegerKey(k); i && *i >= next) next = *i + 1;
  }
  return std::to_string(next);
}

// Sets array[key] (a key "" appends), replacing what was there in its place.
Value& Set(Value& array, std::string_view key, Value v) {
  const std::string k = key.empty() ? NextIndex(array) : std::string(key);
  if (Value* have = Item(array, k)) {
    *have = std::move(v);
    return *have;
  }
  array.items.push_back(PhpQuery::Item{k, std::move(v)});
  return array.items.back().second;
}

// The array at array[key], made (in place of a string) when there is none.
Value& SubArray(Value& array, std::string_view key) {
  if (!key.empty()) {
    if (Value* have = Item(array, key); have && have->isArray) return *have;
  }
  return Set(array, key, Value{true, {}, {}});
}

// PHP's limits on what it reads (max_input_nesting_level, max_input_vars): deeper
// names are dropped, pairs past the limit ignored.
constexpr size_t kMaxNesting = 64;
constexpr size_t kMaxPairs = 1000;

void Erase(Value& array, std::string_view key) {
  std::erase_if(array.items, [&](const auto& item) { return item.first == key; });
}

// php_register_variable_ex: one name=value pair into the array.
void Register(Value& root, std::string_view name, std::string value) {
  const size_t start = name.find_first_not_of(' ');
  if (start == std::string_view::npos) return;
  name.remove_prefix(start);
  const size_t open = name.find('[');
  std::string base(name.substr(0, open));
  for (char& c : base) {
    if (c == ' ' || c == '.') c = '_';
  }
  if (base.empty()) return;
  std::vector<std::string_view> indices;
  if (open != std::string_view::npos) {
    size_t at = open;
    while (true) {
      const size_t close = name.find(']', at + 1);
      if (close == std::string_view::npos) {
        if (indices.empty()) {
          // Not an index: the "[" and what follows are part of a plain name.
          base.push_back('_');
          for (char c : name.substr(at + 1))
            base.push_back(c == ' ' || c == '.' || c == '[' ? '_' : c);
        }
        break;
      }
      if (indices.size() == kMaxNesting) {
        Erase(root, base);  // as PHP does with a name nested too deep
        return;
      }
      indices.push_back(name.substr(at + 1, close - at - 1));
      at = close + 1;
      if (at >= name.size() || name[at] != '[') break;
    }
  }
  Value leaf{false, std::move(value), {}};
  if (indices.empty()) {
    Set(root, base, std::move(leaf));
    return;
  }
  Value* cur = &SubArray(root, base);
  for (size_t i = 0; i + 1 < indices.size(); ++i) cur = &SubArray(*cur, indices[i]);
  Set(*cur, indices.back(), std::move(leaf));
}

void BuildInto(std::string& out, const std::string& prefix, const Value& array) {
  for (const auto& [k, v] : array.items) {
    std::string key = prefix;
    if (prefix.empty()) {
      URLEncode(key, k);
    } else {
      key.append("%5B");
      URLEncode(key, k);
      key.append("%5D");
    }
    if (v.isArray) {
      BuildInto(out, key, v);
      continue;
    }
    if (!out.empty()) out.push_back('&');
    out.append(key).push_back('=');
    URLEncode(out, v.text);
  }
}

}  // namespace

PhpQuery PhpQuery::Parse(std::string_view q) {
  PhpQuery out;
  size_t pairs = 0;
  while (!q.empty() && pairs < kMaxPairs) {
    const size_t amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    ++pairs;
    const size_t eq = part.find('=');
    const std::string name = URLDecode(part.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : URLDecode(part.substr(eq + 1));
    Register(out.root_, name, std::move(value));
  }
  return out;
}

const PhpQuery::Value* PhpQuery::Find(std::string_view name) const {
  for (const auto& [k, v] : root_.items) {
    if (k == name) return &v;
  }
  return nullptr;
}

const std::string* PhpQuery::Scalar(std::string_view name) const {
  const Value* v = Find(name);
  return v && !v->isArray ? &v->text : nullptr;
}

bool PhpQuery::Truthy(std::string_view name) const {
  const Value* v = Find(name);
  if (!v) return false;
  if (v->isArray) return !v->items.empty();
  return !v->text.empty() && v->text != "0";
}

std::string PhpQuery::Build(std::string_view without) const {
  Value kept{true, {}, {}};
  for (const auto& item : root_.items) {
    if (item.first != without) kept.items.push_back(item);
  }
  std::string out;
  BuildInto(out, "", kept);
  return out;
}

}  // namespace storefront::prestashop::session
