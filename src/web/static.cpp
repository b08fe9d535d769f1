// Static files for a "<prefix>*" route (declared in app.hpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/url/pct_string_view.hpp>

#include <fmt/format.h>

#include "core/text.hpp"
#include "web/app.hpp"
#include "web/compress.hpp"
#include "web/http_date.hpp"

namespace storefront::web {

namespace {

// Upper bound on the read buffer in Serve, so the memory a response takes does not grow with the
// file: a 200,000-byte file goes out as three pieces of 65,536 bytes and one of 3,392.
constexpr size_t kPiece = 64 * 1024;

// Closes a descriptor on every way out.
struct File {
  int fd = -1;
  explicit File(int f) : fd(f) {}
  // A copy would close the same descriptor twice. Serve swaps the fd fields of two guards instead,
  // so each descriptor still has one owner.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

// Lexical cleaning of a rooted path: "." and empty segments dropped, ".." removes the
// segment before it and never climbs above the root.
std::string CleanRooted(std::string_view p) {
  // The views in segs point into p, so p's storage must outlive the call. "a/./b//../c" pushes a
  // and b, pops b at "..", then pushes c and gives "/a/c".
  std::vector<std::string_view> segs;
  while (!p.empty()) {
    const size_t slash = p.find('/');
    const std::string_view seg = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // With nothing left to remove, ".." is simply dropped: "../../x" gives "/x".
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(seg);
  }
  std::string out;
  for (const auto& s : segs) {
    out.push_back('/');
    out.append(s);
  }
  return out.empty() ? "/" : out;
}

// A relative dir is joined to the working directory at the time of the call. If that cannot be
// read, dir comes back as given, neither made absolute nor cleaned.
std::string AbsoluteDir(const std::string& dir) {
  if (!dir.empty() && dir.front() == '/') return CleanRooted(dir);
  std::array<char, 4096> cwd{};
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return dir;
  return CleanRooted(std::string(cwd.data()) + "/" + dir);
}

std::string_view TypeByExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The last dot must belong to the last segment: in "/v1.2/readme" a slash follows it, so the
  // name has no extension. The empty result tells Serve to sniff the content and to ignore
  // compressed siblings.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  const std::string ext = ToLowerASCII(name.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

// A small content sniffer for names without a known extension.
std::string_view SniffType(std::string_view head) {
  // substr clamps to the length of head, so a head shorter than the signature compares unequal
  // instead of reading past its end.
  auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("%PDF-")) return "application/pdf";
  // The length is given because the signature starts with a NUL, at which a plain literal would
  // end.
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  // The size test must come first: substr(8, 4) throws when head has fewer than 8 bytes.
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  std::string_view t = head;
  while (!t.empty() &&
         (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  // 14 is the length of "<!doctype html", the longer of the two prefixes, so no more than that is
  // copied and lowered.
  const std::string lowered = ToLowerASCII(t.substr(0, 14));
  if (lowered.starts_with("<!doctype html") || lowered.starts_with("<html"))
    return "text/html; charset=utf-8";
  // A control byte other than the usual text ones marks the content as binary. Bytes from 0x80 up
  // pass, so UTF-8 counts as text, and so does an empty head.
  for (const unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b)
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

// Holds a length, not an end. The last byte is start + length - 1, which needs a length of at
// least 1.
struct ByteRange {
  std::uint64_t start = 0, length = 0;
};

enum class RangeResult { None, One, Many, Unsatisfiable };

// "bytes=a-b", "bytes=a-", "bytes=-n", comma-separated. Only a single satisfiable
// range is served as such; several are answered with the whole file.
RangeResult ParseRange(std::string_view ranges, std::uint64_t size, ByteRange& out) {
  // A unit other than bytes gets the same answer as a malformed list, which Serve turns into 416.
  if (!ranges.starts_with("bytes=")) return RangeResult::Unsatisfiable;
  ranges.remove_prefix(6);
  // The whole of t must be digits: a sign, trailing text or a value beyond 64 bits makes it false.
  auto num = [](std::string_view t, std::uint64_t& v) {
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
  };
  int satisfiable = 0;
  bool any = false;
  // The bound is <= so that an empty list still runs once. After the last part pos becomes size +
  // 1, which ends the loop.
  for (size_t pos = 0; pos <= ranges.size();) {
    size_t comma = ranges.find(',', pos);
    if (comma == std::string_view::npos) comma = ranges.size();
    const std::string_view part = TrimBlank(ranges.substr(pos, comma - pos));
    pos = comma + 1;
    if (part.empty()) continue;
    any = true;
    const size_t dash = part.find('-');
    if (dash == std::string_view::npos) return RangeResult::Unsatisfiable;
    const std::string_view a = TrimBlank(part.substr(0, dash)),
                           b = TrimBlank(part.substr(dash + 1));
    ByteRange r;
    if (a.empty()) {  // the last n bytes
      std::uint64_t n = 0;
      if (!num(b, n)) return RangeResult::Unsatisfiable;
      // A suffix that selects no bytes is well formed but not satisfiable, so it is passed over
      // and later parts may still count.
      if (n == 0 || size == 0) continue;
      // A suffix longer than the file means all of it. With size 1000, "-200" gives start 800 and
      // length 200, while "-5000" gives start 0 and length 1000.
      n = std::min(n, size);
      r = {size - n, n};
    } else {
      std::uint64_t first = 0, last = 0;
      if (!num(a, first)) return RangeResult::Unsatisfiable;
      if (b.empty()) {
        last = size == 0 ? 0 : size - 1;
      } else if (!num(b, last) || last < first) {
        return RangeResult::Unsatisfiable;
      }
      // This also catches size 0, since first is then never below it, so size - 1 on the next line
      // cannot wrap around.
      if (first >= size) continue;
      // An end past the file is cut to its last byte: "900-2000" of 1000 bytes gives last 999, so
      // start 900 and length 100.
      last = std::min(last, size - 1);
      r = {first, last - first + 1};
    }
    // Only the first satisfiable range is stored. Parsing goes on, because a later malformed part
    // still rejects the whole header.
    if (++satisfiable == 1) out = r;
  }
  if (!any || satisfiable == 0) return RangeResult::Unsatisfiable;
  return satisfiable == 1 ? RangeResult::One : RangeResult::Many;
}

// Settings of one route. Serve is const and changes neither field, so one object can answer many
// requests.
struct Static {
  std::string prefix;
  std::string root;  // absolute, cleaned

  Task<Result<void>> Serve(Context& c) const;
};

// The entity tags of an If-Match or If-None-Match list; weak ones keep their "W/".
std::vector<std::string_view> EntityTags(std::string_view list) {
  std::vector<std::string_view> out;
  // Tags are found by their quotes rather than by splitting at commas, so a comma inside a tag
  // stays part of it. An unclosed or unquoted rest ends the scan and the tags found so far are
  // kept. The views point into the caller's list.
  while (!list.empty()) {
    list = TrimBlank(list);
    if (list.starts_with(',')) {
      list.remove_prefix(1);
      continue;
    }
    const size_t open = list.find('"');
    if (open == std::string_view::npos) break;
    const size_t close = list.find('"', open + 1);
    if (close == std::string_view::npos) break;
    // Cutting from the front of the list, not from the opening quote, is what keeps a "W/" before
    // it.
    out.push_back(TrimBlank(list.substr(0, close + 1)));
    list.remove_prefix(close + 1);
  }
  return out;
}

std::string_view Opaque(std::string_view tag) {
  return tag.starts_with("W/") ? tag.substr(2) : tag;
}

// Strong comparison (If-Match, If-Range): neither tag may be weak.
bool StrongMatch(std::string_view list, std::string_view etag) {
  if (TrimBlank(list) == "*") return true;
  for (const std::string_view t : EntityTags(list)) {
    // MakeETag never writes "W/", so a weak tag in the list differs from etag in its text and
    // needs no test of its own.
    if (t == etag) return true;
  }
  return false;
}

// Weak comparison (If-None-Match): the opaque parts match.
bool WeakMatch(std::string_view list, std::string_view etag) {
  if (TrimBlank(list) == "*") return true;
  for (const std::string_view t : EntityTags(list)) {
    if (Opaque(t) == Opaque(etag)) return true;
  }
  return false;
}

// Whether the conditional headers stop the request: 0 to serve, else 304 or 412.
int CheckConditions(const Request& req, std::time_t mtime, std::string_view etag) {
  const Headers& h = req.headers;
  const bool getOrHead = req.method == "GET" || req.method == "HEAD";
  // The order gives the precedence: If-Unmodified-Since is read only without If-Match, and
  // If-Modified-Since only without If-None-Match. A date that does not parse is ignored.
  if (h.Has("If-Match")) {
    if (!StrongMatch(h.Get("If-Match"), etag)) return 412;
  } else if (const auto ius = ParseHTTPDate(TrimBlank(h.Get("If-Unmodified-Since")))) {
    if (mtime > *ius) return 412;
  }
  if (h.Has("If-None-Match")) {
    if (WeakMatch(h.Get("If-None-Match"), etag)) return getOrHead ? 304 : 412;
    // Stops here even though no tag matched, so an If-Modified-Since beside it cannot turn a
    // changed file into a 304.
    return 0;
  }
  if (getOrHead) {
    if (const auto ims = ParseHTTPDate(TrimBlank(h.Get("If-Modified-Since")))) {
      if (mtime <= *ims) return 304;
    }
  }
  return 0;
}

// A strong tag from what changes whenever the bytes do (size and modification time in
// nanoseconds), and the coding, so each stored copy has its own.
std::string MakeETag(const struct stat& st, std::string_view coding) {
  // Example: 255 bytes modified exactly one second after the epoch, sent as gzip, give
  // "ff-3b9aca00-gzip" inside the quotes.
  const auto ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL +
                  static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  std::string tag = fmt::format("\"{:x}-{:x}", static_cast<std::uint64_t>(st.st_size), ns);
  if (!coding.empty()) {
    tag.push_back('-');
    tag.append(coding);
  }
  tag.push_back('"');
  return tag;
}

// A name with a content hash before its extension ("app.3f2a9c81d0e4.css") never
// changes its bytes: a new build writes a new name.
bool HashedName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t ext = name.rfind('.');
  if (ext == std::string_view::npos || ext == 0) return false;
  // ext is at least 1 here, so ext - 1 cannot wrap. The part between the last two dots is the
  // candidate hash.
  const size_t dot = name.rfind('.', ext - 1);
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view hash = name.substr(dot + 1, ext - dot - 1);
  // Keeps short middle parts from passing as hashes, such as "min" in "app.min.css". Serve lets
  // clients keep a matching name for a year.
  if (hash.size() < 8) return false;
  return std::all_of(hash.begin(), hash.end(),
                     [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

// A compressed copy stored beside the file (".br", ".gz"): open, regular and not older
// than the file, else -1.
int OpenSibling(const std::string& full, std::string_view suffix, const struct stat& orig,
                struct stat& st) {
  const std::string name = full + std::string(suffix);
  // O_NONBLOCK keeps the open from waiting if the name is a FIFO, which the regular-file test
  // below then turns away.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  // Times are compared in whole seconds, so a copy made in the same second as the file is
  // accepted. On success the caller owns the descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec < orig.st_mtim.tv_sec) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Task<Result<void>> Static::Serve(Context& c) const {
  const Request& req = c.Req();
  std::string name;
  if (req.rawPath.starts_with(prefix)) {
    const std::string_view raw = std::string_view(req.rawPath).substr(prefix.size());
    const auto pv = boost::urls::make_pct_string_view(raw);
    if (!pv) co_return Fail(HTTPError(400, std::nullopt, Error("invalid URL escape")));
    // Decoding comes before CleanRooted so that escaped dots and slashes are cleaned too:
    // "%2e%2e%2fa" becomes "../a", then "/a" below root.
    name = pv->decode();
  } else if (req.path.starts_with(prefix)) {
    name = req.path.substr(prefix.size());
  } else {
    name = req.path;
  }
  // open() takes a C string and would stop at the NUL, opening a different name from the one asked
  // for.
  if (name.find('\0') != std::string::npos) co_return Fail(HTTPError(404));
  // Taken before cleaning, which drops the final slash. It decides below between redirect, index
  // page and 404.
  const bool trailingSlash = !name.empty() && name.back() == '/';
  std::string full = root;
  if (const std::string rel = CleanRooted(name); rel != "/") full += rel;

  File f(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // errno still belongs to the open above, so no call that may change it can go between the two.
  if (f.fd < 0) co_return Fail(HTTPError(errno == EACCES ? 403 : 404));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) co_return Fail(HTTPError(404));

  if (S_ISDIR(st.st_mode)) {
    if (!trailingSlash) {
      // Built from the undecoded path and the query, so escapes and parameters survive the
      // redirect.
      std::string location = (req.rawPath.empty() ? req.path : req.rawPath) + "/";
      if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
      c.ResponseHeaders().Set("Location", location);
      co_return co_await c.WriteHeader(301);
    }
    full += full.back() == '/' ? "index.html" : "/index.html";
    File index(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // Overwrites st with the index file's data, which everything below relies on.
    if (index.fd < 0 || ::fstat(index.fd, &st) != 0 || !S_ISREG(st.st_mode))
      co_return Fail(HTTPError(404));
    // After the swap index holds the directory's descriptor and closes it at the end of this
    // block, while f keeps the page open.
    std::swap(f.fd, index.fd);
  } else if (!S_ISREG(st.st_mode) || trailingSlash) {
    co_return Fail(HTTPError(404));
  }

  Headers& rh = c.ResponseHeaders();
  // The content type is the file's, whichever stored copy is sent.
  std::string_view type = TypeByExtension(full);
  // Tested on the name without ".br" or ".gz". A Cache-Control already on the response wins.
  if (HashedName(full) && !rh.Has("Cache-Control"))
    rh.Set("Cache-Control", "public, max-age=31536000, immutable");

  // A copy compressed at build, when the client takes its coding (only for names whose
  // type the extension gives: sniffing would read the compressed bytes).
  std::string_view coding;
  if (!type.empty()) {
    struct stat brSt {
    }, gzSt{};
    File br(OpenSibling(full, ".br", st, brSt));
    File gz(OpenSibling(full, ".gz", st, gzSt));
    if (br.fd >= 0 || gz.fd >= 0) {
      // Added whenever a compressed copy exists, even if the plain file is sent, because the
      // choice depends on that header and shared caches must know it.
      rh.Add("Vary", "Accept-Encoding");
      switch (NegotiateCoding(req.headers.Get("Accept-Encoding"), br.fd >= 0, gz.fd >= 0)) {
        case ContentCoding::Brotli:
          coding = "br";
          std::swap(f.fd, br.fd);
          // The stat data must change together with the descriptor: length, ETag, Last-Modified
          // and ranges all describe the bytes actually sent.
          st = brSt;
          break;
        case ContentCoding::Gzip:
          coding = "gzip";
          std::swap(f.fd, gz.fd);
          st = gzSt;
          break;
        case ContentCoding::Identity:
          break;
      }
    }
  }
  if (!coding.empty()) rh.Set("Content-Encoding", coding);

  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::time_t mtime = st.st_mtim.tv_sec;
  const std::string etag = MakeETag(st, coding);
  rh.Set("ETag", etag);
  if (mtime > 0) rh.Set("Last-Modified", FormatHTTPDate(mtime));

  // Runs after ETag and Last-Modified are set, so that a 304 carries them.
  if (const int cond = CheckConditions(req, mtime, etag); cond == 304) {
    co_return co_await c.WriteHeader(304);
  } else if (cond == 412) {
    co_return Fail(HTTPError(412));
  }

  // The content type: by extension, else by the first bytes.
  std::vector<char> buf(
      static_cast<size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kPiece)));
  if (type.empty()) {
    // pread leaves the file offset alone. The buffer has at least one byte even for an empty file,
    // and a failed or empty read is sniffed as empty text.
    const ssize_t n = ::pread(f.fd, buf.data(), std::min<size_t>(buf.size(), 512), 0);
    type = SniffType(std::string_view(buf.data(), n > 0 ? static_cast<size_t>(n) : 0));
  }

  ByteRange range{0, size};
  int status = 200;
  const std::string_view rangeHeader = req.headers.Get("Range");
  bool rangeApplies = !rangeHeader.empty() && (req.method == "GET" || req.method == "HEAD");
  if (rangeApplies && req.headers.Has("If-Range")) {
    const std::string_view ifRange = TrimBlank(req.headers.Get("If-Range"));
    // A quote or "W/" marks a tag, anything else is read as a date. If the validator does not
    // match, the Range header is dropped and the whole file goes out with 200.
    if (ifRange.starts_with('"') || ifRange.starts_with("W/")) {
      rangeApplies = StrongMatch(ifRange, etag);
    } else {
      const auto ir = ParseHTTPDate(ifRange);
      // The date must equal the file's second exactly. A later one does not count, unlike in
      // If-Modified-Since.
      rangeApplies = ir && *ir == mtime;
    }
  }
  if (rangeApplies) {
    ByteRange r;
    switch (ParseRange(rangeHeader, size, r)) {
      case RangeResult::Unsatisfiable:
        rh.Set("Content-Range", "bytes */" + std::to_string(size));
        co_return Fail(HTTPError(416));
      case RangeResult::One:
        range = r;
        status = 206;
        // For start 800 and length 200 of 1000 this writes "bytes 800-999/1000". ParseRange never
        // reports One with length 0, so the subtraction cannot wrap.
        rh.Set("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                    std::to_string(r.start + r.length - 1) + "/" +
                                    std::to_string(size));
        break;
      case RangeResult::Many:
      case RangeResult::None:
        break;
    }
  }
  if (!rh.Has("Content-Type")) rh.Set("Content-Type", type);
  rh.Set("Accept-Ranges", "bytes");
  // Promises exactly the bytes the loop below sends. It must be set before WriteHeader, and HEAD
  // gets the same headers without the loop.
  rh.Set("Content-Length", std::to_string(range.length));
  if (auto r = co_await c.WriteHeader(status); !r) co_return r;
  if (req.method == "HEAD") co_return Result<void>{};

  // Pieces, never the whole file at once.
  std::uint64_t off = range.start, left = range.length;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
    const ssize_t n = ::pread(f.fd, buf.data(), want, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    // The status and length have already been passed to WriteHeader, so an error status is no
    // longer possible. Ending the connection shows the client that the body is short.
    if (n <= 0) {
      // The file shrank or failed under us: the answer cannot be completed.
      c.CloseConnection(true);
      co_return Fail(Errorf("read {}: {}", full, n < 0 ? std::strerror(errno) : "unexpected end"));
    }
    if (auto r = co_await c.Write(std::string_view(buf.data(), static_cast<size_t>(n))); !r)
      co_return r;
    // Advances by what was read, not by what was wanted, so a short read just leads to another
    // round.
    off += static_cast<std::uint64_t>(n);
    left -= static_cast<std::uint64_t>(n);
  }
  co_return Result<void>{};
}

}  // namespace

Handler StaticFiles(std::string prefix, std::string dir) {
  // A relative dir is resolved once, here, so a later change of working directory does not move
  // the root. Copies of the handler share one Static. The task from Serve uses it through this, so
  // a copy of the handler must live until that task ends.
  auto s = std::make_shared<const Static>(Static{std::move(prefix), AbsoluteDir(dir)});
  return [s](Context& c) -> Task<Result<void>> { return s->Serve(c); };
}

}  // namespace storefront::web
