// The page labels in the visitor's language: gettext message catalogues (.mo files,
// compiled from the .po files beside the templates at build time), read at start-up.
// Labels are written in English in the templates and looked up by that text.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace storefront::templates {

// One language's translations, parsed from the bytes of a .mo file.
class Catalog {
 public:
  // Either byte order, format revision 0 or 1. Entries with a context or an empty
  // translation are skipped; a plural entry is kept under its singular with its first
  // form. Fails on a truncated or malformed file.
  static Result<Catalog> Parse(std::string_view mo);

  // The translation of msgid, or nullptr when the catalogue has none.
  const std::string* Find(std::string_view msgid) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

// Looks labels up for one page: its language's catalogue, then English, then the
// English text itself.
class Translator {
 public:
  Translator() = default;
  Translator(const Catalog* language, const Catalog* english)
      : language_(language), english_(english) {}
  std::string_view operator()(std::string_view msgid) const;

 private:
  const Catalog* language_ = nullptr;
  const Catalog* english_ = nullptr;
};

// Every language's catalogue by lower-case iso code; read-only once loaded.
class Messages {
 public:
  // Reads every "<iso>.mo" in dir. A file that does not parse fails the load, naming it.
  static Result<Messages> LoadDir(const std::string& dir);

  void Add(std::string iso, Catalog catalog);
  // The translator for a language ("fr", "FR"); unknown languages get English.
  Translator For(std::string_view iso) const;
  std::size_t Languages() const { return catalogs_.size(); }

 private:
  std::map<std::string, std::shared_ptr<const Catalog>, std::less<>> catalogs_;
};

}  // namespace storefront::templates
