/*
 * Picks a content coding from an Accept-Encoding value and compresses one body in pieces with
 * brotli or zlib. NegotiateCoding yields a ContentCoding, and NewEncoder turns it into an Encoder
 * or nullptr. Both encoders pass Write, Flush and Finish to a private Run, which appends to the
 * caller's string until the library has no more to give for that operation; Finish comes last.
 * Gzip streams can outlive their encoder: the destructor leaves them in a per-thread list, where a
 * later encoder of the same level picks one up.
 */
#include "web/compress.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace storefront::web {

std::string_view CodingToken(ContentCoding c) {
  switch (c) {
    case ContentCoding::Brotli:
      return "br";
    case ContentCoding::Gzip:
      return "gzip";
    case ContentCoding::Identity:
      break;
  }
  return {};
}

namespace {

// A qvalue in thousandths: "1", "0.5", "0.125"; -1 when malformed.
int ParseQ(std::string_view v) {
  v = TrimBlank(v);
  // Five characters allow at most three decimals ("0.125"), so scale is still at least 1 for each
  // digit read.
  if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return -1;
  int q = (v[0] - '0') * 1000;
  if (v.size() == 1) return q;
  if (v[1] != '.') return -1;
  int scale = 100;
  for (size_t i = 2; i < v.size(); ++i, scale /= 10) {
    if (v[i] < '0' || v[i] > '9') return -1;
    q += (v[i] - '0') * scale;
  }
  // A leading 1 allows only zeros after the point: "1.000" gives 1000, "1.5" gives 1500 and is
  // refused.
  return q > 1000 ? -1 : q;
}

}  // namespace

ContentCoding NegotiateCoding(std::string_view header, bool brotli, bool gzip) {
  // -1: not named.
  int qBr = -1, qGzip = -1, qIdentity = -1, qAny = -1;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view coding = TrimBlank(item.substr(0, semi));
    if (coding.empty()) continue;
    // A coding without a q parameter has full weight. If q is repeated, the last one counts.
    int q = 1000;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view{}
                                                                  : item.substr(semi + 1);
         !params.empty();) {
      const size_t next = params.find(';');
      const std::string_view p = TrimBlank(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') &&
          TrimBlank(p.substr(1)).starts_with('=')) {
        q = ParseQ(TrimBlank(p.substr(1)).substr(1));
      }
    }
    // The coding then stays unnamed and can still take the weight of "*": "br;q=2, *;q=0.5" gives
    // brotli 500.
    if (q < 0) continue;  // a malformed weight names nothing
    if (EqualFold(coding, "br")) {
      qBr = q;
    } else if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip")) {
      qGzip = q;
    } else if (EqualFold(coding, "identity")) {
      qIdentity = q;
    } else if (coding == "*") {
      qAny = q;
    }
  }
  // A coding the caller does not offer weighs 0, the same as one refused with q=0.
  const auto weight = [&](int named, bool offered) {
    if (!offered) return 0;
    return named >= 0 ? named : std::max(qAny, 0);
  };
  const int wBr = weight(qBr, brotli), wGzip = weight(qGzip, gzip);
  // Must precede the comparisons below: with "identity;q=0" all three weights are 0, and the tie
  // would pick brotli.
  if (wBr == 0 && wGzip == 0) return ContentCoding::Identity;
  // Identity is acceptable unless excluded by name or by "*;q=0".
  const int wIdentity = qIdentity >= 0 ? qIdentity : (qAny == 0 ? 0 : 1);
  // "gzip, br;q=0.8" compares 800 with 1000 and falls through to gzip. An unnamed identity weighs
  // just 1, so even "gzip;q=0.001" beats it.
  if (wBr >= wGzip && wBr >= wIdentity) return ContentCoding::Brotli;
  if (wGzip >= wIdentity) return ContentCoding::Gzip;
  return ContentCoding::Identity;
}

namespace {

constexpr size_t kOutStep = 16 * 1024;

class BrotliEncoder final : public Encoder {
 public:
  explicit BrotliEncoder(int quality) : s_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (s_ == nullptr) return;
    BrotliEncoderSetParameter(s_, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
    BrotliEncoderSetParameter(s_, BROTLI_PARAM_LGWIN, kBrotliWindowBits);
    BrotliEncoderSetParameter(s_, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  }
  ~BrotliEncoder() override {
    if (s_ != nullptr) BrotliEncoderDestroyInstance(s_);
  }
  BrotliEncoder(const BrotliEncoder&) = delete;
  BrotliEncoder& operator=(const BrotliEncoder&) = delete;
  bool Ok() const { return s_ != nullptr; }

  bool Write(std::string_view in, std::string& out) override {
    return Run(BROTLI_OPERATION_PROCESS, in, out);
  }
  bool Flush(std::string& out) override { return Run(BROTLI_OPERATION_FLUSH, {}, out); }
  bool Finish(std::string& out) override { return Run(BROTLI_OPERATION_FINISH, {}, out); }

 private:
  // Repeats the same operation with a fresh piece of output space until it is complete. Brotli may
  // buffer input, so a successful Write can append nothing.
  bool Run(BrotliEncoderOperation op, std::string_view in, std::string& out) {
    size_t availIn = in.size();
    const auto* next = reinterpret_cast<const std::uint8_t*>(in.data());
    for (;;) {
      const size_t base = out.size();
      out.resize(base + kOutStep);
      size_t availOut = kOutStep;
      // Taken anew each round, because the resize may have moved the string's storage.
      auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
      const bool ok =
          BrotliEncoderCompressStream(s_, op, &availIn, &next, &availOut, &dst, nullptr);
      // Trims the unused space before the result is checked, so out holds only produced bytes even
      // on failure.
      out.resize(base + kOutStep - availOut);
      if (!ok) return false;
      const bool more = BrotliEncoderHasMoreOutput(s_);
      if (op == BROTLI_OPERATION_PROCESS && availIn == 0 && !more) return true;
      if (op == BROTLI_OPERATION_FLUSH && availIn == 0 && !more) return true;
      if (op == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(s_)) return true;
    }
  }

  BrotliEncoderState* s_;
};

class GzipEncoder final : public Encoder {
 public:
  explicit GzipEncoder(int level) : level_(level) {
    // A stream of an earlier answer at this level, reset: deflateInit's tables are
    // allocated and cleared once per thread rather than once per page.
    auto& spare = SpareStreams();
    for (size_t i = 0; i < spare.size(); ++i) {
      // deflateReset keeps the level and the allocated memory and drops the old stream's data, so
      // only a stream of equal level fits.
      if (spare[i].level == level && deflateReset(spare[i].z.get()) == Z_OK) {
        z_ = std::move(spare[i].z);
        spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
    auto z = std::make_unique<z_stream>();
    // 15 window bits + 16: a gzip wrapper rather than zlib's; memLevel 8 is zlib's default.
    if (deflateInit2(z.get(), level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK)
      z_ = std::move(z);
  }
  // The stream goes to the list of the thread that destroys the encoder, finished or not; the
  // reset on reuse clears what is left.
  ~GzipEncoder() override {
    if (!z_) return;
    auto& spare = SpareStreams();
    if (spare.size() < kMaxSpare) {
      spare.push_back({level_, std::move(z_)});
    } else {
      // Frees zlib's internal state; the unique_ptr frees only the z_stream itself.
      deflateEnd(z_.get());
    }
  }
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;
  bool Ok() const { return z_ != nullptr; }

  bool Write(std::string_view in, std::string& out) override { return Run(Z_NO_FLUSH, in, out); }
  bool Flush(std::string& out) override { return Run(Z_SYNC_FLUSH, {}, out); }
  bool Finish(std::string& out) override { return Run(Z_FINISH, {}, out); }

 private:
  bool Run(int flush, std::string_view in, std::string& out) {
    z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_->avail_in = static_cast<uInt>(in.size());
    for (;;) {
      const size_t base = out.size();
      out.resize(base + kOutStep);
      z_->next_out = reinterpret_cast<Bytef*>(out.data() + base);
      z_->avail_out = static_cast<uInt>(kOutStep);
      const int rc = deflate(z_.get(), flush);
      out.resize(base + kOutStep - z_->avail_out);
      if (rc == Z_STREAM_END) return true;
      // Z_BUF_ERROR means no progress was possible, as can happen when the previous round exactly
      // filled its output space. It is not fatal.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      // Output space left unused: deflate took all input and had nothing more to give.
      // Finishing ends only with Z_STREAM_END, so a stall there is a failure.
      if (z_->avail_out != 0) return flush != Z_FINISH;
    }
  }

  struct Spare {
    int level;
    // Held by pointer because zlib's state points back to its z_stream, which must keep its
    // address when list entries move.
    std::unique_ptr<z_stream> z;
  };
  static constexpr size_t kMaxSpare = 8;
  struct SpareList : std::vector<Spare> {
    // Runs at thread exit, before the vector base destroys the entries, so the streams still exist
    // here.
    ~SpareList() {
      for (auto& s : *this) deflateEnd(s.z.get());
    }
  };
  static SpareList& SpareStreams() {
    thread_local SpareList list;
    return list;
  }

  int level_;
  std::unique_ptr<z_stream> z_;
};

}  // namespace

// The caller must check for nullptr before using the result, since Run relies on a started stream.
std::unique_ptr<Encoder> NewEncoder(ContentCoding c, int level) {
  switch (c) {
    case ContentCoding::Brotli: {
      auto e = std::make_unique<BrotliEncoder>(level > 0 ? level : kBrotliQuality);
      if (e->Ok()) return e;
      return nullptr;
    }
    case ContentCoding::Gzip: {
      auto e = std::make_unique<GzipEncoder>(level > 0 ? level : kGzipLevel);
      if (e->Ok()) return e;
      return nullptr;
    }
    case ContentCoding::Identity:
      break;
  }
  return nullptr;
}

}  // namespace storefront::web
