#include "prestashop/cookie/decode_cache.hpp"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

namespace storefront::prestashop::cookie {
namespace {

// One thread's values for one codec; a thread that meets another codec starts over.
struct ThreadCache {
  struct Entry {
    std::string raw;
    SessionContext session;
  };
  std::uint64_t owner = 0;
  std::list<Entry> lru;  // the most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // views lru's raw

  void Reset(std::uint64_t id) {
    index.clear();
    lru.clear();
    owner = id;
  }
};

std::atomic<std::uint64_t> nextID{1};

class CachingCodec final : public Codec {
 public:
  CachingCodec(std::shared_ptr<const Codec> inner, size_t entries)
      : inner_(std::move(inner)), entries_(entries), id_(nextID.fetch_add(1)) {}

  Result<SessionContext> Decode(std::string_view raw) const override {
    // The empty value is a fresh session, cheap to make; nothing to remember.
    if (entries_ == 0 || raw.empty()) return inner_->Decode(raw);
    thread_local ThreadCache cache;
    if (cache.owner != id_) cache.Reset(id_);
    if (const auto it = cache.index.find(raw); it != cache.index.end()) {
      cache.lru.splice(cache.lru.begin(), cache.lru, it->second);
      return it->second->session;
    }
    Result<SessionContext> decoded = inner_->Decode(raw);
    if (!decoded) return decoded;
    if (cache.index.size() >= entries_) {
      cache.index.erase(std::string_view(cache.lru.back().raw));
      cache.lru.pop_back();
    }
    cache.lru.push_front({std::string(raw), *decoded});
    cache.index.emplace(std::string_view(cache.lru.front().raw), cache.lru.begin());
    return decoded;
  }

  Result<std::string> Encode(const SessionContext& session) const override {
    return inner_->Encode(session);
  }

 private:
  std::shared_ptr<const Codec> inner_;
  size_t entries_;
  std::uint64_t id_;  // never reused, unlike an address
};

}  // namespace

std::shared_ptr<const Codec> NewCachingCodec(std::shared_ptr<const Codec> inner, size_t entries) {
  return std::make_shared<const CachingCodec>(std::move(inner), entries);
}

}  // namespace storefront::prestashop::cookie
