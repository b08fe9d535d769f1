// The connection's life: accepting, the serve loop over fresh exchanges, the record
// of each exchange, handing the socket over, and the lingering close.
#include <sys/socket.h>

#include <cstring>
#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "log/logger.hpp"
#include "web/connection.hpp"
#include "web/wire.hpp"

namespace storefront::web::detail {

namespace {

// Lingering close, as nginx does it: after the answer, what the client still sends is
// read and dropped until it closes, so the answer is not lost under a reset. Each read
// may wait kLingerWait (less while shutting down), the whole linger at most kLingerTime.
constexpr auto kLingerWait = std::chrono::seconds(2);
constexpr auto kLingerWaitClosing = std::chrono::milliseconds(500);
constexpr auto kLingerTime = std::chrono::seconds(10);

std::string FormatEndpoint(const tcp::endpoint& ep) {
  asio::ip::address a = ep.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string out;
  if (a.is_v6()) {
    out = "[" + a.to_string() + "]";
  } else {
    out = a.to_string();
  }
  out.push_back(':');
  AppendNumber(out, ep.port());
  return out;
}

class RawConnImpl final : public RawConn {
 public:
  RawConnImpl(std::shared_ptr<HijackedSocket> s, std::string leftover)
      : s_(std::move(s)), leftover_(std::move(leftover)) {}
  ~RawConnImpl() override { Close(); }

  Task<Result<size_t>> ReadSome(std::span<char> buf) override {
    if (pos_ < leftover_.size()) {
      const size_t n = std::min(buf.size(), leftover_.size() - pos_);
      std::memcpy(buf.data(), leftover_.data() + pos_, n);
      pos_ += n;
      if (pos_ == leftover_.size()) {
        std::string().swap(leftover_);
        pos_ = 0;
      }
      co_return n;
    }
    if (buf.empty()) co_return size_t{0};
    auto [ec, n] = co_await s_->sock.async_read_some(asio::buffer(buf.data(), buf.size()), kTuple);
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return Fail(Errorf("read: {}", ec.message()));
    co_return n;
  }

  Task<Result<void>> WriteAll(std::string_view data) override {
    auto [ec, n] =
        co_await asio::async_write(s_->sock, asio::buffer(data.data(), data.size()), kTuple);
    if (ec) co_return Fail(Errorf("write: {}", ec.message()));
    co_return Result<void>{};
  }

  void ShutdownWrite() override {
    boost::system::error_code ec;
    s_->sock.shutdown(tcp::socket::shutdown_send, ec);
  }

  void Close() override {
    boost::system::error_code ec;
    if (s_->sock.is_open()) s_->sock.close(ec);
  }

 private:
  std::shared_ptr<HijackedSocket> s_;
  std::string leftover_;
  size_t pos_ = 0;
};

}  // namespace

// ---- shared state and worker ----

void ServerState::ConnectionGone() {
  if (active.fetch_sub(1) == 1 && closing.load()) {
    const MutexLock lock(mu);
    cv.NotifyAll();
  }
}

void Worker::CloseIdle() {
  for (Connection* c : conns) c->CloseIfIdle();
}

void Worker::CloseAll() {
  for (Connection* c : conns) c->ForceClose();
  for (auto& weak : hijacked) {
    if (auto s = weak.lock()) {
      boost::system::error_code ec;
      s->sock.close(ec);
    }
  }
  hijacked.clear();
}

// ---- spare storage ----

namespace {

// Blocks kept per thread: enough for the requests one thread reads at once in
// ordinary traffic, little memory (512 KiB) when a burst has passed.
constexpr size_t kMaxSpareBlocks = 256;

struct SpareBlocks {
  SpareBlocks() { blocks.reserve(kMaxSpareBlocks); }  // giving a block back never allocates
  std::vector<char*> blocks;
  ~SpareBlocks() {
    for (char* p : blocks) ::operator delete(p);
  }
};

thread_local SpareBlocks tSpareBlocks;

}  // namespace

char* ReadBlockAlloc::allocate(size_t n) {
  if (n == kBlock && !tSpareBlocks.blocks.empty()) {
    char* p = tSpareBlocks.blocks.back();
    tSpareBlocks.blocks.pop_back();
    return p;
  }
  return static_cast<char*>(::operator new(n));
}

void ReadBlockAlloc::deallocate(char* p, size_t n) noexcept {
  if (n == kBlock && tSpareBlocks.blocks.size() < kMaxSpareBlocks) {
    tSpareBlocks.blocks.push_back(p);
    return;
  }
  ::operator delete(p);
}

std::unique_ptr<ExchangeSlot> SparePool::TakeExchange() {
  if (exchanges.empty()) return std::make_unique<ExchangeSlot>();
  auto slot = std::move(exchanges.back());
  exchanges.pop_back();
  return slot;
}

void SparePool::GiveExchange(std::unique_ptr<ExchangeSlot> slot) {
  if (exchanges.size() < kMaxExchanges) exchanges.push_back(std::move(slot));
}

void SparePool::TakeString(std::string& s) {
  if (s.capacity() > std::string().capacity() || strings.empty()) return;
  s.swap(strings.back());
  strings.pop_back();
}

void SparePool::GiveString(std::string& s) {
  const size_t cap = s.capacity();
  if (!s.empty() || cap <= std::string().capacity()) return;
  if (strings.size() < kMaxStrings && cap <= kMaxStringCapacity) {
    strings.push_back(std::move(s));
  }
  std::string().swap(s);
}

Headers SparePool::TakeHeaders() {
  if (headers.empty()) return Headers();
  Headers h = std::move(headers.back());
  headers.pop_back();
  return h;
}

void SparePool::GiveHeaders(Headers& h) {
  h.clear();
  if (headers.size() < kMaxHeaders) headers.push_back(std::move(h));
}

void StartConnection(Worker& w, tcp::socket sock) {
  auto c = std::make_shared<Connection>(w, std::move(sock));
  Connection& conn = *c;
  // The completion handler keeps the connection alive while its loop runs; a wrapper
  // coroutine would cost every connection another frame.
  asio::co_spawn(w.io, conn.Run(), [c = std::move(c)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::Default().Error("http connection failed", {{"error", ex.what()}});
    } catch (...) {
      log::Default().Error("http connection failed", {{"error", "unknown exception"}});
    }
  });
}

// ---- connection ----

Connection::Connection(Worker& w, tcp::socket sock)
    : w_(w),
      stream_(std::move(sock)),
      rbuf_(w.state.opts.headerLimit + 2 * kReadSize),
      ex_(w.spare),
      bgSignal_(stream_.get_executor()),
      sendSignal_(stream_.get_executor()) {
  w_.conns.insert(this);
  w_.state.ConnectionOpened();
  boost::system::error_code ec;
  // Send writes synchronously first: it must return at once when the socket is full.
  // (A socket that refuses is closed, and the connection ends at its first read.)
  stream_.socket().non_blocking(true, ec);
  if (ec) stream_.socket().close(ec);
  const auto ep = stream_.socket().remote_endpoint(ec);
  if (!ec) remote_ = FormatEndpoint(ep);
}

Connection::~Connection() {
  w_.conns.erase(this);
  if (counted_) w_.state.ConnectionGone();
}

Task<void> Connection::Run() {
  for (bool first = true;; first = false) {
    LendBuffers();
    bool more = false;
    if (bgReading_ && rbuf_.size() == 0 && !w_.state.closing && !peerClosed_ && !broken_) {
      // A kept-alive connection waits for its next request in this frame, not in
      // nested ones, so an idle connection holds as little as possible. The watch
      // reads the first bytes; the wait lasts at most the idle limit.
      phase_ = Phase::Idle;
      const auto until = Clock::now() + Opts().idleTimeout;
      bool expired = false;
      while (bgReading_ && !expired) {
        bgSignal_.expires_at(until);
        auto [ec] = co_await bgSignal_.async_wait(kTuple);
        expired = !ec && bgReading_;
      }
      if (expired) {
        boost::system::error_code ec;
        stream_.socket().cancel(ec);
        co_await WaitBackgroundRead();
      }
      more = !expired && rbuf_.size() > 0;
    } else {
      more = co_await WaitForBytes(first);
    }
    if (!more) break;
    BorrowBuffers();
    ex_.emplace(Opts().headerLimit, Opts().maxHeaderFields, std::move(spareHeld_),
                w_.spare.TakeHeaders());
    if (co_await ReadHead(first)) co_await ServeRequest();
    EndExchange();
    if (hijacked_) co_return;
    if (!keepAlive_) break;
  }
  co_await Close();
}

Task<void> Connection::ServeRequest() {
  BuildRequest();
  phase_ = Phase::Active;
  Exchange& ex = *ex_;
  ex.served = true;
  // Counted until its answer is out: a shutdown deadline that closes it cuts a request.
  // A connection waiting, reading a head or lingering loses nothing asked of it.
  ex.settled = false;
  w_.state.serving.fetch_add(1);
  if (ex.parser.badExpect) {
    co_await WriteSimpleAnswer(417);
    co_return;
  }
  ex.cancel.emplace();
  Context& c =
      ex.ctx.emplace(std::move(ex.req), *this, ex.cancel->Context(), w_.spare.TakeHeaders());
  ex.running = true;
  if (ex.bodyDone) StartBackgroundRead();
  std::exception_ptr failure;
  try {
    co_await w_.state.app.Serve(c);
    if (!hijacked_ && !c.Committed()) (void)co_await c.WriteHeader(c.Status());
    // A failed write shows as broken_ below.
    if (!hijacked_ && c.Encoding()) (void)co_await c.Finish();
  } catch (...) {
    failure = std::current_exception();
  }
  ex.running = false;
  if (hijacked_) co_return;
  if (failure) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::Default().Error("http handler exception", {{"remote_addr", remote_}, {"error", what}});
    if (!ex.wireCommitted && !broken_ && !aborted_) {
      co_await WriteSimpleAnswer(500);
    } else {
      ex.closeAfter = true;
    }
    co_return;
  }
  if (!co_await FinishResponse()) {
    ex.closeAfter = true;
    co_return;
  }
  Settle();
  if (!ex.bodyDone && !WillClose()) co_await DrainBody();
}

void Connection::Settle() {
  if (ex_->settled) return;
  ex_->settled = true;
  w_.state.serving.fetch_sub(1);
}

void Connection::EndExchange() {
  Settle();
  Exchange& ex = *ex_;
  if ((ex.served || ex.answered) && Opts().onExchangeEnd) {
    static const ExchangeNotes kNoNotes;
    const Request& req = ex.ctx ? ex.ctx->Req() : ex.req;
    ExchangeRecord rec;
    if (ex.layerAnswer) {
      rec.requestID = ex.requestID;
    } else if (ex.ctx) {
      rec.requestID = ex.ctx->ResponseHeaders().Get("X-Request-Id");
    }
    rec.method = req.method;
    rec.path = req.path;
    // Who ended an answer early decides what the record says: a client that left is
    // 499, as nginx logs it; the server giving up before any status is 500.
    const bool clientLeft =
        !aborted_ && (ex.goneBeforeEnd || (!ex.complete && (peerClosed_ || broken_)));
    if (ex.timedOut && !ex.complete) {
      rec.status = 408;  // the body stopped coming; the connection was closed
    } else if (clientLeft && !hijacked_) {
      rec.status = 499;
    } else if (!ex.answered) {
      rec.status = 500;
    } else {
      rec.status = ex.status;
    }
    rec.bytes = ex.bodySent;
    rec.duration = Clock::now() - ex.start;
    rec.remoteAddr = remote_;
    rec.notes = ex.ctx ? &ex.ctx->Notes() : &kNoNotes;
    Opts().onExchangeEnd(rec);
  }
  if (ex.served || ex.answered) lingerAfter_ = ex.answered;
  keepAlive_ = ex.served && !WillClose();
  spareHeld_ = std::move(ex.held);
  if (ex.ctx) {
    w_.spare.GiveHeaders(ex.ctx->Req().headers);
    w_.spare.GiveHeaders(ex.ctx->ResponseHeaders());
  } else {
    w_.spare.GiveHeaders(ex.req.headers);
  }
  ex_.reset();
}

void Connection::LendBuffers() {
  // A deferred flush may still be writing sending_; out_ is empty between exchanges
  // unless a write failed, and then it is cleared with the connection.
  if (!writing_) w_.spare.GiveString(sending_);
  w_.spare.GiveString(out_);
  w_.spare.GiveString(spareHeld_);
}

void Connection::BorrowBuffers() {
  w_.spare.TakeString(out_);
  if (!writing_) w_.spare.TakeString(sending_);
  w_.spare.TakeString(spareHeld_);
}

bool Connection::WillClose() const {
  if (aborted_ || broken_ || peerClosed_ || w_.state.closing) return true;
  if (!ex_) return false;
  const Exchange& ex = *ex_;
  return ex.closeAfter || ex.bodyFailed || !ex.keepAliveReq || ex.handlerClose ||
         ex.framing == Framing::UntilClose;
}

Result<std::unique_ptr<RawConn>> Connection::Hijack() {
  if (hijacked_) return Fail("http: connection already hijacked");
  if (bgReading_) return Fail("http: hijack: the connection is being read");
  const Exchange& ex = *ex_;
  if ((ex.headWritten && ex.framing == Framing::Pending) || !out_.empty() || writing_)
    return Fail("http: hijack: flush the answer head first");
  std::string leftover = beast::buffers_to_string(rbuf_.data());
  rbuf_.consume(rbuf_.size());
  stream_.expires_never();
  auto hs = std::make_shared<HijackedSocket>(stream_.release_socket());
  std::erase_if(w_.hijacked, [](const auto& weak) { return weak.expired(); });
  w_.hijacked.push_back(hs);
  hijacked_ = true;
  if (counted_) {
    counted_ = false;
    w_.state.ConnectionGone();
  }
  return std::make_unique<RawConnImpl>(std::move(hs), std::move(leftover));
}

void Connection::CloseConnection(bool abort) {
  ex_->closeAfter = true;
  if (!abort || hijacked_) return;
  aborted_ = true;
  out_.clear();
  ex_->held.clear();
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

void Connection::CloseIfIdle() {
  if (phase_ != Phase::Idle || hijacked_) return;
  stream_.close();
}

void Connection::ForceClose() {
  if (ex_ && ex_->running) ex_->cancel->Cancel();
  if (hijacked_) return;
  aborted_ = true;
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

Task<void> Connection::Close() {
  if (hijacked_ || closed_) co_return;
  closed_ = true;
  phase_ = Phase::Closing;
  if (bgReading_) {
    boost::system::error_code ec;
    stream_.socket().cancel(ec);
    co_await WaitBackgroundRead();
  }
  // What a handler flushed before it failed still leaves, as it would have at once.
  if (flushWanted_ && !out_.empty() && !aborted_) {
    (void)co_await Send(out_);
    out_.clear();
  }
  co_await AwaitWrites();
  boost::system::error_code ec;
  if (lingerAfter_ && !aborted_ && !peerClosed_ && !broken_ && stream_.socket().is_open()) {
    // Close our side first and read what the client still sends for a moment, so
    // that closing with unread input does not reset the connection under the answer.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    const auto until = Clock::now() + kLingerTime;
    std::uint64_t total = 0;
    while (total < kDrainMax) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) break;
      const auto wait = w_.state.closing ? kLingerWaitClosing : kLingerWait;
      stream_.expires_after(std::min<Clock::duration>(left, wait));
      rbuf_.consume(rbuf_.size());
      auto [rec, n] = co_await stream_.async_read_some(rbuf_.prepare(kReadSize), kTuple);
      if (rec) break;
      total += n;
    }
  }
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

}  // namespace storefront::web::detail
