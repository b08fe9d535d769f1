/*
 * Turns the bytes of .mo files into lookup tables and picks the text for a label. LoadDir reads
 * the catalogues of a directory, Parse decodes each through Words, and Add files the result under
 * its lower-cased name. For then hands out a Translator that holds bare pointers into the loaded
 * catalogues, so those must outlive it and the texts it returns. A damaged file fails the whole
 * load, while a missing label falls back to English and then to the label itself.
 */
#include "templates/messages.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/files.hpp"

namespace storefront::templates {
namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::size_t kHeaderSize = 28;  // magic, revision, count, two offsets, hash size, offset

Error errMalformed(std::string_view what) {
  return Error("malformed message catalogue: " + std::string(what));
}

// Reads the file's 32-bit words in the byte order its magic number shows.
class Words {
 public:
  explicit Words(std::string_view data) : d_(data) {}
  // Must run before At or String, which rely on swapped_. It reads four bytes without a bounds
  // check, so the caller checks the size first.
  bool SetOrder() {
    const auto le = read(0, false);
    if (le == kMagic) return true;
    if (read(0, true) == kMagic) {
      swapped_ = true;
      return true;
    }
    return false;
  }
  std::optional<std::uint32_t> At(std::size_t offset) const {
    // Compares before subtracting, so a huge offset cannot wrap around. In a 30-byte file offset
    // 26 is readable, but 28 leaves two bytes and gives nullopt.
    if (offset > d_.size() || d_.size() - offset < 4) return std::nullopt;
    return read(offset, swapped_);
  }
  // The string of a (length, offset) descriptor at offset, within the file.
  std::optional<std::string_view> String(std::size_t descriptor) const {
    const auto len = At(descriptor), off = At(descriptor + 4);
    if (!len || !off || *off > d_.size() || d_.size() - *off < *len) return std::nullopt;
    return d_.substr(*off, *len);
  }

 private:
  std::uint32_t read(std::size_t at, bool big) const {
    const auto b = [&](std::size_t i) {
      // Goes through unsigned char because a plain char may be signed, and a byte such as 0xde
      // would then smear ones over the higher bits.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(d_[at + i]));
    };
    return big ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
               : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
  }
  std::string_view d_;
  bool swapped_ = false;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<Catalog> Catalog::Parse(std::string_view mo) {
  if (mo.size() < kHeaderSize) return Fail(errMalformed("too short"));
  Words w(mo);
  if (!w.SetOrder()) return Fail(errMalformed("bad magic number"));
  // These four reads end at byte 20, within the header size checked above, so the optionals always
  // hold a value.
  const auto revision = w.At(4), count = w.At(8), originals = w.At(12), translations = w.At(16);
  if ((*revision >> 16) > 1) return Fail(errMalformed("unknown revision"));
  // Each entry needs two 8-byte descriptors: a count the file cannot hold is refused
  // before anything is reserved.
  if (*count > mo.size() / 16) return Fail(errMalformed("entry count"));
  Catalog out;
  out.entries_.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto id = w.String(std::size_t{*originals} + 8u * i);
    const auto text = w.String(std::size_t{*translations} + 8u * i);
    if (!id || !text) return Fail(errMalformed("entry out of bounds"));
    // The header (empty msgid), entries with a context ("ctxt\x04id") and untranslated
    // ones are not labels.
    if (id->empty() || id->find('\x04') != std::string_view::npos || text->empty()) continue;
    // A plural entry packs its forms with NUL between them: "item\0items" is kept as "item".
    // Without a NUL, find gives npos and substr takes the whole string.
    const std::string_view singular = id->substr(0, id->find('\0'));
    const std::string_view first = text->substr(0, text->find('\0'));
    if (first.empty()) continue;
    // Copies both strings, so the catalogue does not depend on the file's bytes. When a msgid
    // occurs twice, emplace keeps the first.
    out.entries_.emplace(std::string(singular), std::string(first));
  }
  return out;
}

const std::string* Catalog::Find(std::string_view msgid) const {
  const auto it = entries_.find(msgid);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string_view Translator::operator()(std::string_view msgid) const {
  if (language_) {
    if (const auto* t = language_->Find(msgid)) return *t;
  }
  if (english_) {
    if (const auto* t = english_->Find(msgid)) return *t;
  }
  return msgid;
}

Result<Messages> Messages::LoadDir(const std::string& dir) {
  Messages out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto& path = entry.path();
    if (path.extension() != ".mo" || !entry.is_regular_file(ec)) continue;
    const auto bytes = ReadWholeFile(path.string());
    if (!bytes) return Fail(Error("read message catalogue " + path.string()));
    auto catalog = Catalog::Parse(*bytes);
    if (!catalog) return Fail(Wrap(path.filename().string(), catalog.error()));
    out.Add(path.stem().string(), std::move(*catalog));
  }
  // A directory that cannot be opened gives an end iterator and sets ec, so the loop runs zero
  // times and the failure surfaces here.
  if (ec) return Fail(Error("read message catalogues in " + dir + ": " + ec.message()));
  return out;
}

void Messages::Add(std::string iso, Catalog catalog) {
  // An existing code is replaced, which can free the catalogue that earlier translators point to.
  // Finish adding before calling For.
  catalogs_[lower(iso)] = std::make_shared<const Catalog>(std::move(catalog));
}

Translator Messages::For(std::string_view iso) const {
  const auto english = catalogs_.find("en");
  const Catalog* en = english == catalogs_.end() ? nullptr : english->second.get();
  const auto it = catalogs_.find(lower(iso));
  return Translator(it == catalogs_.end() ? nullptr : it->second.get(), en);
}

}  // namespace storefront::templates
