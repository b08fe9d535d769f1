// Fuzz target: hostile `.env` files through the real reader. The file's effect on the
// environment is compared with a line-by-line model of the format: the same variables
// are added with the same values, nothing already set changes, and a line over the
// limit or a NUL byte ends the reading with the right error. Every variable the input
// added is removed again, so each input starts from the same environment.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "prestashop/config/config.hpp"

extern char** environ;

namespace {

using storefront::TrimSpace;
using storefront::fuzz::Check;
using Env = std::map<std::string, std::string>;

constexpr std::size_t kMaxLine = 64 * 1024;

Env Snapshot() {
  Env env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

enum class Outcome { Ok, TooLong, SetFailed };

// The format as documented: lines end at "\n"; blank and "#" lines are skipped; an
// optional "export "; key and value around the first "="; quotes of either kind removed
// from both ends of the value; names already set are kept.
Outcome Model(std::string_view file, const Env& before, Env& added) {
  while (!file.empty()) {
    const std::size_t nl = file.find('\n');
    const std::string_view raw = file.substr(0, nl);
    // The limit counts the line feed, also for a last line that has none.
    if (raw.size() + 1 > kMaxLine) return Outcome::TooLong;
    file = nl == std::string_view::npos ? std::string_view() : file.substr(nl + 1);

    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = TrimSpace(line.substr(7));
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(TrimSpace(line.substr(0, eq)));
    if (key.empty()) continue;
    std::string_view value = TrimSpace(line.substr(eq + 1));
    while (!value.empty() && (value.front() == '"' || value.front() == '\''))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string_view::npos)
      return Outcome::SetFailed;
    if (before.contains(key) || added.contains(key)) continue;
    added.emplace(key, value);
  }
  return Outcome::Ok;
}

const storefront::fuzz::ScratchFile& File() {
  static const storefront::fuzz::ScratchFile file("dotenv");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  // A leading 0xFF byte stands for a long first line, so the 64 KiB limit and the
  // reader's chunk boundaries are reached without huge inputs: the next byte sets how
  // far past 65,500 bytes the padding goes.
  if (size >= 2 && data[0] == 0xFF) {
    content = std::string(65500 + data[1], 'x') + content.substr(2);
  }
  File().Write(content);

  const Env before = Snapshot();
  Env expected;
  const Outcome want = Model(content, before, expected);
  const auto r = storefront::prestashop::config::loadDotEnv(File().Path());
  const Env after = Snapshot();

  Env added;
  for (const auto& [k, v] : after) {
    const auto it = before.find(k);
    if (it == before.end()) {
      added.emplace(k, v);
    } else {
      Check(it->second == v, "a variable already set keeps its value");
    }
  }
  Check(after.size() == before.size() + added.size(), "no variable disappears");
  Check(added == expected, "the added variables are those of the model");

  switch (want) {
    case Outcome::Ok:
      Check(r.has_value(), "a well-formed file loads");
      break;
    case Outcome::TooLong:
      Check(!r && r.error().Message() == "scan " + File().Path() + ": token too long",
            "a long line fails with the scan error");
      break;
    case Outcome::SetFailed:
      Check(!r && r.error().Message().starts_with("set env "), "a NUL byte fails to set");
      break;
  }

  for (const auto& [k, v] : added) ::unsetenv(k.c_str());
  return 0;
}
