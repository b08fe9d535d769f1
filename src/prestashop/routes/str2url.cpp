// Tools::str2url step by step: PHP's trim, mb_strtolower, the ICU transliterator, then
// the two expressions of PrestaShop's StringModifier::str2url, written out by hand.
#include "prestashop/routes/str2url.hpp"

#include <memory>

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "prestashop/routes/internal.hpp"

namespace storefront::prestashop::routes {

namespace {

constexpr std::string_view kTransliteration = "Any-Latin; Latin-ASCII";

// The one transliterator, built on first use; null when ICU cannot build it.
const icu::Transliterator* prototype() {
  static const std::unique_ptr<icu::Transliterator> shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(kTransliteration.data(), int32_t(kTransliteration.size()))),
        UTRANS_FORWARD, status));
    if (U_FAILURE(status)) t.reset();
    return t;
  }();
  return shared.get();
}

// ICU transliterators are not safe to share between threads: each thread has a copy.
icu::Transliterator* threadTransliterator() {
  thread_local const std::unique_ptr<icu::Transliterator> local(
      prototype() != nullptr ? prototype()->clone() : nullptr);
  return local.get();
}

// PHP's trim(): " \t\n\r\0\x0B" off both ends.
std::string_view phpTrim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\x0B';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// One UTF-8 character at s[i]: its code point and length, or -1 with the length of the
// ill-formed part (the longest prefix of a well-formed sequence, at least one byte), which
// mbstring reads as one "?".
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {char32_t(-1), 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {char32_t(-1), k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : continuation(b);
    if (!ok) return {char32_t(-1), k};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// mb_strtolower(s, "UTF-8") of PHP 8.2: each character's lower case by itself (no
// final sigma), "İ" in full ("i" and a combining dot above).
std::string phpLower(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, len] = decodeAt(s, i);
    i += len;
    if (cp == char32_t(-1)) {
      out.push_back('?');
    } else if (cp == 0x130) {
      out += "i\xCC\x87";
    } else {
      appendUTF8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
  }
  return out;
}

std::string transliterate(const std::string& s) {
  icu::Transliterator* t = threadTransliterator();
  if (t == nullptr) return s;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
  t->transliterate(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The white space of PCRE's "\s" in a Unicode expression: its horizontal and vertical
// spaces and the separators.
bool unicodeSpace(char32_t c) {
  constexpr char32_t kSpaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,  0xA0,
                                  0x1680, 0x180E, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t s : kSpaces) {
    if (c == s) return true;
  }
  return (c >= 0x2000 && c <= 0x200A) || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// What "[\s':/[\]-]" matches byte by byte, in the second expression.
bool separatorByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r' || c == '\'' ||
         c == ':' || c == '/' || c == '[' || c == ']' || c == '-';
}

// The first expression: keeps "[a-zA-Z0-9\s':/[\]\-\p{L}]" and drops the rest.
bool kept(char32_t c) {
  if (c < 0x80) {
    const char b = static_cast<char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           separatorByte(b);
  }
  if (unicodeSpace(c)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<void> CheckStr2URL() {
  if (prototype() == nullptr) {
    return Fail(fmt::format("ICU has no transliterator \"{}\"", kTransliteration));
  }
  return {};
}

std::string Str2URL(std::string_view text, bool allowAccentedChars) {
  const std::string_view trimmed = phpTrim(text);
  // Plain ASCII lower-cases byte by byte and passes the transliterator unchanged.
  std::string lower;
  if (ascii(trimmed)) {
    lower = ToLowerASCII(trimmed);
  } else {
    lower = phpLower(trimmed);
    if (!allowAccentedChars && !ascii(lower)) lower = transliterate(lower);
  }

  std::string out;
  out.reserve(lower.size());
  bool inSeparators = false;
  for (std::size_t i = 0; i < lower.size();) {
    const auto [cp, len] = decodeAt(lower, i);
    const std::string_view bytes(lower.data() + i, len);
    i += len;
    if (cp == char32_t(-1) || !kept(cp)) continue;
    if (cp < 0x80 && separatorByte(static_cast<char>(cp))) {
      if (!inSeparators) out.push_back('-');
      inSeparators = true;
      continue;
    }
    inSeparators = false;
    out.append(bytes);
  }
  return out;
}

}  // namespace storefront::prestashop::routes
