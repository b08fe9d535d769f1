// Small helpers shared by the fuzz targets: a failed property aborts with its text, and
// a scratch file per process for the parsers that read files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace storefront::fuzz {

// Aborts with the property's text, so libFuzzer (or the replay) reports the input.
inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// A path named after the process, so parallel fuzz jobs never share one. It lies in
// memory (/dev/shm) where possible: a file written for every input on a disk would
// slow the fuzzing down several times.
inline std::string ScratchPath(std::string_view tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (::access("/dev/shm", W_OK | X_OK) == 0) dir = "/dev/shm";
  return dir + "/sf-fuzz-" + std::string(tag) + "-" + std::to_string(::getpid());
}

// A scratch file, removed when the process exits normally.
class ScratchFile {
 public:
  explicit ScratchFile(std::string_view tag) : path_(ScratchPath(tag)) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { std::remove(path_.c_str()); }

  const std::string& Path() const { return path_; }

  // Replaces the file's content; aborts when the file cannot be written.
  void Write(std::string_view content) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    Check(f != nullptr, "the scratch file opens");
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    Check(std::fclose(f) == 0 && ok, "the scratch file is written");
  }

 private:
  std::string path_;
};

}  // namespace storefront::fuzz
