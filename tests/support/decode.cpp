/*
 * Decompresses whole in-memory Brotli and gzip bodies, one stack buffer of output at a time. Both
 * decoders loop while the library can go on, release its state, and then judge the last return
 * code together with the unread input.
 */
#include "support/decode.hpp"

#include <brotli/decode.h>
#include <zlib.h>

namespace storefront::testing {

std::optional<std::string> DecodeBrotli(std::string_view in, bool prefix) {
  std::string out;
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t availIn = in.size();
  const auto* next = reinterpret_cast<const std::uint8_t*>(in.data());
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    char buf[16384];
    size_t availOut = sizeof buf;
    auto* dst = reinterpret_cast<std::uint8_t*>(buf);
    rc = BrotliDecoderDecompressStream(s, &availIn, &next, &availOut, &dst, nullptr);
    // The library lowers availOut by what it wrote: with 16000 of 16384 bytes left, 384 are
    // appended.
    out.append(buf, sizeof buf - availOut);
  }
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after the end of the stream are a fault too.
  if (prefix && rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return out;
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || availIn != 0) return std::nullopt;
  return out;
}

std::optional<std::string> DecodeGzip(std::string_view in, bool prefix) {
  z_stream z{};
  // 15 selects the largest window (32 KiB); adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[16384];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // A cut stream first uses up its input, then a pass without progress gives Z_BUF_ERROR.
  const bool ok = (rc == Z_STREAM_END && z.avail_in == 0) || (prefix && rc == Z_BUF_ERROR);
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace storefront::testing
