/*
 * Exercises the public cookie codec end to end: NewCodec builds it from a configuration, Encode
 * turns a SessionContext into an encrypted hex value, and Decode turns that value back into a
 * session with typed fields. Fixed inputs come from the test utilities, above all a known envelope
 * and its plaintext. Payloads of other shapes are made by encoding a session that carries just a
 * Plaintext and decoding the result. Since encoding draws a new salt and IV, those tests compare
 * the decoded content and not the encrypted text.
 */
#include "prestashop/cookie/codec.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "prestashop/cookie/codec_internal.hpp"
#include "prestashop/cookie/test_util.hpp"

namespace storefront::prestashop::cookie {
namespace {

using namespace testutil;

// The two UTF-8 bytes of U+00A4, which separate one key|value pair from the next in a payload.
const std::string S = "\xC2\xA4";

// Encode takes a non-empty Plaintext as it stands, so this lets a test feed Decode malformed or
// repeated pairs that building from Values could not give.
SessionContext WithPlaintext(std::string plaintext) {
  SessionContext s;
  s.Plaintext = std::move(plaintext);
  return s;
}

// EXPECT is used because ASSERT_ macros cannot return from a function with a result. A failed
// build is reported here and gives a null pointer.
std::shared_ptr<const Codec> MustCodec(std::string key = kKeyText) {
  auto codec = NewCodec(ConfigWithKey(std::move(key)));
  EXPECT_TRUE(codec) << codec.error().Message();
  return codec ? *codec : nullptr;
}

// Construction looks at whether the key is empty, while its format is examined when a cookie is
// handled. A caller therefore cannot take a successful NewCodec as proof of a usable key.
TEST(NewCodec, RefusesOnlyAnEmptyKey) {
  auto none = NewCodec(ConfigWithKey(""));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "cookie key is required for native cookie encoding and decoding");

  // A malformed key builds; every cookie operation then reports the key's error.
  std::string bad = kKeyText;
  // Swapping the last digit for another valid one keeps the hex and the length correct, so the
  // checksum is what fails.
  bad.back() = bad.back() == '0' ? '1' : '0';
  auto codec = NewCodec(ConfigWithKey(bad));
  ASSERT_TRUE(codec);
  auto decoded = (*codec)->Decode(kEnvelope);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().Message(), "cookie key checksum mismatch");
  auto encoded = (*codec)->Encode(SessionContext{});
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().Message(), "cookie key checksum mismatch");
  // The error text may end up in logs, so it must not contain the key.
  EXPECT_EQ(encoded.error().Message().find(bad), std::string::npos);

  // A single blank is not empty, so the codec builds, and the key is then refused for its length.
  auto blank = NewCodec(ConfigWithKey(" "));
  ASSERT_TRUE(blank);
  EXPECT_EQ((*blank)->Decode(kEnvelope).error().Message(), "cookie key is too short");
}

TEST(Decode, EmptyValueIsANewAnonymousSession) {
  auto codec = MustCodec();
  auto s = codec->Decode("");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Status, ParseStatus::Anonymous);
  EXPECT_EQ(s->CookieName, "PrestaShop-test");
  EXPECT_EQ(s->RawCookie, "");
  EXPECT_EQ(s->Plaintext, "");
  EXPECT_TRUE(s->Values.empty());
  EXPECT_TRUE(s->OrderedKeys.empty());
  // The operands are optionals, so this tests presence: an id that was set to 0 would fail here
  // too.
  EXPECT_FALSE(s->CustomerID || s->CartID || s->LanguageID || s->CurrencyID || s->ShopID ||
               s->GuestID || s->ExpiresAt);
  EXPECT_FALSE(s->IsLoggedIn);
}

TEST(Decode, FillsTheRecordFromThePayload) {
  auto codec = MustCodec();
  auto s = codec->Decode(kEnvelope);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->Status, ParseStatus::Decoded);
  EXPECT_EQ(s->RawCookie, kEnvelope);
  EXPECT_EQ(s->Plaintext, kPlaintext);
  EXPECT_EQ(s->CookieName, "PrestaShop-test");
  EXPECT_EQ(s->LanguageID, 1);
  EXPECT_EQ(s->CartID, 7);
  EXPECT_TRUE(s->IsLoggedIn);
  // The payload has logged but no id_customer, which shows that the login flag does not depend on
  // a customer id.
  EXPECT_FALSE(s->CustomerID);
  EXPECT_EQ(s->OrderedKeys, (std::vector<std::string>{"id_lang", "id_cart", "logged"}));

  // A full guest payload, as the shop writes it.
  const std::string guest = "date_add|2024-05-01 13:45:09" + S + "id_lang|2" + S + "id_currency|3" +
                            S + "iso_code_country|US" + S + "id_guest|42" + S +
                            "id_connections|17" + S + "id_shop|1" + S + "id_customer|5" + S +
                            "checksum|345343462";
  auto g = codec->Decode(codec->Encode(WithPlaintext(guest)).value());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->LanguageID, 2);
  EXPECT_EQ(g->CurrencyID, 3);
  EXPECT_EQ(g->GuestID, 42);
  EXPECT_EQ(g->ShopID, 1);
  EXPECT_EQ(g->CustomerID, 5);
  // An id missing from the payload stays nullopt and does not become 0.
  EXPECT_EQ(g->CartID, std::nullopt);
  EXPECT_FALSE(g->IsLoggedIn);
  EXPECT_EQ(g->Values.at("iso_code_country"), "US");
  EXPECT_EQ(g->Values.at("checksum"), "345343462") << "not verified, kept as a pair";
  EXPECT_EQ(g->OrderedKeys.size(), 9u);
}

// An id is accepted when it consists of digits alone, so "0" gives a present 0, while an empty
// text, a sign or a blank gives nullopt and no error. The login flag needs exactly "1" or "true".
// For a repeated key the last pair wins: logged|1 followed by logged|0 ends as false. Text without
// pairs still counts as Decoded.
TEST(Decode, TypedFieldsTable) {
  auto codec = MustCodec();
  struct Case {
    std::string payload;
    std::optional<std::int64_t> customer;
    bool logged;
  };
  const Case cases[] = {
      {"id_customer|", std::nullopt, false},
      {"id_customer|0", 0, false},
      {"id_customer|-5", std::nullopt, false},
      {"id_customer| 5", std::nullopt, false},
      {"id_customer|5 ", std::nullopt, false},
      {"logged|1", std::nullopt, true},
      {"logged|true", std::nullopt, true},
      {"logged|TRUE", std::nullopt, false},
      {"logged|yes", std::nullopt, false},
      {"logged|01", std::nullopt, false},
      {"logged|0", std::nullopt, false},
      {"id_customer|9" + S + "logged|1" + S + "logged|0", 9, false},
      {"no pairs at all", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto s = codec->Decode(codec->Encode(WithPlaintext(c.payload)).value());
    ASSERT_TRUE(s) << c.payload;
    EXPECT_EQ(s->Status, ParseStatus::Decoded);
    EXPECT_EQ(s->CustomerID, c.customer) << c.payload;
    EXPECT_EQ(s->IsLoggedIn, c.logged) << c.payload;
  }
}

TEST(Decode, ErrorsComeBackUnchanged) {
  auto codec = MustCodec();
  EXPECT_EQ(codec->Decode("zz").error().Message(), "invalid cookie hex");
  EXPECT_EQ(codec->Decode(kEnvelope.substr(1)).error().Message(), "invalid cookie hex");
  // 166 digits are 83 bytes, one less than the smallest envelope.
  EXPECT_EQ(codec->Decode(kEnvelope.substr(0, 166)).error().Message(), "ciphertext too short");
  std::string tampered = kEnvelope;
  // Digit 120 belongs to byte 60, past the header, salt and IV, which end at byte 52. It stays
  // valid hex, so the integrity check is the one to notice it.
  tampered[120] = tampered[120] == 'a' ? 'b' : 'a';
  auto err = codec->Decode(tampered);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "cookie integrity check failed");
}

// A decoded session keeps its Plaintext, so editing Values alone has no effect on what Encode
// writes. A caller who wants the edits to count must clear Plaintext first.
TEST(Encode, PlaintextWinsOverValues) {
  auto codec = MustCodec();
  SessionContext s = codec->Decode(kEnvelope).value();
  s.Values["id_lang"] = "9";  // ignored while Plaintext is set
  auto again = codec->Encode(s);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, kEnvelope) << "new salt and IV";
  EXPECT_EQ(codec->Decode(*again)->Plaintext, kPlaintext);

  s.Plaintext.clear();
  s.OrderedKeys = {"logged", "id_lang"};
  auto fresh = codec->Decode(codec->Encode(s).value());
  ASSERT_TRUE(fresh);
  // With Plaintext empty the payload is built from Values: the keys in OrderedKeys come first in
  // that order, then id_cart, which is in Values but was left out of the list.
  EXPECT_EQ(fresh->Plaintext, "logged|1" + S + "id_lang|9" + S + "id_cart|7");
  EXPECT_EQ(fresh->LanguageID, 9);
}

// An anonymous session encodes to a real envelope around an empty payload, 84 bytes or 168 digits.
// Decoding that gives Decoded and not Anonymous, because the cookie value itself is no longer
// empty.
TEST(Encode, AnonymousSessionAndAbsentSession) {
  auto codec = MustCodec();
  auto anon = codec->Encode(codec->Decode("").value());
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->size(), 168u);
  EXPECT_EQ(codec->Decode(*anon)->Plaintext, "");
  EXPECT_EQ(codec->Decode(*anon)->Status, ParseStatus::Decoded);

  // The cast selects the pointer overload, where null means there is no session and is answered
  // with an error.
  auto none = codec->Encode(static_cast<const SessionContext*>(nullptr));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "session is required");
}

// One codec serves four threads at once, so any state shared between calls would show up as a
// wrong result.
TEST(Codec, SharedAcrossThreads) {
  auto codec = MustCodec();
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The numbers do not overlap between threads, for example 3099 comes from thread 3 at step
        // 99, so a result mixed up with another thread's is detected.
        const std::string plain = "id_cart|" + std::to_string(t * 1000 + i);
        auto decoded = codec->Decode(codec->Encode(WithPlaintext(plain)).value());
        if (!decoded || decoded->CartID != t * 1000 + i) ++failures;
        if (codec->Decode(kEnvelope)->Plaintext != kPlaintext) ++failures;
      }
    });
  }
  // Joining comes before the count is read and before the captured locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace storefront::prestashop::cookie
