// Bodies of the stand-in shop: generated patterns, demo pages, benchmark files.
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/hex.hpp"
#include "shop.hpp"

namespace stubshop {

// One set of counters for all event-loop threads. The static is built on first use, which C++
// makes safe against simultaneous first calls.
Stats& GlobalStats() {
  static Stats s;
  return s;
}

// Returns n bytes of the repeating alphabet as they appear at offset off, without building them
// anew: off 30, n 3 starts at 30 % 26 = 4 and gives "efg". The block has 26 spare bytes, so any
// start from 0 to 25 leaves room for kPatternBlock bytes. A larger n may come back shorter than
// asked, so callers must keep within that size. The view points into static storage and stays
// valid after the call.
std::string_view Pattern(std::uint64_t off, std::size_t n) {
  static const std::string block = [] {
    std::string b(kPatternBlock + 26, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
  }();
  return std::string_view(block).substr(off % 26, n);
}

namespace {

// Layout puts this inline in each page, so a page needs no second request for its styles.
constexpr std::string_view kStyle = R"(<style>
body{font-family:system-ui,sans-serif;margin:0;color:#222;background:#fafafa}
header{background:#1f2937;color:#fff;padding:1rem 2rem;display:flex;gap:2rem;align-items:center}
header a{color:#fff;text-decoration:none}header .brand{font-weight:700;font-size:1.25rem}
main{max-width:56rem;margin:2rem auto;padding:0 1rem}
table{width:100%;border-collapse:collapse;background:#fff}
td,th{padding:.75rem;border-bottom:1px solid #e5e7eb;text-align:left}
form{background:#fff;padding:1.5rem;max-width:24rem;display:grid;gap:.75rem}
input{padding:.5rem;border:1px solid #d1d5db}button{padding:.6rem;background:#2563eb;color:#fff;border:0}
.cards{display:grid;grid-template-columns:repeat(3,1fr);gap:1rem}
.card{background:#fff;padding:1rem;border:1px solid #e5e7eb}
footer{text-align:center;color:#6b7280;padding:2rem}
</style>)";

// Inserts title and content as they are, without HTML escaping, so callers must pass finished
// markup; the pages below pass literals.
std::string Layout(std::string_view title, std::string_view content) {
  std::string out;
  out.reserve(4096);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  out += title;
  out += " | Demo Shop</title>";
  out += kStyle;
  out +=
      "</head><body><header><a class=\"brand\" href=\"/\">Demo Shop</a>"
      "<a href=\"/en/3-clothes\">Clothes</a><a href=\"/en/6-accessories\">Accessories</a>"
      "<a href=\"/cart\">Cart</a><a href=\"/login\">Sign in</a></header><main>";
  out += content;
  out += "</main><footer>Demo Shop &middot; powered by PrestaShop</footer></body></html>\n";
  return out;
}

// Built on the first request and kept. Returning a reference to the static, not a copy, is what
// lets Page hand out a view that does not dangle.
const std::string& HomePage() {
  static const std::string p = Layout("Home", R"(<h1>Welcome to the Demo Shop</h1>
<p>Clothes and accessories for every season.</p>
<div class="cards">
<div class="card"><h3><a href="/en/men/1-1-hummingbird-printed-t-shirt.html">Hummingbird printed t-shirt</a></h3><p>&euro;23.90</p></div>
<div class="card"><h3><a href="/en/women/2-9-brown-bear-printed-sweater.html">Brown bear printed sweater</a></h3><p>&euro;35.90</p></div>
<div class="card"><h3><a href="/en/home-accessories/6-mug-the-best-is-yet-to-come.html">Mug The best is yet to come</a></h3><p>&euro;11.90</p></div>
</div>)");
  return p;
}

const std::string& CartPage() {
  static const std::string p = Layout("Cart", R"(<h1>Shopping cart</h1>
<table><thead><tr><th>Product</th><th>Quantity</th><th>Price</th></tr></thead>
<tbody><tr><td colspan="3">There are no more items in your cart</td></tr></tbody></table>
<p><a href="/">Continue shopping</a></p>)");
  return p;
}

const std::string& LoginPage() {
  static const std::string p = Layout("Login", R"(<h1>Log in to your account</h1>
<form method="post" action="/login"><label>Email <input type="email" name="email"></label>
<label>Password <input type="password" name="password"></label>
<button type="submit">Sign in</button></form>
<p>No account? <a href="/login?create_account=1">Create one here</a></p>)");
  return p;
}

}  // namespace

// An empty result means the path is no page, and the caller goes on to its next kind of answer.
// The match is exact: "/cart/" is not "/cart".
std::string_view Page(std::string_view path) {
  if (path == "/") return HomePage();
  if (path == "/cart") return CartPage();
  if (path == "/login") return LoginPage();
  return {};
}

// The bodies are static, so a benchmark request costs no allocation for them, and the views stay
// valid while a write is pending. Empty means no such file.
std::string_view StaticBody(std::string_view path) {
  static const std::string k1(1024, 'x');
  static const std::string k64(64 * 1024, 'y');
  if (path == "/static/1k") return k1;
  if (path == "/static/64k") return k64;
  return {};
}

// The object owns the context from here until the destructor frees it. Update may then be called
// any number of times, with the data cut at any point, before HexDigest.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}

// Finalising ends the digest: OpenSSL allows no further Update or Final on the context without a
// new init, so call this once per object.
std::string Sha256::HexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md.data(), &n);
  // Only the n bytes that OpenSSL reports are encoded, not the whole array: 32 for SHA-256, giving
  // 64 hex digits.
  return storefront::EncodeHex(md.data(), n);
}

// Returns s as a quoted JSON string. Bytes from 0x80 up are copied unchanged, so the result is
// valid UTF-8 only if the input is.
std::string JsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // Taken as unsigned: where char is signed, a byte such as 0xC3 would be negative, pass the test
  // for c < 0x20 and be escaped wrongly.
  for (const unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace stubshop

namespace stubshop {
namespace {

// The folder is shared by all threads without a lock. An empty value means that no pictures are
// served.
std::string& imageDir() {
  static std::string dir;
  return dir;
}

// Decides whether a piece of a request path may become part of a file name. Slashes and percent
// signs fail because they are not in the list, and ".." is refused although single dots pass:
// "a.b" is accepted, "a..b" and "a/b" are not.
bool safeName(std::string_view s) {
  if (s.empty() || s.find("..") != std::string_view::npos) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Gives an empty string for a file that can't be opened as well as for an empty one; callers treat
// both as missing. Binary mode keeps the bytes as stored.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "12-home_default" -> the file of that image and type, or of the no-picture image.
std::string productImage(std::string_view idType) {
  // Splits at the first dash, so the type may contain further dashes while the id may not. A dash
  // at 0 would mean an empty id.
  const size_t dash = idType.find('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  const std::string_view id = idType.substr(0, dash);
  const std::string_view type = idType.substr(dash + 1);
  // Both halves are checked before any path is built, which is why idType can be used whole in the
  // file name below.
  if (id.find_first_not_of("0123456789") != std::string_view::npos || !safeName(type)) return {};
  std::string folder = imageDir() + "/p/";
  // One folder per digit: id 12 gives "p/1/2/", and the file is "p/1/2/12-home_default.png".
  for (char d : id) (folder += d) += '/';
  std::string body = readFile(folder + std::string(idType) + ".png");
  // If this file is missing too, the result is empty and the request counts as no picture.
  if (body.empty()) body = readFile(imageDir() + "/p/en-default-" + std::string(type) + ".png");
  return body;
}

}  // namespace

// Call it before the event loops start, as main does while reading its arguments: the string is
// read without synchronisation afterwards.
void SetImageDir(std::string dir) { imageDir() = std::move(dir); }

// Maps a .jpg request path to a PNG in the picture folder and returns its bytes, or an empty
// string if the path has none of the known forms or the file is missing.
std::string ImageFile(std::string_view path) {
  if (imageDir().empty() || !path.ends_with(".jpg")) return {};
  const std::string_view stem = path.substr(0, path.size() - 4);
  const size_t slash = stem.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view file = stem.substr(slash + 1);
  if (path.starts_with("/img/p/")) {
    // Names such as "en-default-home_default" have no numeric id, so productImage would refuse
    // them; they are looked up directly in "p/".
    if (file.find("-default-") != std::string_view::npos) {
      return safeName(file) ? readFile(imageDir() + "/p/" + std::string(file) + ".png") : "";
    }
    // Only the last path segment counts. The folders in "/img/p/1/2/12-home_default.jpg" are
    // ignored and worked out again from the id.
    return productImage(file);
  }
  // Category pictures: "/img/c/<id>-<type>.jpg", flat as the shop keeps them.
  if (path.starts_with("/img/c/") && slash == 6) {
    return safeName(file) ? readFile(imageDir() + "/c/" + std::string(file) + ".png") : "";
  }
  // The friendly form: "/<id>-<type>/<name>.jpg".
  const std::string_view dir = stem.substr(0, slash);
  // Requires exactly one folder: "/12-home_default/mug.jpg" passes "12-home_default" on and
  // ignores "mug". The size test drops "/mug.jpg", whose folder part is empty.
  if (dir.size() > 1 && dir.find('/', 1) == std::string_view::npos)
    return productImage(dir.substr(1));
  return {};
}

}  // namespace stubshop
