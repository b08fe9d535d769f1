/*
 * Parses an HTML fragment with Gumbo and walks the tree to produce either cleaned markup or plain
 * text. Markup is written anew from the tree, so only listed elements and attributes appear, with
 * values escaped and URLs limited by scheme. The tag lists decide whether an element is kept,
 * replaced by its children, or dropped with its content. The plain-text walk gathers text with
 * spaces at block edges, then collapses white space and shortens the result. The parse tree is
 * freed by its unique_ptr once the output string has been filled.
 */
#include "html/sanitize.hpp"

#include <gumbo.h>

#include <array>
#include <memory>

#include "html/escape.hpp"

namespace storefront::html {
namespace {

// Deeper trees are kept as their text only: no visitor needs more, and the walk stays
// shallow whatever the input.
constexpr int kMaxDepth = 64;

struct OutputDeleter {
  // Gumbo takes the deallocator from the options; the defaults match, since parseFragment copies
  // them and leaves the allocator alone.
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};
using Output = std::unique_ptr<GumboOutput, OutputDeleter>;

Output parseFragment(std::string_view fragment) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  return Output(gumbo_parse_with_options(&options, fragment.data(), fragment.size()));
}

// Elements dropped with everything inside them.
bool dropsContent(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_CANVAS:
      return true;
    default:
      return false;
  }
}

// No unwraps the element and goes on with its children, Element is written with both tags, and
// Void has a start tag and no content.
enum class Kept { No, Element, Void };

// This lists what may pass, so an element in neither this list nor dropsContent, such as font,
// loses its tags while its content stays.
Kept keeps(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_BR:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_COL:
      return Kept::Void;
    case GUMBO_TAG_P:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
    case GUMBO_TAG_U:
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_A:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TD:
      return Kept::Element;
    default:
      return Kept::No;
  }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// lowerB must be lower case already, as only a is folded.
bool equalsLower(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lowerB[i]) return false;
  }
  return true;
}

// The URL as a browser reads it (tabs and line breaks inside removed, leading controls
// and spaces trimmed), when its scheme is allowed; "" otherwise.
std::string safeURL(std::string_view raw, bool allowMailto) {
  std::string url;
  url.reserve(raw.size());
  for (char c : raw) {
    // Dropped before the scheme is read: "java\tscript:x" becomes "javascript:x", whose scheme is
    // then refused.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (url.empty() && static_cast<unsigned char>(c) <= 0x20) continue;
    url.push_back(c);
  }
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.pop_back();
  if (url.empty()) return {};
  const std::size_t colon = url.find(':');
  const std::size_t other = url.find_first_of("/?#");
  // A colon after '/', '?' or '#' belongs to the path, query or fragment: in "/a:b" other is 0 and
  // colon is 2, so the URL is relative.
  if (colon == std::string::npos || (other != std::string::npos && other < colon)) {
    return url;  // relative
  }
  const std::string_view scheme = std::string_view(url).substr(0, colon);
  if (equalsLower(scheme, "http") || equalsLower(scheme, "https") ||
      (allowMailto && equalsLower(scheme, "mailto"))) {
    return url;
  }
  return {};
}

bool allDigits(std::string_view v) {
  if (v.empty() || v.size() > 5) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void appendAttr(std::string& out, std::string_view name, std::string_view value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  // Escaping covers the double quote, so a value cannot end its attribute early; name is written
  // as given, and the callers pass literals.
  AppendEscaped(out, value);
  out.push_back('"');
}

const GumboAttribute* attribute(const GumboElement& e, const char* name) {
  return gumbo_get_attribute(&e.attributes, name);
}

// The attributes kept on a kept element; false when the element itself must go (an
// image without a usable source).
bool writeAttributes(std::string& out, const GumboElement& e) {
  for (const char* name : {"title", "lang"}) {
    if (const GumboAttribute* a = attribute(e, name)) appendAttr(out, name, a->value);
  }
  if (const GumboAttribute* a = attribute(e, "dir")) {
    const std::string_view v = a->value;
    // The comparison is exact, so other spellings such as "LTR" are left out.
    if (v == "ltr" || v == "rtl" || v == "auto") appendAttr(out, "dir", v);
  }
  switch (e.tag) {
    case GUMBO_TAG_A: {
      const GumboAttribute* href = attribute(e, "href");
      const std::string url = href ? safeURL(href->value, true) : std::string();
      // A link whose URL is refused stays as an element without href, so its text survives.
      if (!url.empty()) appendAttr(out, "href", url);
      const GumboAttribute* target = attribute(e, "target");
      if (target && std::string_view(target->value) == "_blank") {
        appendAttr(out, "target", "_blank");
        // Written here rather than taken from the input, so that a page opened in a new tab gets
        // no window.opener.
        appendAttr(out, "rel", "noopener noreferrer");
      }
      return true;
    }
    case GUMBO_TAG_IMG: {
      const GumboAttribute* src = attribute(e, "src");
      const std::string url = src ? safeURL(src->value, false) : std::string();
      // The caller has already written the start of the tag and removes it when this returns
      // false.
      if (url.empty()) return false;
      appendAttr(out, "src", url);
      const GumboAttribute* alt = attribute(e, "alt");
      // Written even when the input has none; an empty alt marks an image as decorative.
      appendAttr(out, "alt", alt ? std::string_view(alt->value) : std::string_view());
      for (const char* name : {"width", "height"}) {
        if (const GumboAttribute* a = attribute(e, name); a && allDigits(a->value)) {
          appendAttr(out, name, a->value);
        }
      }
      appendAttr(out, "loading", "lazy");
      return true;
    }
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      for (const char* name : {"colspan", "rowspan"}) {
        if (const GumboAttribute* a = attribute(e, name); a && allDigits(a->value)) {
          appendAttr(out, name, a->value);
        }
      }
      if (const GumboAttribute* a = attribute(e, "scope"); a && e.tag == GUMBO_TAG_TH) {
        const std::string_view v = a->value;
        if (v == "row" || v == "col" || v == "rowgroup" || v == "colgroup") {
          appendAttr(out, "scope", v);
        }
      }
      return true;
    case GUMBO_TAG_OL:
      if (const GumboAttribute* a = attribute(e, "start"); a && allDigits(a->value)) {
        appendAttr(out, "start", a->value);
      }
      return true;
    default:
      return true;
  }
}

// Writes the kept part of a tree to the string it was given, by mutual recursion: Children visits
// each child through Node, and Node hands elements to Element, which calls Children again. Depth
// counts element levels, with the fragment's top nodes at 0, and grows for unwrapped elements too.
class Sanitizer {
 public:
  explicit Sanitizer(std::string& out) : out_(out) {}

  void Children(const GumboNode& node, int depth) {
    const GumboVector& children = node.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      Node(*static_cast<const GumboNode*>(children.data[i]), depth);
    }
  }

 private:
  void Node(const GumboNode& node, int depth) {
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        // The parser has decoded character references, so text must be escaped again: "&lt;"
        // arrives as '<' and leaves as "&lt;".
        AppendEscaped(out_, node.v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
        Element(node, depth);
        return;
      default:  // comments, the document, templates
        return;
    }
  }

  void Element(const GumboNode& node, int depth) {
    const GumboElement& e = node.v.element;
    if (e.tag_namespace != GUMBO_NAMESPACE_HTML || dropsContent(e.tag)) return;
    // At depth 64 and beyond no tag is written; the children are still visited, which leaves their
    // text.
    const Kept kept = depth < kMaxDepth ? keeps(e.tag) : Kept::No;
    if (kept == Kept::No) {
      Children(node, depth + 1);
      return;
    }
    // Remembered so that a half-written tag can be undone: with "ab" in the output start is 2, and
    // an img without a usable source is cut back to "ab".
    const std::size_t start = out_.size();
    out_.push_back('<');
    out_.append(gumbo_normalized_tagname(e.tag));
    if (!writeAttributes(out_, e)) {
      out_.resize(start);
      return;
    }
    out_.push_back('>');
    if (kept == Kept::Void) return;
    Children(node, depth + 1);
    out_.append("</");
    out_.append(gumbo_normalized_tagname(e.tag));
    out_.push_back('>');
  }

  std::string& out_;
};

// Block elements whose edges separate words in the text a reader sees.
bool separatesWords(GumboTag tag) {
  // Inline tags are excluded so that a word partly in bold stays one word; br and img do count as
  // separators.
  return keeps(tag) != Kept::No && tag != GUMBO_TAG_A && tag != GUMBO_TAG_STRONG &&
         tag != GUMBO_TAG_B && tag != GUMBO_TAG_EM && tag != GUMBO_TAG_I && tag != GUMBO_TAG_U &&
         tag != GUMBO_TAG_S && tag != GUMBO_TAG_SPAN && tag != GUMBO_TAG_SUB &&
         tag != GUMBO_TAG_SUP && tag != GUMBO_TAG_SMALL && tag != GUMBO_TAG_CODE;
}

void collectText(const GumboNode& node, std::string& out, int depth) {
  if (node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE ||
      node.type == GUMBO_NODE_CDATA) {
    out.append(node.v.text.text);
    return;
  }
  if (node.type != GUMBO_NODE_ELEMENT || depth > kMaxDepth) return;
  const GumboElement& e = node.v.element;
  if (e.tag_namespace != GUMBO_NAMESPACE_HTML || dropsContent(e.tag)) return;
  const bool separate = separatesWords(e.tag);
  // Two paragraphs "a" and "b" give " a  b ", which collapseSpace later turns into "a b".
  if (separate) out.push_back(' ');
  for (unsigned i = 0; i < e.children.length; ++i) {
    collectText(*static_cast<const GumboNode*>(e.children.data[i]), out, depth + 1);
  }
  if (separate) out.push_back(' ');
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  for (char c : s) {
    if (isSpace(c)) {
      // A run of spaces is only noted here and written before the next character, so leading and
      // trailing runs vanish.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

// s cut to at most maxBytes (with the ellipsis), at a space when one is near, never
// inside a UTF-8 sequence.
std::string cut(std::string s, std::size_t maxBytes) {
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  // A limit of 0 means no limit.
  if (maxBytes == 0 || s.size() <= maxBytes) return s;
  // For "hello wonderful" and a limit of 12, end becomes 9; the space at 5 lies past 9 / 2 = 4, so
  // the text is cut to "hello" plus the ellipsis, 8 bytes.
  std::size_t end = maxBytes > kEllipsis.size() ? maxBytes - kEllipsis.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  const std::size_t space = s.rfind(' ', end);
  if (space != std::string::npos && space > end / 2) end = space;
  s.resize(end);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  s.append(kEllipsis);
  return s;
}

const GumboNode* fragmentRoot(const GumboOutput& out) {
  // A fragment's nodes are the children of the parser's <html> element.
  return out.root;
}

}  // namespace

std::string SanitizeHTML(std::string_view fragment) {
  if (fragment.empty()) return {};
  const Output parsed = parseFragment(fragment);
  if (!parsed) return {};
  std::string out;
  out.reserve(fragment.size());
  Sanitizer(out).Children(*fragmentRoot(*parsed), 0);
  return out;
}

// The result is decoded text, not markup, so it needs escaping before it is placed in HTML.
std::string PlainText(std::string_view fragment, std::size_t maxBytes) {
  if (fragment.empty()) return {};
  const Output parsed = parseFragment(fragment);
  if (!parsed) return {};
  std::string text;
  text.reserve(fragment.size());
  const GumboNode& root = *fragmentRoot(*parsed);
  for (unsigned i = 0; i < root.v.element.children.length; ++i) {
    collectText(*static_cast<const GumboNode*>(root.v.element.children.data[i]), text, 1);
  }
  // White space is collapsed first so that the limit counts the bytes of the final text.
  return cut(collapseSpace(text), maxBytes);
}

}  // namespace storefront::html
