// The HTML writer: markup, escaped text, checked URLs and trusted HTML go into
// one buffer that leaves in full 4096-byte pieces while the page is produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/request_context.hpp"
#include "html/buffer.hpp"
#include "html/escape.hpp"
#include "html/sink.hpp"
#include "web/context.hpp"

namespace storefront::html {

// Markup fixed in the template's source. Only string literals convert to it, so
// values read at run time can never reach the page unescaped through it.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&s)[N]) : s_(s, N - 1) {}  // NOLINT: implicit by design
  constexpr std::string_view View() const { return s_; }

 private:
  std::string_view s_;
};

class Writer {
 public:
  static constexpr std::size_t kPieceSize = 4096;

  Writer(Sink& sink, RequestContext ctx);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The template's own markup, as written.
  void Static(Literal markup) { buf_.Append(markup.View()); }
  // Text content, escaped.
  void Text(std::string_view s) {
    ForEachEscaped(s, [this](std::string_view piece) { buf_.Append(piece); });
  }
  // Formatted text (numbers, joined names), escaped like any other text.
  template <class... Args>
  void Textf(fmt::format_string<Args...> f, Args&&... args) {
    fmt::memory_buffer tmp;
    fmt::format_to(std::back_inserter(tmp), f, std::forward<Args>(args)...);
    Text(std::string_view(tmp.data(), tmp.size()));
  }
  // Numbers as text: a decimal integer, and a fixed number of decimals (rounded, with
  // a dot, no thousands separator), as printf's "%d" and "%.*f" write them.
  void Int(std::int64_t v);
  void Fixed(double v, int decimals);
  // Trusted HTML inserted unchanged: only for the shop's own description markup.
  void Raw(std::string_view html) { buf_.Append(html); }

  // <tag> and <tag class="classes">.
  void Open(Literal tag) {
    buf_.Push('<');
    buf_.Append(tag.View());
    buf_.Push('>');
  }
  void Open(Literal tag, Literal classes) {
    OpenStart(tag);
    Attr("class", classes);
    OpenEnd();
  }
  // </tag>
  void Close(Literal tag) {
    buf_.Append("</", 2);
    buf_.Append(tag.View());
    buf_.Push('>');
  }
  // <tag>text</tag> and <tag class="classes">text</tag>, the text escaped.
  void Element(Literal tag, std::string_view text) {
    Open(tag);
    Text(text);
    Close(tag);
  }
  void Element(Literal tag, Literal classes, std::string_view text) {
    Open(tag, classes);
    Text(text);
    Close(tag);
  }

  // An opening tag with attributes: OpenStart("a"), attributes, OpenEnd().
  void OpenStart(Literal tag) {
    buf_.Push('<');
    buf_.Append(tag.View());
  }
  void Attr(Literal name, Literal value) {
    attrName(name);
    buf_.Append(value.View());
    buf_.Push('"');
  }
  // An attribute whose value is escaped text.
  void AttrText(Literal name, std::string_view value) {
    attrName(name);
    Text(value);
    buf_.Push('"');
  }
  // An attribute whose value is a URL: checked, then escaped.
  void AttrURL(Literal name, std::string_view url);
  // A boolean attribute (" defer").
  void BoolAttr(Literal name) {
    buf_.Push(' ');
    buf_.Append(name.View());
  }
  void OpenEnd() { buf_.Push('>'); }

  // The request's cancellation as a result: the context's error once it is done.
  Result<void> CheckContext() const;

  // Passes every full piece on to the sink; what is left waits for more.
  // Stops with the context's error when the request is cancelled, and with the
  // sink's error when a write fails; after a failure nothing more is written.
  web::Task<Result<void>> Drain();
  // Passes the rest on as the last piece and flushes the sink.
  web::Task<Result<void>> Finish();

  // Whether Drain has a piece to pass on; lets a loop skip the call when it has none.
  bool HasFullPiece() const { return buf_.Size() >= kPieceSize; }
  // Bytes produced but not yet passed on.
  std::size_t Pending() const { return buf_.Size(); }

 private:
  // ' name="'
  void attrName(Literal name) {
    buf_.Push(' ');
    buf_.Append(name.View());
    buf_.Append("=\"", 2);
  }
  web::Task<Result<void>> send(std::string_view piece);

  Sink& sink_;
  RequestContext ctx_;
  Buffer buf_;
  std::optional<Error> failed_;
};

}  // namespace storefront::html
