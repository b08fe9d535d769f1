// Decoded cookies remembered per I/O thread: a warm visitor sends the same cookie value
// on every view, and its decoding (key derivation, MAC, decryption) gives the same
// session each time, so the thread's recent values skip it.
#pragma once

#include <cstddef>
#include <memory>

#include "prestashop/cookie/codec.hpp"

namespace storefront::prestashop::cookie {

// Values remembered per thread by default: some thousand visitors at a few KiB each.
inline constexpr size_t kDecodeCacheEntries = 1024;

// A codec that decodes through `inner` once per value and thread, keeping the last
// `entries` values (least recently used out). Failures are not kept; encoding is
// `inner`'s. `entries` 0: no caching.
std::shared_ptr<const Codec> NewCachingCodec(std::shared_ptr<const Codec> inner,
                                             size_t entries = kDecodeCacheEntries);

}  // namespace storefront::prestashop::cookie
