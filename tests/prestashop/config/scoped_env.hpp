// Test isolation for code that reads the process environment and the working directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prestashop/config/config.hpp"

namespace storefront::prestashop::config::testing {

// Every variable the configuration reads; a test starts with all of them unset.
inline const std::vector<std::string>& ConfigKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const Setting& s : Settings()) out.emplace_back(s.Name);
    return out;
  }();
  return keys;
}

// Saves and unsets the given variables; restores them when it goes out of scope.
class ScopedEnv {
 public:
  // Names in `extra` get the same treatment as the standard list, which is how a test gains the
  // right to Set a variable that the configuration itself does not read.
  explicit ScopedEnv(std::vector<std::string> extra = {}) {
    std::vector<std::string> keys = ConfigKeys();
    keys.insert(keys.end(), extra.begin(), extra.end());
    for (const auto& k : keys) {
      // getenv points into the environment itself, so the text is copied into saved_ before
      // unsetenv can invalidate it.
      const char* v = std::getenv(k.c_str());
      // An unset variable is stored as nullopt and an empty one as "", because the destructor must
      // tell the two apart.
      saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(k.c_str());
    }
  }
  // A copy would restore the same variables a second time, possibly after a later guard had
  // changed them.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      // This tests presence, not emptiness: a saved "" is set again as "", while nullopt removes
      // whatever the test put there.
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  // Sets a variable; the key must be one the guard saved.
  void Set(const std::string& key, const std::string& value) {
    // On a failed ASSERT_TRUE this function returns before setenv, so an unsaved variable is not
    // changed and cannot leak into later tests. The calling test itself carries on. ASSERT_ macros
    // need a function returning void.
    ASSERT_TRUE(saved_.contains(key)) << key << " is not restored by this guard";
    ::setenv(key.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh temporary directory that is the working directory for the guard's lifetime.
class ScopedWorkDir {
 public:
  ScopedWorkDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string that outlives the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "sf-config-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
    // Read before the switch below; afterwards the original directory would no longer be known.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  // A copy would delete the directory while the other guard still works in it.
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  ~ScopedWorkDir() {
    std::error_code ec;
    // Step out of the directory before deleting it, so the process is not left in a removed one.
    // The error_code overloads report failures without throwing, which matters in a destructor.
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& Path() const { return dir_; }

  // Writes `content` to a file below the directory, creating its folders.
  std::filesystem::path Write(const std::filesystem::path& rel, std::string_view content) const {
    // `rel` must be a relative path: joining an absolute one discards dir_ and would write outside
    // the temporary directory.
    const auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

}  // namespace storefront::prestashop::config::testing
