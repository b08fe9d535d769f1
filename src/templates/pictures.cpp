/*
 * Writes product pictures and the shop's rich text straight into the HTML writer. The gallery
 * makes its cover and its smaller images with the same img routine, which differ in classes and in
 * whether loading is deferred. Rich text comes as sanitized markup from the per-thread memo and is
 * written unescaped.
 */
#include "templates/pictures.hpp"

#include <fmt/format.h>

#include "templates/text_memo.hpp"

namespace storefront::templates {

void WritePicture(html::Writer& w, const viewmodel::Picture& p, bool eager, html::Literal classes) {
  if (p.URL.empty()) return;
  w.OpenStart("img");
  w.Attr("class", classes);
  w.AttrURL("src", p.URL);
  if (!p.SrcSet.empty()) {
    w.AttrText("srcset", p.SrcSet);
    if (!p.Sizes.empty()) w.AttrText("sizes", p.Sizes);
  }
  // Both sizes, so the page keeps its layout while the picture loads.
  if (p.Width > 0 && p.Height > 0) {
    // The attribute values are views into these two buffers, so the buffers have to be named
    // locals that outlive the AttrText calls.
    const fmt::format_int width(p.Width), height(p.Height);
    w.AttrText("width", std::string_view(width.data(), width.size()));
    w.AttrText("height", std::string_view(height.data(), height.size()));
  }
  w.AttrText("alt", p.Alt);
  if (!eager) {
    w.Attr("loading", "lazy");
    w.Attr("decoding", "async");
  }
  w.OpenEnd();
}

void WriteProductGallery(html::Writer& w, const viewmodel::ProductPageData& data) {
  // Without a cover the other images are left out too, even when Gallery has entries.
  if (data.Cover.URL.empty()) return;
  w.Open("div", "mb-8 min-w-0");
  WritePicture(w, data.Cover, true,
               "aspect-square h-auto w-full rounded-2xl bg-stone-800 object-cover");
  if (!data.Gallery.empty()) {
    w.Open("ul", "mt-4 grid grid-cols-3 gap-3 sm:grid-cols-4");
    for (const auto& picture : data.Gallery) {
      w.Open("li");
      WritePicture(w, picture, false,
                   "aspect-square h-auto w-full rounded-xl bg-stone-800 object-cover");
      w.Close("li");
    }
    w.Close("ul");
  }
  w.Close("div");
}

void WriteRichText(html::Writer& w, std::string_view stored, html::Literal classes) {
  const std::string_view safe = SanitizedHTML(stored);
  if (safe.empty()) return;
  w.Open("div", classes);
  // The view lasts only until this thread's next memo call, so it is written at once.
  w.Raw(safe);
  w.Close("div");
}

}  // namespace storefront::templates
