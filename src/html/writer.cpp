#include "html/writer.hpp"

#include "html/url_check.hpp"

namespace storefront::html {

Writer::Writer(Sink& sink, RequestContext ctx) : sink_(sink), ctx_(std::move(ctx)) {
  buf_.reserve(2 * kPieceSize);
}

void Writer::Open(Literal tag) {
  buf_.push_back('<');
  buf_.append(tag.View());
  buf_.push_back('>');
}

void Writer::Open(Literal tag, Literal classes) {
  OpenStart(tag);
  Attr("class", classes);
  OpenEnd();
}

void Writer::Close(Literal tag) {
  buf_.append("</");
  buf_.append(tag.View());
  buf_.push_back('>');
}

void Writer::Element(Literal tag, std::string_view text) {
  Open(tag);
  Text(text);
  Close(tag);
}

void Writer::Element(Literal tag, Literal classes, std::string_view text) {
  Open(tag, classes);
  Text(text);
  Close(tag);
}

void Writer::OpenStart(Literal tag) {
  buf_.push_back('<');
  buf_.append(tag.View());
}

void Writer::Attr(Literal name, Literal value) {
  buf_.push_back(' ');
  buf_.append(name.View());
  buf_.append("=\"");
  buf_.append(value.View());
  buf_.push_back('"');
}

void Writer::AttrText(Literal name, std::string_view value) {
  buf_.push_back(' ');
  buf_.append(name.View());
  buf_.append("=\"");
  AppendEscaped(buf_, value);
  buf_.push_back('"');
}

void Writer::AttrURL(Literal name, std::string_view url) { AttrText(name, CheckURL(url)); }

void Writer::BoolAttr(Literal name) {
  buf_.push_back(' ');
  buf_.append(name.View());
}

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
  if (buf_.size() < kPieceSize) co_return Result<void>{};
  std::size_t sent = 0;
  while (buf_.size() - sent >= kPieceSize) {
    auto r = co_await send(std::string_view(buf_).substr(sent, kPieceSize));
    if (!r) co_return r;
    sent += kPieceSize;
  }
  buf_.erase(0, sent);
  co_return Result<void>{};
}

web::Task<Result<void>> Writer::Finish() {
  auto r = co_await Drain();
  if (!r) co_return r;
  if (!buf_.empty()) {
    r = co_await send(buf_);
    if (!r) co_return r;
    buf_.clear();
  }
  co_return co_await sink_.Flush();
}

}  // namespace storefront::html
