// Content codings for our own answers: choosing one by the request's Accept-Encoding
// and compressing a body as it is written, piece by piece.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace storefront::web {

enum class ContentCoding : std::uint8_t { Identity, Gzip, Brotli };

// The token for Content-Encoding ("br", "gzip"; "" for identity).
std::string_view CodingToken(ContentCoding c);

// The coding to answer with, by the q-values of an Accept-Encoding value: the highest
// q among brotli, gzip and identity ("*" stands for each one not named), a tie going to
// brotli, then gzip, then identity. Without the header, or when nothing is acceptable,
// identity. Codings the caller cannot offer are left out.
ContentCoding NegotiateCoding(std::string_view acceptEncoding, bool brotli = true,
                              bool gzip = true);

// Compresses one body as it is written. Each call appends the bytes produced so far to
// out; Flush makes everything given so far decodable, Finish ends the stream.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool Write(std::string_view in, std::string& out) = 0;
  virtual bool Flush(std::string& out) = 0;
  virtual bool Finish(std::string& out) = 0;
};

// Quality chosen for pages compressed on the fly: fast enough to cost less than
// rendering, most of the size win (see bench/RESULTS.md).
inline constexpr int kBrotliQuality = 4;
inline constexpr int kBrotliWindowBits = 18;  // 256 KiB: more than a page
inline constexpr int kGzipLevel = 5;

// nullptr for identity or when the library cannot start a stream. level 0 takes the
// defaults above; others are for measuring.
std::unique_ptr<Encoder> NewEncoder(ContentCoding c, int level = 0);

}  // namespace storefront::web
