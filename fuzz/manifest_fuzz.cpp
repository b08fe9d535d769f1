// Fuzz target: hostile asset manifests through LoadManifest on a scratch file. A
// manifest loads exactly when the text is JSON null or a JSON object of strings; every
// stored name then gives its value, and the entries written back as JSON load again
// unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "assets/manifest.hpp"
#include "fuzz_support.hpp"

namespace {

using storefront::assets::LoadManifest;
using storefront::assets::Manifest;
using storefront::fuzz::Check;

const storefront::fuzz::ScratchFile& File() {
  static const storefront::fuzz::ScratchFile file("manifest");
  return file;
}

bool ObjectOfStrings(std::string_view text) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(text, ec);
  if (ec) return false;
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& kv : v.get_object()) {
    if (!kv.value().is_string()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  File().Write(input);
  const auto m = LoadManifest(File().Path());
  Check(m.has_value() == ObjectOfStrings(input), "loads exactly a JSON object of strings");
  if (!m) {
    Check(m.error().Message().starts_with("parse manifest: "), "errors name the manifest");
    return 0;
  }

  boost::json::object written;
  for (const auto& [name, path] : m->Entries()) {
    Check(m->CSSPath(name) == path && m->JSPath(name) == path, "a stored name gives its value");
    written[name] = path;
  }
  if (!m->Entries().contains("app.css"))
    Check(m->CSSPath("app.css") == "/dist/app.css", "a missing name falls back to /dist/");

  File().Write(boost::json::serialize(written));
  const auto again = LoadManifest(File().Path());
  Check(again.has_value() && again->Entries() == m->Entries(), "written entries load again");
  return 0;
}
