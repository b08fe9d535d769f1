/*
 * Exercises the text layer of the cookie codec in both directions and the strict digit parser
 * beside it. Parsing gives a value map and a separate key list, and the serializer takes both,
 * because the unordered map alone has no order to restore. Most tests are tables whose rows run
 * through one function, with the row's name or input in the failure message. The write-back test
 * feeds the parser's result straight to the serializer, so the two must agree on repeated keys and
 * empty values.
 */
#include <gtest/gtest.h>

#include "prestashop/cookie/codec_internal.hpp"

namespace storefront::prestashop::cookie {
namespace {

using Map = std::unordered_map<std::string, std::string>;
using Keys = std::vector<std::string>;

// "¤" as it stands between pairs.
const std::string S = "\xC2\xA4";

TEST(ParsePlaintext, PairsAndKeyOrder) {
  struct Case {
    std::string name;
    std::string in;
    Map values;
    Keys keys;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"value keeps later bars", "a|b|c", {{"a", "b|c"}}, {"a"}},
      {"empty key", "|x", {{"", "x"}}, {""}},
      {"empty value", "id_cart|", {{"id_cart", ""}}, {"id_cart"}},
      {"empty pieces skipped", S + "a|1" + S + S + "b|2" + S, {{"a", "1"}, {"b", "2"}}, {"a", "b"}},
      {"piece without bar skipped", "junk" + S + "k|v", {{"k", "v"}}, {"k"}},
      {"later value wins, key listed twice", "a|1" + S + "a|2", {{"a", "2"}}, {"a", "a"}},
      {"lone C2 or A4 is not a separator",
       "a|x\xC2y" + S + "b|\xA4",
       {{"a", "x\xC2y"}, {"b", "\xA4"}},
       {"a", "b"}},
      {"checksum is an ordinary pair",
       "id_lang|1" + S + "checksum|abc",
       {{"id_lang", "1"}, {"checksum", "abc"}},
       {"id_lang", "checksum"}},
  };
  for (const auto& c : cases) {
    const parsedPayload p = parsePlaintext(c.in);
    EXPECT_EQ(p.Values, c.values) << c.name;
    EXPECT_EQ(p.OrderedKeys, c.keys) << c.name;
  }
}

// Keys in the list come first, in list order; a listed key without a value, like "gone", writes
// nothing. Leftover keys follow sorted by bytes, so b precedes id_cart.
TEST(SerializeValues, ListedKeysFirstThenByteOrder) {
  const Map values = {{"id_lang", "1"}, {"checksum", "7"}, {"id_cart", ""}, {"b", "x"}};
  EXPECT_EQ(serializeValues(values, {"id_lang", "checksum", "gone"}),
            "id_lang|1" + S + "checksum|7" + S + "b|x" + S + "id_cart|");

  EXPECT_EQ(serializeValues({}, {"a", "b"}), "");
  EXPECT_EQ(serializeValues({{"Z", "1"}, {"a", "2"}, {"\xC3\xA9", "3"}}, {}),
            "Z|1" + S + "a|2" + S + "\xC3\xA9|3")
      << "byte order: upper case before lower case before non-ASCII";
  EXPECT_EQ(serializeValues({{"", ""}}, {}), "|");
}

// A repeated key is written once per listing, but the map holds one value for it. So a|1 and a|2
// come back as a|2 twice, and the first value is lost.
TEST(SerializeValues, ParsedPayloadIsWrittenBack) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a|b|c", "a|b|c"},
      {"|x", "|x"},
      {"a|1" + S + "a|2", "a|2" + S + "a|2"},
      {"date_add|2024-05-01 13:45:09" + S + "id_lang|1" + S + "id_cart|" + S + "checksum|9",
       "date_add|2024-05-01 13:45:09" + S + "id_lang|1" + S + "id_cart|" + S + "checksum|9"},
      {S + "a|1" + S + S, "a|1"},
  };
  for (const auto& c : cases) {
    const parsedPayload p = parsePlaintext(c.in);
    EXPECT_EQ(serializeValues(p.Values, p.OrderedKeys), c.out) << c.in;
  }
}

// Overflow gives nullopt instead of wrapping: INT64_MAX parses, and the number one above it does
// not.
TEST(Int64Ptr, DigitsOnly) {
  struct Case {
    std::string in;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"0", 0},
      {"007", 7},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"\xD9\xA5", std::nullopt},  // Arabic-Indic digit five
  };
  for (const auto& c : cases) EXPECT_EQ(int64Ptr(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace storefront::prestashop::cookie
