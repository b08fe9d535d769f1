#include "assets/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace storefront::assets {
namespace {

// The whole file, or nothing when it cannot be read for any reason.
std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(content);
        break;
      }
      content.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

Manifest Manifest::Default() {
  return Manifest({{"app.css", "/dist/app.css"}, {"app.js", "/dist/app.js"}});
}

std::string Manifest::pathFor(std::string_view name) const {
  if (const auto it = entries_.find(name); it != entries_.end()) return it->second;
  std::string out = "/dist/";
  out.append(name);
  return out;
}

Result<Manifest> LoadManifest(std::string_view path) {
  const auto content = readWholeFile(std::string(path));
  if (!content) return Manifest::Default();

  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(*content, ec);
  if (ec) return Fail(Errorf("parse manifest: {}", ec.message()));
  if (doc.is_null()) return Manifest();
  if (!doc.is_object()) return Fail("parse manifest: not a json object");

  Manifest::EntryMap entries;
  for (const auto& kv : doc.get_object()) {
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
