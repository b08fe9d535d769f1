// The per-request context of our HTTP framework: the request, a streaming
// response, a small value store and the request's cancellation signal.
// No Beast types here; the server implements Transport underneath.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include "core/error.hpp"
#include "core/request_context.hpp"
#include "core/task.hpp"
#include "core/text.hpp"

namespace storefront::web {

using storefront::Task;

// Header fields in arrival order, repeats kept; names compare case-insensitively.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // First value of the field, or "" when absent.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void reserve(size_t n) { fields_.reserve(n); }
  // Drops every field and keeps the storage, for the server to reuse.
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

// Header names and tokens compare as ASCII case-insensitive text.
using storefront::EqualFold;

struct Cookie {
  std::string Name;
  std::string Value;
};

// Form decoding of one query component: "+" is a blank, "%XX" a byte.
std::string DecodeQueryComponent(std::string_view s);

struct Request {
  std::string method;
  std::string target;    // request-target as received ("/a%20b?x=1")
  std::string rawPath;   // path part of target, still escaped
  std::string path;      // rawPath percent-decoded
  std::string rawQuery;  // after "?", without it
  std::string host;      // the Host header as received
  Headers headers;
  std::string remoteAddr;  // "ip:port" of the client connection ("[::1]:port" for IPv6)
  bool tls = false;        // the client connection is TLS
  unsigned version = 11;   // 10 or 11
  std::optional<std::uint64_t> contentLength;  // framing as parsed
  bool chunked = false;

  // Whether the query has a parameter of that name (any value, even empty).
  bool HasQueryParam(std::string_view name) const;
  // First value of a query parameter, decoded.
  std::optional<std::string> QueryParam(std::string_view name) const;
  // Every cookie of every Cookie header, in order.
  std::vector<Cookie> Cookies() const;
  // The IP part of remoteAddr.
  std::string RemoteIP() const;
  bool HasBody() const { return chunked || (contentLength && *contentLength > 0); }
};

// A raw byte stream of the client connection taken over after a protocol
// upgrade (101). Bytes the server had already buffered are returned first.
class RawConn {
 public:
  virtual ~RawConn() = default;
  // Reads at least one byte; 0 means the peer closed.
  virtual Task<Result<size_t>> ReadSome(std::span<char> buf) = 0;
  virtual Task<Result<void>> WriteAll(std::string_view data) = 0;
  // Half-close the write side (the other side finished sending).
  virtual void ShutdownWrite() = 0;
  virtual void Close() = 0;
};

// What a Context needs from the connection it serves. Implemented by the server
// and by the in-memory test transport.
class Transport {
 public:
  virtual ~Transport() = default;
  // Status line and headers. Framing: a "Content-Length" header is honoured as is;
  // otherwise HTTP/1.1 answers are chunked and HTTP/1.0 answers end with the connection.
  // The head may be held back and sent together with the first body bytes.
  virtual Task<Result<void>> WriteHead(int status, const Headers& headers) = 0;
  virtual Task<Result<void>> WriteBody(std::string_view data) = 0;
  virtual Task<Result<void>> Flush() = 0;
  // A 1xx interim answer (100 Continue, 103), sent at once.
  virtual Task<Result<void>> WriteInterim(int status, const Headers& headers) = 0;
  // Request body bytes as they arrive; 0 at the end of the body.
  virtual Task<Result<size_t>> ReadBody(std::span<char> buf) = 0;
  // Takes the connection over (after a 101 head was written); the server lets go of it.
  virtual Result<std::unique_ptr<RawConn>> Hijack() = 0;
  // Close the connection after this answer; with abort, at once (a truncated answer).
  virtual void CloseConnection(bool abort) = 0;
  virtual boost::asio::any_io_executor Executor() = 0;
};

// Facts the application attaches to an exchange for its access record (the session's
// state, an upstream's timing): a few fixed slots holding an integer, null or constant
// text, so noting them allocates nothing. Keys and texts must outlive the exchange
// (literals, static tables).
class ExchangeNotes {
 public:
  struct Note {
    enum class Kind : std::uint8_t { Null, Int, Text };
    std::string_view key;
    Kind kind = Kind::Null;
    std::int64_t num = 0;
    std::string_view text;
  };
  static constexpr size_t kCapacity = 8;

  // Replaces the note of that key or adds one; past the capacity a new key is dropped.
  void SetInt(std::string_view key, std::optional<std::int64_t> v);
  void SetText(std::string_view key, std::string_view constantText);
  // nullptr when absent.
  const Note* Find(std::string_view key) const;
  std::span<const Note> All() const { return {notes_.data(), n_}; }

 private:
  Note* Slot(std::string_view key);
  std::array<Note, kCapacity> notes_{};
  size_t n_ = 0;
};

class Encoder;

class Context {
 public:
  Context(Request req, Transport& transport, RequestContext rc);
  // The same, with the answer's fields kept in storage the server reuses.
  Context(Request req, Transport& transport, RequestContext rc, Headers responseStorage);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const Request& Req() const { return req_; }
  Request& Req() { return req_; }
  // Cancelled when the client goes away; handlers pass it to every statement.
  const RequestContext& Ctx() const { return rc_; }
  void SetCtx(RequestContext rc) { rc_ = std::move(rc); }

  // ---- response ----
  Headers& ResponseHeaders() { return respHeaders_; }
  const Headers& ResponseHeaders() const { return respHeaders_; }
  // The status recorded on the response: 200 until WriteHeader.
  int Status() const { return status_; }
  // True once WriteHeader ran (the status can no longer change).
  bool Committed() const { return committed_; }
  // Commits status and headers. A second call is ignored.
  Task<Result<void>> WriteHeader(int status);
  // Body bytes; commits with 200 first when needed.
  Task<Result<void>> Write(std::string_view data);
  Task<Result<void>> Flush();
  Task<Result<void>> WriteInterim(int status, const Headers& headers);
  // Bytes of body written so far, before any compression.
  std::uint64_t BytesWritten() const { return written_; }
  // Asks for the body to be compressed by the request's Accept-Encoding (brotli, else
  // gzip), decided when the head is written: "Vary: Accept-Encoding" is added, and a
  // body-less answer or one already carrying Content-Encoding stays as it is. Only for
  // answers we make ourselves, never for bytes passed through from elsewhere.
  void CompressBody() { compressWanted_ = true; }
  // Ends a compressed body; the server calls it when the handler is done. Without
  // compression it does nothing.
  Task<Result<void>> Finish();
  // A compressed body is open: Finish has something to do.
  bool Encoding() const { return encoder_ != nullptr; }

  // ---- request body and connection ----
  Task<Result<size_t>> ReadBody(std::span<char> buf);
  Result<std::unique_ptr<RawConn>> Hijack();
  void CloseConnection(bool abort = false) { transport_.CloseConnection(abort); }
  boost::asio::any_io_executor Executor() { return transport_.Executor(); }

  // ---- notes for the exchange's access record ----
  ExchangeNotes& Notes() { return notes_; }
  const ExchangeNotes& Notes() const { return notes_; }

  // ---- the application's value for this request ----
  // One typed value a stage attaches for everything after it, the outer stages
  // included once the inner ones return (the visit); it lives as long as the context.
  // Attached<T>() is null when nothing, or a value of another type, is attached.
  template <class T>
  void Attach(std::shared_ptr<T> value) {
    attached_ = std::move(value);
    attachedType_ = attached_ ? TypeTag<T>() : nullptr;
  }
  template <class T>
  T* Attached() const {
    return attachedType_ == TypeTag<T>() ? static_cast<T*>(attached_.get()) : nullptr;
  }

 private:
  Request req_;
  Transport& transport_;
  RequestContext rc_;
  Headers respHeaders_;
  int status_ = 200;
  bool committed_ = false;
  std::uint64_t written_ = 0;
  bool compressWanted_ = false;
  std::unique_ptr<Encoder> encoder_;  // set while a compressed body is open
  std::string encoded_;               // the encoder's output not yet written
  bool pendingFlush_ = false;         // input given to the encoder since its last flush
  std::shared_ptr<void> attached_;
  const void* attachedType_ = nullptr;

  void StartEncoding(int status);
  Task<Result<void>> WriteEncoded();
  Task<Result<void>> WriteSlow(std::string_view data);  // before the head, or compressed

  // A distinct address per type, without RTTI.
  template <class T>
  static const void* TypeTag() {
    static constexpr char tag = 0;
    return &tag;
  }
  ExchangeNotes notes_;
};

using Handler = std::function<Task<Result<void>>(Context&)>;
using Middleware = std::function<Handler(Handler next)>;
// Called with the error the whole chain returned, after the chain finished.
using ErrorHandler = std::function<Task<void>(const Error&, Context&)>;

}  // namespace storefront::web
