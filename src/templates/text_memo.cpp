/*
 * Remembers the results of sanitizing HTML and of turning it into plain text, in one memo per
 * thread, so no locking is needed. Both functions share its map and byte budget, and the operation
 * letter in the key keeps their results apart. Empty input returns at once and never touches the
 * memo.
 */
#include "templates/text_memo.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "html/sanitize.hpp"

namespace storefront::templates {
namespace {

// The transparent hash, together with equal_to<>, lets the map be searched by string_view without
// building a string.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Results by their key: the operation and its limit, then the stored text. Bounded by
// bytes: past the budget the thread starts over (the catalogue's texts are far fewer).
class Memo {
 public:
  template <class Make>
  std::string_view Get(char op, std::size_t limit, std::string_view stored, Make make) {
    key_.clear();
    key_.push_back(op);
    // The limit goes in as raw bytes of fixed width, so the stored text starts at the same offset
    // in every key.
    key_.append(reinterpret_cast<const char*>(&limit), sizeof limit);
    key_.append(stored);
    if (const auto it = kept_.find(std::string_view(key_)); it != kept_.end()) return it->second;
    std::string made = make();
    // The budget is 4 << 20, or 4194304 bytes, of keys and results. Clearing comes before the
    // insert, so the new entry survives even when it alone exceeds the budget. It also ends every
    // view handed out earlier.
    if (bytes_ + key_.size() + made.size() > kBudget) {
      kept_.clear();
      bytes_ = 0;
    }
    bytes_ += key_.size() + made.size();
    return kept_.emplace(key_, std::move(made)).first->second;
  }

 private:
  static constexpr std::size_t kBudget = std::size_t{4} << 20;
  std::string key_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> kept_;
  std::size_t bytes_ = 0;
};

Memo& ThreadMemo() {
  thread_local Memo memo;
  return memo;
}

}  // namespace

std::string_view SanitizedHTML(std::string_view stored) {
  if (stored.empty()) return {};
  return ThreadMemo().Get('s', 0, stored, [&] { return html::SanitizeHTML(stored); });
}

std::string_view PlainTextOf(std::string_view stored, std::size_t maxBytes) {
  if (stored.empty()) return {};
  return ThreadMemo().Get('p', maxBytes, stored, [&] { return html::PlainText(stored, maxBytes); });
}

}  // namespace storefront::templates
