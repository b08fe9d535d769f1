/*
 * Collects a page in memory and lets it out in 4096-byte pieces. The formatting calls just append
 * to the buffer; nothing reaches the sink until Drain or Finish is awaited, and both write through
 * send, which checks the request first. The first failure is kept in failed_ and answers later
 * sends. Finish comes last, since it sends the short remainder and flushes.
 */
#include "html/writer.hpp"

#include <algorithm>
#include <charconv>

#include "html/url_check.hpp"

namespace storefront::html {

Writer::Writer(Sink& sink, RequestContext ctx)
    : sink_(sink), ctx_(std::move(ctx)), buf_(2 * kPieceSize) {}

void Writer::Int(std::int64_t v) {
  // The longest value, the lowest 64-bit integer, takes 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  buf_.Append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::Fixed(double v, int decimals) {
  char buf[400];  // the longest double in fixed notation with up to 40 decimals
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed,
                               std::clamp(decimals, 0, 40));
  if (r.ec != std::errc{}) return Textf("{:.{}f}", v, decimals);
  buf_.Append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::AttrURL(Literal name, std::string_view url) { AttrText(name, CheckURL(url)); }

Result<void> Writer::CheckContext() const {
  if (auto err = ctx_.Err()) return Fail(*err);
  return {};
}

web::Task<Result<void>> Writer::send(std::string_view piece) {
  if (failed_) co_return Fail(*failed_);
  if (auto err = ctx_.Err()) {
    failed_ = *err;
    co_return Fail(*err);
  }
  auto r = co_await sink_.Write(piece);
  if (!r) failed_ = r.error();
  co_return r;
}

web::Task<Result<void>> Writer::Drain() {
  if (failed_) co_return Fail(*failed_);
  if (buf_.Size() < kPieceSize) co_return Result<void>{};
  std::size_t sent = 0;
  // With 10000 bytes waiting, two pieces go out and 1808 bytes stay. An early return leaves sent
  // bytes in the buffer, but failed_ then keeps them from going out twice.
  while (buf_.Size() - sent >= kPieceSize) {
    auto r = co_await send(buf_.View().substr(sent, kPieceSize));
    if (!r) co_return r;
    sent += kPieceSize;
  }
  buf_.DropFront(sent);
  co_return Result<void>{};
}

web::Task<Result<void>> Writer::Finish() {
  auto r = co_await Drain();
  if (!r) co_return r;
  if (!buf_.Empty()) {
    r = co_await send(buf_.View());
    if (!r) co_return r;
    buf_.Clear();
  }
  co_return co_await sink_.Flush();
}

}  // namespace storefront::html
