// Values produced and checked by the encryption library the shop itself uses, read from
// the shared test data when it is present.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <sstream>

#include "prestashop/cookie/codec_internal.hpp"
#include "prestashop/cookie/test_util.hpp"

namespace storefront::prestashop::cookie {
namespace {

using namespace testutil;
namespace json = boost::json;

// Relative to the working directory of the test process, so a run started elsewhere skips these
// tests instead of failing them.
constexpr const char* kVectorsPath = "../shared/testdata/defuse-v2-vectors.json";

// Each test loads the document afresh into doc_ and reads it through Group, for a list of vectors,
// or Text, for a single string.
class LibraryVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(kVectorsPath, std::ios::binary);
    // A skip inside SetUp keeps the test body from running, so no test reads doc_ while it is
    // still null.
    if (!in) GTEST_SKIP() << kVectorsPath << " not present";
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    // The error_code overload reports malformed JSON through ec, and the fatal assertion after it
    // also stops the test body from running.
    doc_ = json::parse(text.str(), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // The reference points into doc_ and is valid only while the fixture lives. A missing name makes
  // at() throw, which fails the test.
  const json::array& Group(std::string_view name) const { return doc_.at(name).as_array(); }
  std::string Text(std::string_view name) const { return Str(doc_.at(name)); }
  static std::string Str(const json::value& v) { return std::string(v.as_string()); }

  json::value doc_;
};

// Where the library and we agree, its outcome name maps to our error text.
std::string OurDecryptError(const std::string& why) {
  static const std::map<std::string, std::string> errors = {
      {"integrity", "cookie integrity check failed"},
      {"bad_version", "bad cookie version"},
      {"too_short", "ciphertext too short"},
      {"invalid_hex", "invalid cookie hex"},
  };
  // An outcome name outside the table throws std::out_of_range, so a new kind of outcome in the
  // data fails the test until it is mapped here.
  return errors.at(why);
}

std::string OurKeyError(const std::string& why) {
  // "ok" maps to the empty string, the same value the key test uses for a loaded key, so success
  // and failure share one comparison.
  static const std::map<std::string, std::string> errors = {
      {"ok", ""},
      {"checksum_mismatch", "cookie key checksum mismatch"},
      {"bad_header", "invalid cookie key header"},
      {"bad_key_length", "bad cookie key length"},
      {"too_short", "cookie key is too short"},
      {"invalid_hex", "invalid hex character"},
  };
  return errors.at(why);
}

TEST_F(LibraryVectors, KeysLoadOrFailAsRecorded) {
  for (const auto& v : Group("keys")) {
    const std::string key = Str(v.at("key"));
    const std::string description = Str(v.at("description"));
    // The recorded outcome holds unless the trimmed key has an odd length. The trim set is built
    // with an explicit length of 5 because it starts with a NUL byte, which would otherwise end
    // the literal. For a key of nothing but such characters, npos + 1 wraps to 0 and the trimmed
    // text is empty, hence even.
    std::string want = OurKeyError(Str(v.at("why")));
    // Like the library we ignore trailing white space; unlike it we refuse odd-length
    // hex, which it reads by dropping the dangling digit.
    if (key.substr(0, key.find_last_not_of(std::string("\0\t\n\r ", 5)) + 1).size() % 2 != 0) {
      want = "odd length hex";
    }

    const nativeCodec codec(ConfigWithKey(key));
    auto raw = codec.loadKeyFromASCII();
    EXPECT_EQ(raw ? "" : raw.error().Message(), want) << description;
    // Not every entry has to carry raw bytes, and a key that failed to load has none to compare.
    if (raw && v.as_object().contains("raw_key_hex")) {
      EXPECT_EQ(Hex({reinterpret_cast<const char*>(raw->data()), raw->size()}),
                Str(v.at("raw_key_hex")))
          << description;
    }
  }
}

TEST_F(LibraryVectors, LibraryCiphertextsDecrypt) {
  const nativeCodec codec(ConfigWithKey(Text("key")));
  for (const auto& v : Group("encrypt")) {
    auto plain = codec.decryptInternal(Str(v.at("ciphertext")));
    // Fatal, because the next line dereferences the result; the vectors after a failing one are
    // then not tried.
    ASSERT_TRUE(plain) << Str(v.at("label")) << ": " << plain.error().Message();
    EXPECT_EQ(Hex(*plain), Str(v.at("plaintext_hex"))) << Str(v.at("label"));
  }
}

// With salt and IV given, every stage is repeatable: derived keys, cipher output, envelope, tag.
// They are compared in the order they are computed, so the first mismatch points at the stage that
// went wrong.
TEST_F(LibraryVectors, FixedSaltAndIVReproduceEveryStep) {
  const nativeCodec codec(ConfigWithKey(Text("key")));
  for (const auto& v : Group("encrypt_fixed_salt_iv")) {
    const std::string label = Str(v.at("label"));
    const std::string salt = Bytes(Str(v.at("salt_hex")));
    const std::string iv = Bytes(Str(v.at("iv_hex")));
    const std::string plain = Bytes(Str(v.at("plaintext_hex")));

    auto keys = codec.deriveKeys(salt);
    ASSERT_TRUE(keys) << label;
    const std::string ekey(reinterpret_cast<const char*>(keys->ekey.data()), 32);
    EXPECT_EQ(Hex(ekey), Str(v.at("hkdf_encryption_key_hex"))) << label;
    EXPECT_EQ(Hex({reinterpret_cast<const char*>(keys->akey.data()), 32}),
              Str(v.at("hkdf_authentication_key_hex")))
        << label;
    EXPECT_EQ(Hex(aesCTR(plain, ekey, iv).value()), Str(v.at("aes_ctr_output_hex"))) << label;

    auto env = codec.sealEnvelope(plain, salt, iv);
    ASSERT_TRUE(env) << label;
    EXPECT_EQ(*env, Str(v.at("ciphertext"))) << label;
    // The tag is the last 32 bytes of the envelope, which is 64 hex digits.
    EXPECT_EQ(env->substr(env->size() - 64), Str(v.at("hmac_tag_hex"))) << label;
    EXPECT_EQ(codec.decryptInternal(*env).value(), plain) << label;
  }
}

TEST_F(LibraryVectors, RejectedCiphertextsFailWithOurMatchingError) {
  const nativeCodec codec(ConfigWithKey(Text("key")));
  const nativeCodec other(ConfigWithKey(Text("other_key_for_wrong_key_tests")));
  for (const auto& v : Group("decrypt_must_fail")) {
    const std::string value = Str(v.at("ciphertext"));
    const std::string description = Str(v.at("description"));
    // Odd lengths are refused as bad hex before the length is looked at.
    const std::string want =
        value.size() % 2 != 0 ? "invalid cookie hex" : OurDecryptError(Str(v.at("why")));
    auto r = codec.decryptInternal(value);
    ASSERT_FALSE(r) << description;
    EXPECT_EQ(r.error().Message(), want) << description;
    // The same text must open under the second key, which shows that it is well formed and was
    // refused because of the key alone.
    if (description.starts_with("wrong key")) {
      EXPECT_TRUE(other.decryptInternal(value)) << description;
    }
  }
}

TEST_F(LibraryVectors, NonCanonicalVariants) {
  const nativeCodec codec(ConfigWithKey(Text("key")));
  for (const auto& v : Group("decrypt_accepted_variants")) {
    const std::string value = Str(v.at("ciphertext"));
    const std::string description = Str(v.at("description"));
    ASSERT_TRUE(v.at("accepted").as_bool()) << description;
    auto r = codec.decryptInternal(value);
    if (value.size() % 2 != 0) {
      // Stricter than the library, which drops a dangling final digit.
      ASSERT_FALSE(r) << description;
      EXPECT_EQ(r.error().Message(), "invalid cookie hex") << description;
      // An odd-length value was refused, so there is no plaintext to compare.
      continue;
    }
    ASSERT_TRUE(r) << description << ": " << r.error().Message();
    EXPECT_EQ(Hex(*r), Str(v.at("plaintext_hex"))) << description;
  }
}

TEST_F(LibraryVectors, OurEnvelopesHaveTheLibraryShape) {
  const nativeCodec codec(ConfigWithKey(Text("key")));
  ASSERT_TRUE(doc_.at("library_emits_lowercase_hex").as_bool());
  for (const auto& v : Group("encrypt")) {
    const std::string plain = Bytes(Str(v.at("plaintext_hex")));
    auto env = codec.encryptInternal(plain);
    ASSERT_TRUE(env);
    // No salt or IV is passed in, so the text itself is not compared, only its length, its prefix
    // and the round trip. The cipher keeps the length, so the size depends on the plaintext alone:
    // 4 header, 32 salt, 16 IV and 32 tag bytes make 84, and 30 bytes of plaintext give 114 bytes
    // or 228 hex digits.
    EXPECT_EQ(env->size(), Str(v.at("ciphertext")).size()) << Str(v.at("label"));
    EXPECT_EQ(env->substr(0, 8), "def50200");
    EXPECT_EQ(codec.decryptInternal(*env).value(), plain);
  }
}

}  // namespace
}  // namespace storefront::prestashop::cookie
