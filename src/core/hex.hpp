// Lower-case hexadecimal text of bytes, for digests, ids and cookie values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace storefront {

// The bytes as lower-case hex, two digits a byte.
std::string EncodeHex(std::string_view bytes);
std::string EncodeHex(const unsigned char* bytes, std::size_t n);

// Writes the lower-case hex of the n bytes held at out[n..2n) over out[0..2n), so a
// buffer sized for the text can receive the raw bytes first and need no second one.
void ExpandHexInPlace(char* out, std::size_t n);

}  // namespace storefront
