/*
 * Tests the building blocks beneath the cookie codec, then the envelope they form together. Hex
 * text is decoded to bytes, the key text yields a raw key, and HKDF turns that key and the message
 * salt into one key for encryption and one for authentication. AES in counter mode and an HMAC tag
 * then make up the envelope: a 4-byte header, a 32-byte salt, a 16-byte IV, the ciphertext and a
 * 32-byte tag. Published vectors and fixed inputs pin the results, and the error tables pin the
 * order of the checks, since an input with several faults must report the first one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "prestashop/cookie/codec_internal.hpp"
#include "prestashop/cookie/test_util.hpp"

namespace storefront::prestashop::cookie {
namespace {

using namespace testutil;

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char can hold.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// The error text of a failed result, or "" when it succeeded.
template <class T>
std::string ErrorText(const Result<T>& r) {
  // Tables can thus use "" for success and compare a single string per case.
  return r ? "" : r.error().Message();
}

// An odd length is an error of its own, and blanks or non-ASCII bytes are refused rather than
// skipped. The "00ff7f" case gives its length explicitly, because a plain literal would end at the
// zero byte.
TEST(DecodeHex, DigitsCaseAndErrors) {
  struct Case {
    std::string in;
    std::string bytes;
    std::string err;
  };
  const Case cases[] = {
      {"", "", ""},
      {"00ff7f", std::string("\x00\xff\x7f", 3), ""},
      {"ABcdEf", "\xab\xcd\xef", ""},
      {"abc", "", "odd length hex"},
      {"0g", "", "invalid hex character"},
      {"zz00", "", "invalid hex character"},
      {"0 ", "", "invalid hex character"},
      {"\xc3\xa9", "", "invalid hex character"},
  };
  for (const auto& c : cases) {
    auto r = decodeHex(c.in);
    EXPECT_EQ(ErrorText(r), c.err) << c.in;
    // A failed result has no bytes to compare, so this applies to the successful cases.
    if (r) {
      EXPECT_EQ(*r, c.bytes) << c.in;
    }
  }
  EXPECT_EQ(EncodeHex("\xab\x01\xff"), "ab01ff");
}

// Puts each of the 256 byte values at each of the 40 positions, with '0' elsewhere, so both loops
// are tested for which characters they accept and for the value they give.
TEST(DecodeHex, EveryCharacterAtEveryPosition) {
  // 40 digits: the wide loop takes the first 32, the byte loop the rest.
  for (int c = 0; c < 256; ++c) {
    const bool digit = std::isxdigit(c) != 0;
    // Setting bit 0x20 turns an upper-case letter into lower case, so 'F' and 'f' both give 15.
    const int value = !digit ? 0 : c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    for (std::size_t pos = 0; pos < 40; ++pos) {
      std::string text(40, '0');
      text[pos] = static_cast<char>(c);
      auto r = decodeHex(text);
      ASSERT_EQ(r.has_value(), digit) << "char " << c << " at " << pos;
      if (!digit) continue;
      // The digit at an even position is the high half of its byte: 'a' at position 2 makes byte 1
      // equal to 0xa0, and at position 3 it makes it 0x0a.
      const int want = pos % 2 == 0 ? value << 4 : value;
      ASSERT_EQ(static_cast<unsigned char>((*r)[pos / 2]), want) << "char " << c << " at " << pos;
    }
  }
}

// A key text is the hex of a 4-byte header, a 32-byte raw key and a 32-byte checksum, 68 bytes in
// all. Trailing blanks are dropped, then come the hex check, the minimum of 36 bytes, the header,
// the checksum and finally the exact length. The last case shows that the header precedes the
// checksum: its 36 bytes of 'x' have neither right, and the header is reported.
TEST(LoadKeyFromASCII, KeyTextChecksInOrder) {
  const std::string raw = Bytes(kRawKeyHex);
  const std::string header = Bytes("def00000");
  std::string lastDigit = kKeyText;
  lastDigit.back() = lastDigit.back() == '0' ? '1' : '0';
  std::string flippedRaw = kKeyText;
  // Digit 8 is the first one after the eight header digits, so the header stays valid and the raw
  // key no longer matches the checksum.
  flippedRaw[8] = flippedRaw[8] == '0' ? '1' : '0';

  struct Case {
    std::string name;
    std::string key;
    std::string err;  // "" means it loads our raw key
  };
  const Case cases[] = {
      {"valid", kKeyText, ""},
      {"upper case", Upper(kKeyText), ""},
      {"trailing line feed", kKeyText + "\n", ""},
      {"trailing blanks", kKeyText + " \r\n\t", ""},
      {"leading blank", "  " + kKeyText, "invalid hex character"},
      {"odd length", kKeyText.substr(1), "odd length hex"},
      {"extra digit", kKeyText + "0", "odd length hex"},
      {"not hex", "g" + kKeyText.substr(1), "invalid hex character"},
      {"empty", "", "cookie key is too short"},
      {"35 bytes", kKeyText.substr(0, 70), "cookie key is too short"},
      {"last digit changed", lastDigit, "cookie key checksum mismatch"},
      {"raw byte changed", flippedRaw, "cookie key checksum mismatch"},
      {"bad header, good checksum", KeyText(Bytes("def00001"), raw), "invalid cookie key header"},
      {"envelope header", KeyText(Bytes("def50200"), raw), "invalid cookie key header"},
      // The checksum is checked before the length: a short or long key with a correct
      // checksum reaches the length check.
      {"36 bytes", KeyText(header, ""), "bad cookie key length"},
      {"40 bytes", KeyText(header, raw.substr(0, 4)), "bad cookie key length"},
      {"69 bytes", KeyText(header, raw + "x"), "bad cookie key length"},
      {"bad header, short", Hex(std::string(36, 'x')), "invalid cookie key header"},
  };
  for (const auto& c : cases) {
    // Built directly and not through NewCodec, which would refuse the empty key before
    // loadKeyFromASCII could report it.
    const nativeCodec codec(ConfigWithKey(c.key));
    auto key = codec.loadKeyFromASCII();
    EXPECT_EQ(ErrorText(key), c.err) << c.name;
    if (key) {
      EXPECT_EQ(Hex({reinterpret_cast<const char*>(key->data()), key->size()}), kRawKeyHex);
    }
  }
}

// A bad key does not stop the codec from being built, so every operation that needs it has to
// return the loading error itself. Faults in the operation's own input are still reported first.
TEST(LoadKeyFromASCII, MalformedKeyFailsEveryOperationWithItsError) {
  std::string key = kKeyText;
  key.back() = key.back() == '0' ? '1' : '0';
  const nativeCodec codec(ConfigWithKey(key));
  EXPECT_EQ(ErrorText(codec.decryptInternal(kEnvelope)), "cookie key checksum mismatch");
  EXPECT_EQ(ErrorText(codec.encryptInternal("x")), "cookie key checksum mismatch");
  EXPECT_EQ(ErrorText(codec.deriveKeys(Bytes(kSaltHex))), "cookie key checksum mismatch");
  // Checks before the key still come first.
  EXPECT_EQ(ErrorText(codec.decryptInternal("abc")), "invalid cookie hex");
  EXPECT_EQ(ErrorText(codec.decryptInternal(kEnvelope.substr(0, 166))), "ciphertext too short");
  // The salt size is examined before the key is loaded.
  EXPECT_EQ(ErrorText(codec.deriveKeys("short")), "bad salt size");
}

// The arguments after the length are info and then salt, the reverse of how the RFC lists them.
// Both are strings, so a swap would compile and merely give other bytes.
TEST(Hkdf, RFC5869Sha256) {
  const EVP_MD* sha256 = EVP_sha256();
  const std::string ikm(22, '\x0b');
  // Test case 1: two output blocks.
  auto okm =
      hkdf(sha256, ikm, 42, Bytes("f0f1f2f3f4f5f6f7f8f9"), Bytes("000102030405060708090a0b0c"));
  // 42 bytes need one full 32-byte block and 10 bytes of a second, which covers the chaining of
  // blocks and the cut at the end.
  ASSERT_TRUE(okm);
  EXPECT_EQ(Hex(*okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // Test case 3: no salt means hash-length zero bytes; no info.
  okm = hkdf(sha256, ikm, 42, "", "");
  ASSERT_TRUE(okm);
  EXPECT_EQ(Hex(*okm),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // Passing 32 zero bytes equals passing no salt, and a shorter output is the beginning of a
  // longer one.
  EXPECT_EQ(hkdf(sha256, ikm, 32, "", std::string(32, '\0')).value(), okm->substr(0, 32));
  // HKDF numbers its blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes; 8161
  // must be refused.
  EXPECT_EQ(ErrorText(hkdf(sha256, ikm, 255 * 32 + 1, "", "")), "hkdf output too long");

  // Another hash, and a partial last block (checked with the openssl tool).
  okm = hkdf(EVP_sha512(), ikm, 80, Bytes("f0f1f2f3f4f5f6f7f8f9"),
             Bytes("000102030405060708090a0b0c"));
  // SHA-512 blocks are 64 bytes, so 80 bytes are one block and 16 bytes of the next.
  ASSERT_TRUE(okm);
  EXPECT_EQ(Hex(*okm),
            "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7"
            "cbcce0dff7098769cf15959867d571c1715450cb530137be3fb62f3cf32b84feba8f1eb1b563e2");
}

// Both keys come from the same raw key and salt and differ through their info text. Cookies
// written earlier stay readable only while these derived values do not change.
TEST(DeriveKeys, PairForTheMessageSalt) {
  const nativeCodec codec(ConfigWithKey(kKeyText));
  auto keys = codec.deriveKeys(Bytes(kSaltHex));
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_EQ(Hex({reinterpret_cast<const char*>(keys->akey.data()), 32}), kAKeyHex);
  EXPECT_EQ(Hex({reinterpret_cast<const char*>(keys->ekey.data()), 32}), kEKeyHex);

  // Each key is the HKDF of its own info text.
  const std::string raw = Bytes(kRawKeyHex);
  EXPECT_EQ(Hex(hkdf(EVP_sha256(), raw, 32, kEncryptionInfo, Bytes(kSaltHex)).value()), kEKeyHex);

  // Zero, and one byte either side of the required 32.
  for (std::size_t n : {0, 31, 33}) {
    EXPECT_EQ(ErrorText(codec.deriveKeys(std::string(n, 's'))), "bad salt size") << n;
  }
  // Type 2 is refused although its key is good, and type 1 with an empty secret gets the same
  // error.
  EXPECT_EQ(ErrorText(keyOrPassword{2, raw}.deriveKeys(Bytes(kSaltHex))),
            "unsupported cookie key type");
  EXPECT_EQ(ErrorText(keyOrPassword{1, ""}.deriveKeys(Bytes(kSaltHex))),
            "unsupported cookie key type");
}

TEST(AesCTR, CounterModeVectorsAndErrors) {
  // NIST SP 800-38A F.5.5, CTR-AES256: the counter block ends in ff and carries.
  const std::string key = Bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // For the second block the ending fe ff becomes ff 00, so the last 16 bytes of output are wrong
  // if the carry is lost.
  const std::string iv = Bytes("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string plain =
      Bytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  auto out = aesCTR(plain, key, iv);
  ASSERT_TRUE(out);
  EXPECT_EQ(Hex(*out), "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5");
  // Same operation both ways; partial last block keeps the input length.
  auto back = aesCTR(out->substr(0, 17), key, iv);
  // 17 bytes are one whole block and one byte more; no padding is added or expected.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plain.substr(0, 17));
  EXPECT_EQ(aesCTR("", key, iv).value(), "");

  // 16 bytes would be a valid AES-128 key, but aesCTR insists on 32 and must not quietly switch to
  // the smaller cipher.
  EXPECT_EQ(ErrorText(aesCTR(plain, key.substr(0, 16), iv)), "invalid aes key size");
  EXPECT_EQ(ErrorText(aesCTR(plain, key, iv.substr(0, 8))), "invalid aes iv size");
}

// Changing the first and the last byte in turn catches a comparison that skips either end. Tags of
// 31, 33 and 0 bytes must fail as well, so a matching prefix is not enough.
TEST(VerifyHMAC, ComparesWholeTag) {
  // RFC 4231 test case 2.
  const std::string tag = Bytes("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::string msg = "what do ya want for nothing?";
  std::string lastFlipped = tag;
  lastFlipped.back() ^= 0x01;
  std::string firstFlipped = tag;
  firstFlipped.front() ^= 0x80;
  EXPECT_TRUE(verifyHMAC(tag, msg, "Jefe"));
  EXPECT_FALSE(verifyHMAC(lastFlipped, msg, "Jefe"));
  EXPECT_FALSE(verifyHMAC(firstFlipped, msg, "Jefe"));
  EXPECT_FALSE(verifyHMAC(tag.substr(0, 31), msg, "Jefe"));
  EXPECT_FALSE(verifyHMAC(tag + "x", msg, "Jefe"));
  EXPECT_FALSE(verifyHMAC("", msg, "Jefe"));
  EXPECT_FALSE(verifyHMAC(tag, msg, "jefe"));
  EXPECT_FALSE(verifyHMAC(tag, msg + ".", "Jefe"));
}

// GoogleTest makes a new fixture for each test, so codec_ is not shared between them.
class Envelope : public ::testing::Test {
 protected:
  nativeCodec codec_{ConfigWithKey(kKeyText)};
};

// sealEnvelope receives the salt and IV from its caller, which makes the result repeatable,
// whereas encryptInternal draws them itself. This pins the exact format, so a change to layout or
// key derivation fails here even if encryption and decryption still agree with each other.
TEST_F(Envelope, FixedSaltAndIVGiveTheKnownEnvelope) {
  auto env = codec_.sealEnvelope(kPlaintext, Bytes(kSaltHex), Bytes(kIVHex));
  ASSERT_TRUE(env) << env.error().Message();
  EXPECT_EQ(*env, kEnvelope);
  EXPECT_EQ(codec_.decryptInternal(kEnvelope).value(), kPlaintext);
  EXPECT_EQ(codec_.decryptInternal(Upper(kEnvelope)).value(), kPlaintext);
  EXPECT_EQ(ErrorText(codec_.sealEnvelope("x", Bytes(kSaltHex), "short")), "invalid aes iv size");
}

TEST_F(Envelope, EmptyPlaintextIsTheSmallestEnvelope) {
  auto env = codec_.encryptInternal("");
  ASSERT_TRUE(env);
  // 4 + 32 + 16 + 0 + 32 = 84 bytes, written as 168 digits.
  EXPECT_EQ(env->size(), 168u);
  EXPECT_EQ(env->substr(0, 8), "def50200");
  EXPECT_EQ(codec_.decryptInternal(*env).value(), "");
}

TEST_F(Envelope, FreshSaltAndIVEveryTimeLowerCaseOutput) {
  const std::string plain = "date_add|2024-05-01 13:45:09\xC2\xA4id_lang|1";
  auto a = codec_.encryptInternal(plain);
  auto b = codec_.encryptInternal(plain);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Skips the 8 header digits and takes the 96 digits of the 48 bytes of salt and IV.
  EXPECT_NE(a->substr(8, 96), b->substr(8, 96)) << "salt and IV are drawn anew";
  // Counter mode keeps the length: these 39 bytes of text give 2 * (84 + 39) = 246 digits.
  EXPECT_EQ(a->size(), 2 * (84 + plain.size()));
  EXPECT_EQ(std::count_if(a->begin(), a->end(), [](char c) { return std::isupper(c); }), 0);
  EXPECT_EQ(codec_.decryptInternal(*a).value(), plain);
  EXPECT_EQ(codec_.decryptInternal(*b).value(), plain);
}

// The whole value must be hex before its length counts, so "def5020g" reports the hex error
// although it is also short. 83 zero bytes are too short, and one more gets as far as the version.
// An added or removed byte shifts which 32 bytes are read as the tag, so the integrity check
// fails. The empty value is an error at this level, whereas Decode makes an anonymous session of
// it.
TEST_F(Envelope, DecryptChecksHexLengthVersionThenTag) {
  const std::string zeros83 = Hex(std::string(83, '\0'));
  const std::string zeros84 = Hex(std::string(84, '\0'));
  std::string version = kEnvelope;
  version[5] = '3';  // def50300
  std::string badChar = kEnvelope;
  badChar[100] = 'g';
  struct Case {
    std::string name;
    std::string value;
    std::string err;
  };
  const Case cases[] = {
      {"empty", "", "ciphertext too short"},
      {"odd length", kEnvelope.substr(0, 167), "invalid cookie hex"},
      {"odd length, long", kEnvelope + "0", "invalid cookie hex"},
      {"not hex", badChar, "invalid cookie hex"},
      {"not hex and short", "def5020g", "invalid cookie hex"},
      {"trailing line feed", kEnvelope + "\n", "invalid cookie hex"},
      {"83 bytes", kEnvelope.substr(0, 166), "ciphertext too short"},
      {"83 zero bytes", zeros83, "ciphertext too short"},
      {"84 zero bytes", zeros84, "bad cookie version"},
      {"version header", version, "bad cookie version"},
      {"key header", "def00000" + kEnvelope.substr(8), "bad cookie version"},
      {"extra byte", kEnvelope + "00", "cookie integrity check failed"},
      {"last byte removed", kEnvelope.substr(0, kEnvelope.size() - 2),
       "cookie integrity check failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(codec_.decryptInternal(c.value)), c.err) << c.name;
  }
}

// Covers the header, salt, IV, ciphertext and the tag itself. The empty text gives an envelope
// without ciphertext, the other one with 11 bytes of it.
TEST_F(Envelope, AnyChangedByteFailsTheIntegrityCheck) {
  for (const std::string_view plain : {"", "hello world"}) {
    const std::string env = codec_.encryptInternal(plain).value();
    const std::string bin = Bytes(env);
    for (std::size_t i = 0; i < bin.size(); ++i) {
      std::string changed = bin;
      // Flips one bit, moving through the bit positions: byte 9 has bit 1 changed. An XOR with a
      // single bit cannot leave the byte as it was.
      changed[i] ^= static_cast<char>(1 << (i % 8));
      // Bytes 0 to 3 are the header, which is compared before the tag is computed.
      const std::string want = i < 4 ? "bad cookie version" : "cookie integrity check failed";
      EXPECT_EQ(ErrorText(codec_.decryptInternal(Hex(changed))), want) << "byte " << i;
    }
  }
}

TEST_F(Envelope, OtherKeyFailsTheIntegrityCheck) {
  // KeyText adds a correct checksum, so this key loads and the failure below comes from the tag
  // and not from the key.
  const nativeCodec other(ConfigWithKey(KeyText(Bytes("def00000"), std::string(32, 'k'))));
  const std::string env = other.encryptInternal(kPlaintext).value();
  // Shows first that the envelope is good under its own key.
  EXPECT_EQ(other.decryptInternal(env).value(), kPlaintext);
  EXPECT_EQ(ErrorText(codec_.decryptInternal(env)), "cookie integrity check failed");
}

}  // namespace
}  // namespace storefront::prestashop::cookie
