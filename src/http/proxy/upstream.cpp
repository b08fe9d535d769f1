#include "http/proxy/upstream.hpp"

#include <sys/socket.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <boost/asio/connect.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/proxy/spool.hpp"

namespace storefront::http::proxy {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// The buffers of spare scratches one loop keeps: about 160 that served small answers
// (25 KiB each), or 20 that carried long bodies.
constexpr size_t kMaxSpareBytes = 4 * 1024 * 1024;
// Free spool blocks one loop keeps (1 MiB): a held answer after another maps none.
constexpr size_t kMaxFreeBlocks = 16;

size_t ScratchBytes(const Scratch& s) {
  return sizeof s + s.cap + (s.up ? Scratch::kBufSize : 0) + s.head.capacity() + s.body.capacity() +
         s.ahead.capacity() + s.sending.capacity();
}

}  // namespace

std::string ErrorText(const boost::system::error_code& ec) {
  std::string m = ec.message();
  if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z' && !(m.size() > 1 && m[1] >= 'A' && m[1] <= 'Z')) {
    m[0] = static_cast<char>(m[0] - 'A' + 'a');
  }
  return m;
}

void Conn::Cancel() {
  boost::system::error_code ignored;
  sock_.cancel(ignored);
}

void Conn::Close() {
  boost::system::error_code ignored;
  sock_.close(ignored);
}

bool Conn::Usable() const {
  if (!sock_.is_open()) return false;
  char c;
  const ssize_t n =
      ::recv(const_cast<tcp::socket&>(sock_).native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

namespace {

std::string EndpointText(const tcp::endpoint& ep) {
  const auto a = ep.address();
  return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep.port());
}

// The reason OpenSSL gives for a refused certificate, when that is what failed.
std::string TLSFailure(SSL* ssl, const boost::system::error_code& ec) {
  const long v = SSL_get_verify_result(ssl);
  if (v != X509_V_OK) {
    return std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(v);
  }
  return "tls: handshake: " + ErrorText(ec);
}

}  // namespace

Task<Result<std::unique_ptr<Conn>>> Dial(asio::any_io_executor ex, const Target& t,
                                         asio::ssl::context* tls) {
  auto conn = std::make_unique<Conn>(ex);
  asio::steady_timer timer(ex);

  std::vector<tcp::endpoint> eps;
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(t.host, ec);
  const bool isAddress = !ec;
  unsigned short port = 0;
  const auto pr = std::from_chars(t.port.data(), t.port.data() + t.port.size(), port);
  if (pr.ec != std::errc{} || pr.ptr != t.port.data() + t.port.size()) {
    co_return Fail(fmt::format("dial tcp: address {}: invalid port", t.hostPort));
  }
  if (isAddress) {
    eps.emplace_back(addr, port);
  } else {
    tcp::resolver resolver(ex);
    timer.expires_after(30s);
    auto r =
        co_await (resolver.async_resolve(t.host, t.port, kAsTuple) || timer.async_wait(kAsTuple));
    if (r.index() == 1) co_return Fail(fmt::format("dial tcp: lookup {}: i/o timeout", t.host));
    auto [rec, results] = std::get<0>(std::move(r));
    if (rec) co_return Fail(fmt::format("dial tcp: lookup {}: {}", t.host, ErrorText(rec)));
    for (const auto& e : results) eps.push_back(e.endpoint());
  }

  timer.expires_after(30s);
  auto c = co_await (asio::async_connect(conn->sock_, eps, kAsTuple) || timer.async_wait(kAsTuple));
  if (c.index() == 1) {
    co_return Fail(fmt::format("dial tcp {}: i/o timeout", EndpointText(eps.front())));
  }
  auto [cec, ep] = std::get<0>(c);
  if (cec) {
    co_return Fail(
        fmt::format("dial tcp {}: connect: {}", EndpointText(eps.back()), ErrorText(cec)));
  }
  conn->sock_.set_option(tcp::no_delay(true), ec);
  // Synchronous writes return at once instead of blocking the loop (WriteNow); Asio's
  // own operations are not affected.
  conn->sock_.non_blocking(true, ec);
  if (ec) co_return Fail(fmt::format("dial tcp {}: {}", EndpointText(ep), ErrorText(ec)));
  conn->peer_ = EndpointText(ep);

  if (tls) {
    conn->tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(conn->sock_, *tls);
    SSL* ssl = conn->tls_->native_handle();
    if (!isAddress) {  // SNI carries names only
      SSL_set_tlsext_host_name(ssl, t.host.c_str());
    }
    conn->tls_->set_verify_mode(asio::ssl::verify_peer);
    conn->tls_->set_verify_callback(asio::ssl::host_name_verification(t.host));
    timer.expires_after(10s);
    auto h = co_await (conn->tls_->async_handshake(asio::ssl::stream_base::client, kAsTuple) ||
                       timer.async_wait(kAsTuple));
    if (h.index() == 1) co_return Fail("tls: handshake timeout");
    auto [hec] = std::get<0>(h);
    if (hec) co_return Fail(TLSFailure(ssl, hec));
  }
  co_return conn;
}

// ---- per event loop state ----

LoopState::Pool& LoopState::PoolFor(std::uint64_t target) {
  for (auto& p : pools_) {
    if (p.target == target) return p;
  }
  Pool p;
  p.target = target;
  return pools_.emplace_back(std::move(p));
}

std::unique_ptr<Conn> LoopState::Take(std::uint64_t target, bool verify) {
  auto& p = PoolFor(target);
  const auto now = std::chrono::steady_clock::now();
  while (!p.idle.empty()) {
    Idle it = std::move(p.idle.back());
    p.idle.pop_back();
    if (now - it.since < p.limits.idleTimeout && (!verify || it.conn->Usable())) {
      return std::move(it.conn);
    }
  }
  return nullptr;
}

size_t LoopState::IdleCount(std::uint64_t target) { return PoolFor(target).idle.size(); }

void LoopState::Put(std::uint64_t target, std::unique_ptr<Conn> c, const PoolLimits& limits) {
  auto& p = PoolFor(target);
  p.limits = limits;
  if (limits.maxIdle == 0 || limits.idleTimeout.count() <= 0) return;  // c closes here
  while (p.idle.size() >= limits.maxIdle) p.idle.erase(p.idle.begin());
  c->reused = true;
  const auto ex = c->Executor();
  p.idle.push_back(Idle{std::move(c), std::chrono::steady_clock::now()});
  if (!p.sweep) p.sweep = std::make_unique<asio::steady_timer>(ex);
  if (!p.sweeping) ArmSweep(p);
}

// Sweeps run at the oldest connection's deadline, and at least every two seconds, so a
// connection the shop closed (its keep-alive limit may be shorter than ours) does not
// linger half-closed.
void LoopState::ArmSweep(Pool& p) {
  constexpr std::chrono::milliseconds kCheckEvery{2000};
  const auto deadline = p.idle.front().since + p.limits.idleTimeout;
  p.sweep->expires_at(std::min(deadline, std::chrono::steady_clock::now() + kCheckEvery));
  p.sweeping = true;
  p.sweep->async_wait(
      [w = weak_from_this(), target = p.target](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = w.lock()) self->Sweep(target);
      });
}

void LoopState::Sweep(std::uint64_t target) {
  auto& p = PoolFor(target);
  p.sweeping = false;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(p.idle, [&](const Idle& it) {
    return now - it.since >= p.limits.idleTimeout || !it.conn->Usable();
  });
  if (!p.idle.empty()) ArmSweep(p);
}

std::unique_ptr<Scratch> LoopState::TakeScratch() {
  if (scratch_.empty()) {
    auto s = std::make_unique<Scratch>();
    s->head.reserve(4096);
    return s;
  }
  auto s = std::move(scratch_.back());
  scratch_.pop_back();
  spareBytes_ -= ScratchBytes(*s);
  return s;
}

void LoopState::PutScratch(std::unique_ptr<Scratch> s) {
  if (s->cap > Scratch::kLargeBuf) {  // grown for a huge head: do not keep it
    s->buf.reset();
    s->cap = 0;
  }
  if (s->head.capacity() > 64 * 1024) s->head = std::string();
  // Large request and answer buffers are not kept for the next request.
  for (std::string* b : {&s->body, &s->ahead, &s->sending}) {
    if (b->capacity() > Scratch::kLargeBuf) *b = std::string();
    b->clear();
  }
  // Kept whole or not at all, up to a byte budget: as many small scratches as one loop
  // serves at once, fewer of those grown by long bodies. (Trimming kept ones instead
  // left small blocks pinned between freed large ones, and the heap grew.)
  const size_t bytes = ScratchBytes(*s);
  if (spareBytes_ + bytes > kMaxSpareBytes) return;
  spareBytes_ += bytes;
  scratch_.push_back(std::move(s));
}

char* LoopState::TakeBlock() {
  if (blocks_.empty()) return MapSpoolBlock();
  char* b = blocks_.back();
  blocks_.pop_back();
  return b;
}

void LoopState::PutBlock(char* b) {
  if (blocks_.size() < kMaxFreeBlocks) {
    blocks_.push_back(b);
  } else {
    UnmapSpoolBlock(b);
  }
}

LoopState::DeadlineList& LoopState::ListFor(std::chrono::milliseconds length) {
  for (auto& l : deadlines_) {
    if (l.length == length) return l;
  }
  return deadlines_.emplace_back(DeadlineList{length, nullptr, nullptr});
}

void LoopState::Arm(WaitDeadline& d, Conn& c, std::chrono::milliseconds length) {
  Disarm(d);
  d.conn = &c;
  d.timer = nullptr;
  Link(d, length, c.Executor());
}

void LoopState::Arm(WaitDeadline& d, asio::steady_timer& t, std::chrono::milliseconds length) {
  Disarm(d);
  d.conn = nullptr;
  d.timer = &t;
  Link(d, length, t.get_executor());
}

void LoopState::Link(WaitDeadline& d, std::chrono::milliseconds length,
                     const asio::any_io_executor& ex) {
  d.at = std::chrono::steady_clock::now() + length;
  d.length = length;
  d.armed = true;
  d.expired = false;
  DeadlineList& l = ListFor(length);
  d.prev = l.last;
  d.next = nullptr;
  (l.last ? l.last->next : l.first) = &d;
  l.last = &d;
  if (!timer_) timer_ = std::make_unique<asio::steady_timer>(ex);
  // A timer set for later is brought forward; one set for sooner finds this deadline
  // when it fires.
  if (d.at < timerAt_) ArmTimer(d.at);
}

void LoopState::Disarm(WaitDeadline& d) {
  if (!d.armed) return;
  DeadlineList& l = ListFor(d.length);
  (d.prev ? d.prev->next : l.first) = d.next;
  (d.next ? d.next->prev : l.last) = d.prev;
  d.prev = d.next = nullptr;
  d.armed = false;
}

void LoopState::ArmTimer(std::chrono::steady_clock::time_point at) {
  timerAt_ = at;
  const std::uint64_t generation = ++timerGeneration_;
  timer_->expires_at(at);
  timer_->async_wait([w = weak_from_this(), generation](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = w.lock()) self->Expire(generation);
  });
}

void LoopState::Expire(std::uint64_t generation) {
  if (generation != timerGeneration_) return;
  using time_point = std::chrono::steady_clock::time_point;
  timerAt_ = time_point::max();
  const auto now = std::chrono::steady_clock::now();
  time_point next = time_point::max();
  for (auto& l : deadlines_) {
    while (l.first && l.first->at <= now) {
      WaitDeadline& d = *l.first;
      Disarm(d);
      d.expired = true;
      if (d.conn) d.conn->Cancel();
      if (d.timer) d.timer->cancel();
    }
    if (l.first) next = std::min(next, l.first->at);
  }
  if (next != time_point::max()) ArmTimer(next);
}

void LoopState::Clear() {
  pools_.clear();
  scratch_.clear();
  spareBytes_ = 0;
  for (auto& l : deadlines_) {
    for (WaitDeadline* d = l.first; d;) {
      WaitDeadline* next = d->next;
      d->prev = d->next = nullptr;
      d->armed = false;
      d = next;
    }
  }
  deadlines_.clear();
  timer_.reset();
  timerAt_ = std::chrono::steady_clock::time_point::max();
  for (char* b : blocks_) UnmapSpoolBlock(b);
  blocks_.clear();
}

LoopState::~LoopState() { Clear(); }

namespace {

// Owns the state of one event loop and drops it when the loop shuts down, before the
// loop's sockets go away.
class LoopStateService : public asio::execution_context::service {
 public:
  using key_type = LoopStateService;
  static inline asio::execution_context::id id;

  explicit LoopStateService(asio::execution_context& ctx)
      : service(ctx), state_(std::make_shared<LoopState>()) {}

  std::shared_ptr<LoopState> State() const { return state_; }
  std::weak_ptr<LoopState> Weak() const { return state_; }

 private:
  void shutdown() override {
    if (state_) state_->Clear();
    state_.reset();
  }
  std::shared_ptr<LoopState> state_;
};

}  // namespace

std::shared_ptr<LoopState> LoopStateFor(const asio::any_io_executor& ex) {
  // The service registry takes a lock; remember the last loop this thread asked for.
  struct Cache {
    const asio::execution_context* ctx = nullptr;
    std::weak_ptr<LoopState> state;
  };
  thread_local Cache cache;
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  if (cache.ctx == &ctx) {
    if (auto s = cache.state.lock()) return s;
  }
  auto& svc = asio::use_service<LoopStateService>(ctx);
  cache.ctx = &ctx;
  cache.state = svc.Weak();
  return svc.State();
}

ScratchLease::ScratchLease(std::shared_ptr<LoopState> st) : st_(std::move(st)) {
  s_ = st_ ? st_->TakeScratch() : std::make_unique<Scratch>();
  if (!s_->buf) {
    s_->buf = std::make_unique_for_overwrite<char[]>(Scratch::kBufSize);
    s_->cap = Scratch::kBufSize;
  }
}

ScratchLease::~ScratchLease() {
  if (st_) st_->PutScratch(std::move(s_));
}

}  // namespace storefront::http::proxy
