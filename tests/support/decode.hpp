// Decoders for compressed answer bodies, so tests compare what a client would read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace storefront::testing {

// The decoded bytes, or nullopt when the input is not one complete, valid stream; with
// prefix, a valid stream cut short is decoded as far as it goes (what a streaming client
// shows before the rest arrives).
std::optional<std::string> DecodeBrotli(std::string_view in, bool prefix = false);
std::optional<std::string> DecodeGzip(std::string_view in, bool prefix = false);

}  // namespace storefront::testing
