#include "web/context.hpp"

#include <algorithm>

#include "core/host_port.hpp"
#include "web/compress.hpp"

namespace storefront::web {

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

// The views point into fields_, so they must not be used after a Set, Add or Del on the same
// object.
std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFold(k, name)) out.emplace_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return true;
  }
  return false;
}

// The first match is overwritten in place, keeping its position and its stored spelling of the
// name; the field is appended only when no match exists.
void Headers::Set(std::string_view name, std::string_view value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (!EqualFold(it->first, name)) continue;
    it->second.assign(value);
    // Drop any further fields of the same name.
    auto rest = std::remove_if(it + 1, fields_.end(),
                               [&](const Field& f) { return EqualFold(f.first, name); });
    fields_.erase(rest, fields_.end());
    return;
  }
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return EqualFold(f.first, name); });
}

namespace {
// Splits "a=1&b&c=" into parameters; `fn(name, value)` returns true to stop.
template <class Fn>
void ForEachQueryParam(std::string_view q, Fn&& fn) {
  while (!q.empty()) {
    const size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    // The rest is cut off before the callback runs, so the continue for an empty part ("a=1&&b")
    // still advances.
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives "a" and "b=c", while "b" and "b=" both give an
    // empty value.
    const size_t eq = part.find('=');
    if (fn(part.substr(0, eq),
           eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1)))
      return;
  }
}

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && HexVal(s[i + 1]) >= 0 && HexVal(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool Request::HasQueryParam(std::string_view name) const {
  bool found = false;
  ForEachQueryParam(rawQuery, [&](std::string_view k, std::string_view) {
    // The stored name is decoded before comparing, so "a%62=1" matches "ab"; the caller passes the
    // plain name.
    found = DecodeQueryComponent(k) == name;
    return found;
  });
  return found;
}

std::optional<std::string> Request::QueryParam(std::string_view name) const {
  std::optional<std::string> out;
  ForEachQueryParam(rawQuery, [&](std::string_view k, std::string_view v) {
    if (DecodeQueryComponent(k) != name) return false;
    out = DecodeQueryComponent(v);
    return true;
  });
  return out;
}

namespace {
// A cookie name must be a token.
bool ValidCookieName(std::string_view n) {
  if (n.empty()) return false;
  // Bytes are read as unsigned so that those from 0x80 up fail the range test instead of turning
  // negative.
  for (const unsigned char c : n) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
      case '(':
      case ')':
      case '<':
      case '>':
      case '@':
      case ',':
      case ';':
      case ':':
      case '\\':
      case '"':
      case '/':
      case '[':
      case ']':
      case '?':
      case '=':
      case '{':
      case '}':
        return false;
      default:
        break;
    }
  }
  return true;
}
}  // namespace

// Parts with an invalid name are skipped without dropping the rest, and repeated names are all
// kept. For example, "a=1; ; b=\"x\"; flag" gives a with "1", b with "x" and flag with an empty
// value.
std::vector<Cookie> Request::Cookies() const {
  std::vector<Cookie> out;
  for (const auto& [k, v] : headers) {
    if (!EqualFold(k, "Cookie")) continue;
    std::string_view line = v;
    while (!line.empty()) {
      const size_t semi = line.find(';');
      std::string_view part = TrimBlank(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view{} : line.substr(semi + 1);
      if (part.empty()) continue;
      const size_t eq = part.find('=');
      std::string_view name = TrimBlank(part.substr(0, eq));
      std::string_view val =
          eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (!ValidCookieName(name)) continue;
      // A value in double quotes is taken without them.
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"')
        val = val.substr(1, val.size() - 2);
      out.push_back(Cookie{std::string(name), std::string(val)});
    }
  }
  return out;
}

std::string Request::RemoteIP() const {
  const auto hp = SplitHostOptionalPort(remoteAddr);
  // An address that does not split is returned whole rather than as an empty string.
  return std::string(hp ? hp->Host : std::string_view(remoteAddr));
}

Context::Context(Request req, Transport& transport, RequestContext rc)
    : Context(std::move(req), transport, std::move(rc), Headers()) {}

Context::Context(Request req, Transport& transport, RequestContext rc, Headers responseStorage)
    : req_(std::move(req)),
      transport_(transport),
      rc_(std::move(rc)),
      respHeaders_(std::move(responseStorage)) {
  // Fields left over from an earlier answer are dropped here, while the vector's capacity is kept.
  respHeaders_.clear();
  respHeaders_.reserve(8);  // an answer's usual fields without regrowing
}

// Defined here because the header only forward-declares Encoder, and destroying the unique_ptr
// needs the complete type.
Context::~Context() = default;

namespace {

// Adds "Accept-Encoding" to Vary unless it is there already (or Vary is "*").
void AddVaryAcceptEncoding(Headers& h) {
  for (const std::string_view v : h.Values("Vary")) {
    if (TrimBlank(v) == "*" || HasToken(v, "Accept-Encoding")) return;
  }
  h.Add("Vary", "Accept-Encoding");
}

}  // namespace

// Runs from WriteHeader before the head is sent, since it edits the headers that go out with it.
void Context::StartEncoding(int status) {
  compressWanted_ = false;
  if ((status >= 100 && status < 200) || status == 204 || status == 304) return;
  if (respHeaders_.Has("Content-Encoding")) return;
  // Added before the coding is chosen, so an answer left uncompressed also tells caches that it
  // depended on Accept-Encoding.
  AddVaryAcceptEncoding(respHeaders_);
  const ContentCoding coding = NegotiateCoding(req_.headers.Get("Accept-Encoding"));
  if (coding == ContentCoding::Identity) return;
  // HEAD carries the headers of the compressed answer and no body at all.
  if (req_.method != "HEAD") {
    encoder_ = NewEncoder(coding);
    // Returning before Content-Encoding is set keeps the head truthful about the plain body.
    if (!encoder_) return;  // the library could not start: answer uncompressed
  }
  respHeaders_.Set("Content-Encoding", CodingToken(coding));
  respHeaders_.Del("Content-Length");  // the length of the other representation
}

namespace {

// Gives WriteHeader an already successful task to return, as it is not a coroutine itself.
Task<Result<void>> Done() { co_return Result<void>{}; }

}  // namespace

// WriteHeader and Write hand the transport's task back without a frame of their own on
// the usual path; callers await them at once, so the state they set is the same.
Task<Result<void>> Context::WriteHeader(int status) {
  if (committed_) return Done();
  // Set before the transport's task is awaited, so the response counts as committed even if
  // sending the head then fails.
  committed_ = true;
  status_ = status;
  if (compressWanted_) StartEncoding(status);
  return transport_.WriteHead(status, respHeaders_);
}

Task<Result<void>> Context::WriteEncoded() {
  // An encoder may take input without producing output yet; nothing is sent in that case.
  if (encoded_.empty()) co_return Result<void>{};
  auto r = co_await transport_.WriteBody(encoded_);
  // Cleared only after the await, because the transport reads from this buffer until then; it is
  // cleared on failure too.
  encoded_.clear();
  co_return r;
}

Task<Result<void>> Context::Write(std::string_view data) {
  // The direct path needs a sent head, no encoder and some data; every other case needs several
  // steps and goes to the coroutine. The bytes behind data must stay valid until the returned task
  // completes.
  if (!committed_ || encoder_ || data.empty()) return WriteSlow(data);
  written_ += data.size();
  return transport_.WriteBody(data);
}

Task<Result<void>> Context::WriteSlow(std::string_view data) {
  if (!committed_) {
    // This may open encoder_, so the encoder is tested only afterwards. An empty write still
    // commits the head.
    auto r = co_await WriteHeader(status_);
    if (!r) co_return r;
  }
  if (data.empty()) co_return Result<void>{};
  // Counts the caller's bytes, before compression and before the transport reports success.
  written_ += data.size();
  if (!encoder_) co_return co_await transport_.WriteBody(data);
  if (!encoder_->Write(data, encoded_)) co_return Fail(Error("compress body"));
  pendingFlush_ = true;
  co_return co_await WriteEncoded();
}

// Commits the head if needed, then drains the encoder before flushing the transport, so the bytes
// the encoder held back go out too. Without new input since the last flush the encoder is left
// alone, but the transport is still flushed.
Task<Result<void>> Context::Flush() {
  if (!committed_) {
    auto r = co_await WriteHeader(status_);
    if (!r) co_return r;
  }
  if (encoder_ && pendingFlush_) {
    pendingFlush_ = false;
    if (!encoder_->Flush(encoded_)) co_return Fail(Error("compress body"));
    if (auto r = co_await WriteEncoded(); !r) co_return r;
  }
  co_return co_await transport_.Flush();
}

Task<Result<void>> Context::Finish() {
  if (!encoder_) co_return Result<void>{};
  // Moving the encoder out first makes Encoding() false and a second Finish a no-op, even when
  // this one fails.
  const std::unique_ptr<Encoder> enc = std::move(encoder_);
  if (!enc->Finish(encoded_)) co_return Fail(Error("compress body"));
  co_return co_await WriteEncoded();
}

// Leaves committed_ and status_ untouched, so the final head can still follow.
Task<Result<void>> Context::WriteInterim(int status, const Headers& headers) {
  co_return co_await transport_.WriteInterim(status, headers);
}

Task<Result<size_t>> Context::ReadBody(std::span<char> buf) {
  co_return co_await transport_.ReadBody(buf);
}

Result<std::unique_ptr<RawConn>> Context::Hijack() { return transport_.Hijack(); }

// Finds the key's slot or claims the next free one. A claimed slot already counts in n_, so
// callers fill it at once; null means the table is full and the key is new.
ExchangeNotes::Note* ExchangeNotes::Slot(std::string_view key) {
  for (size_t i = 0; i < n_; ++i) {
    if (notes_[i].key == key) return &notes_[i];
  }
  if (n_ == kCapacity) return nullptr;
  notes_[n_].key = key;
  return &notes_[n_++];
}

void ExchangeNotes::SetInt(std::string_view key, std::optional<std::int64_t> v) {
  if (Note* n = Slot(key)) {
    // A missing value is stored as Null with num 0. A reused slot may keep old text, so readers
    // must go by kind.
    n->kind = v ? Note::Kind::Int : Note::Kind::Null;
    n->num = v.value_or(0);
  }
}

void ExchangeNotes::SetText(std::string_view key, std::string_view constantText) {
  if (Note* n = Slot(key)) {
    n->kind = Note::Kind::Text;
    n->text = constantText;
  }
}

const ExchangeNotes::Note* ExchangeNotes::Find(std::string_view key) const {
  for (size_t i = 0; i < n_; ++i) {
    if (notes_[i].key == key) return &notes_[i];
  }
  return nullptr;
}

}  // namespace storefront::web
