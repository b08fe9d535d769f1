// The asset manifest: logical names of the built stylesheet and script mapped to
// the public paths the pages link. Loaded once at start-up, then only read.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace storefront::assets {

class Manifest {
 public:
  using EntryMap = std::map<std::string, std::string, std::less<>>;

  Manifest() = default;
  explicit Manifest(EntryMap entries) : entries_(std::move(entries)) {}

  // The manifest used when there is no readable file: the two assets under "/dist/".
  static Manifest Default();

  // The stored path for name (even an empty one), else "/dist/" followed by name.
  std::string CSSPath(std::string_view name) const { return pathFor(name); }
  std::string JSPath(std::string_view name) const { return pathFor(name); }

  const EntryMap& Entries() const { return entries_; }

 private:
  std::string pathFor(std::string_view name) const;
  EntryMap entries_;
};

// Reads the manifest at path (relative to the working directory). A file that
// cannot be read gives Manifest::Default() and no error; content that is not a
// JSON object of strings (or null, the empty manifest) is an error.
Result<Manifest> LoadManifest(std::string_view path);

}  // namespace storefront::assets
