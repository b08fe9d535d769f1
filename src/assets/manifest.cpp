/*
 * Turns a JSON file into a name-to-path map and answers lookups from it; a name missing from the
 * map gets a built path, so lookups report no error.
 */
#include "assets/manifest.hpp"

#include <optional>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "core/files.hpp"

namespace storefront::assets {
namespace {}  // namespace

Manifest Manifest::Default() {
  return Manifest({{"app.css", "/dist/app.css"}, {"app.js", "/dist/app.js"}});
}

std::string Manifest::pathFor(std::string_view name) const {
  // The map's std::less<> comparator lets find take the string_view without building a key string.
  if (const auto it = entries_.find(name); it != entries_.end()) return it->second;
  std::string out = "/dist/";
  out.append(name);
  return out;
}

Result<Manifest> LoadManifest(std::string_view path) {
  const auto content = ReadWholeFile(std::string(path));
  if (!content) return Manifest::Default();

  boost::system::error_code ec;
  // With an error code passed in, malformed text comes back through ec instead of as an exception.
  const boost::json::value doc = boost::json::parse(*content, ec);
  if (ec) return Fail(Errorf("parse manifest: {}", ec.message()));
  // Unlike Default(), this map has no entries, yet "app.css" still resolves to "/dist/app.css"
  // through the fallback in pathFor.
  if (doc.is_null()) return Manifest();
  if (!doc.is_object()) return Fail("parse manifest: not a json object");

  Manifest::EntryMap entries;
  for (const auto& kv : doc.get_object()) {
    // One non-string value rejects the whole manifest, so no partial map is returned.
    if (!kv.value().is_string()) {
      return Fail(
          Errorf("parse manifest: value of {:?} is not a string", std::string_view(kv.key())));
    }
    // A repeated key: the last value counts.
    entries.insert_or_assign(std::string(kv.key()), std::string(kv.value().get_string()));
  }
  return Manifest(std::move(entries));
}

}  // namespace storefront::assets
