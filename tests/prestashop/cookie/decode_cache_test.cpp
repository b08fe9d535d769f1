// The per-thread memory of decoded cookie values: each value is decoded once per thread
// while it stays among the recent ones; failures are decoded again every time.
#include <thread>

#include <gtest/gtest.h>

#include "prestashop/cookie/decode_cache.hpp"

namespace storefront::prestashop::cookie {
namespace {

// Decodes "bad" as an error and anything else as a session naming the value; counts calls.
struct CountingCodec final : Codec {
  mutable std::atomic<int> decodes{0};
  Result<SessionContext> Decode(std::string_view raw) const override {
    ++decodes;
    if (raw == "bad") return Fail("cookie undecodable");
    SessionContext s;
    s.RawCookie = std::string(raw);
    s.Values["v"] = std::string(raw);
    s.Status = raw.empty() ? ParseStatus::Anonymous : ParseStatus::Decoded;
    return s;
  }
  Result<std::string> Encode(const SessionContext& s) const override {
    return "enc:" + s.RawCookie;
  }
};

TEST(DecodeCache, EachValueOncePerThreadWhileRecent) {
  auto inner = std::make_shared<CountingCodec>();
  auto codec = NewCachingCodec(inner, 2);
  const auto decode = [&](std::string_view raw) {
    auto s = codec->Decode(raw);
    return s ? s->Values["v"] : "error";
  };
  // Steps: the value decoded, and the inner decodes counted after it.
  const struct {
    std::string_view raw;
    std::string want;
    int decodes;
  } steps[] = {
      {"a", "a", 1},       {"a", "a", 1},        // remembered
      {"b", "b", 2},       {"a", "a", 2},        // a is now the most recent
      {"c", "c", 3},       {"a", "a", 3},        // b went, a stayed
      {"b", "b", 4},                             // b decoded again
      {"bad", "error", 5}, {"bad", "error", 6},  // failures are never kept
      {"", "", 7},         {"", "", 8},          // nor the empty value
  };
  for (const auto& s : steps) {
    EXPECT_EQ(decode(s.raw), s.want) << s.raw;
    EXPECT_EQ(inner->decodes.load(), s.decodes) << s.raw;
  }
  // Another thread decodes for itself; encoding is the inner codec's.
  std::thread([&] { EXPECT_EQ(decode("a"), "a"); }).join();
  EXPECT_EQ(inner->decodes.load(), 9);
  SessionContext x;
  x.RawCookie = "x";
  EXPECT_EQ(*codec->Encode(x), "enc:x");

  // A second codec on the same thread never sees the first one's values.
  auto other = std::make_shared<CountingCodec>();
  auto second = NewCachingCodec(other, 2);
  ASSERT_TRUE(second->Decode("a"));
  EXPECT_EQ(other->decodes.load(), 1);
}

}  // namespace
}  // namespace storefront::prestashop::cookie
