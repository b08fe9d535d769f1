#include "web/server.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/logger.hpp"
#include "web/connection.hpp"

namespace storefront::web {

const Error& ErrServerClosed() {
  static const Error e("http: Server closed");
  return e;
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::Worker;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// The affinity mask comes first, so a process pinned to 2 of 16 CPUs gets 2. If the call fails,
// the hardware count is used, which may be 0 when unknown and is then raised to 1.
int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The system's error text in lower case, as network errors are usually shown.
std::string SysText(const boost::system::error_code& ec) {
  std::string s = ec.message();
  // tolower is undefined for negative values, hence the cast through unsigned char.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

struct HostPort {
  std::string host;
  unsigned short port = 0;
};

// Splits at the last colon, so "[::1]:8080" gives host "::1" and port 8080, and ":8080" gives an
// empty host. A bare "::1:80" is refused because its host part "::1" still holds a colon without
// brackets.
Result<HostPort> SplitAddr(std::string_view addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos)
    return Fail(Errorf("listen tcp {}: address {}: missing port in address", addr, addr));
  std::string_view host = addr.substr(0, colon);
  const std::string_view port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Fail(Errorf("listen tcp {}: address {}: too many colons in address", addr, addr));
  }
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  // The whole text must be digits: "80x" stops before the end and "-1" does not parse as unsigned.
  // "70000" parses but exceeds 65535, which the cast below would otherwise wrap silently.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v > 65535)
    return Fail(Errorf("listen tcp {}: address {}: invalid port", addr, port));
  return HostPort{std::string(host), static_cast<unsigned short>(v)};
}

// Candidate endpoints in order: every address as IPv6 dual-stack, then IPv4.
Result<std::vector<tcp::endpoint>> Endpoints(std::string_view addr, const HostPort& hp) {
  if (hp.host.empty())
    return std::vector<tcp::endpoint>{tcp::endpoint(tcp::v6(), hp.port),
                                      tcp::endpoint(tcp::v4(), hp.port)};
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(hp.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(ip, hp.port)};
  // A host name: resolved once, at start-up, preferring IPv4 as most listeners do.
  asio::io_context io;
  tcp::resolver resolver(io);
  const auto results = resolver.resolve(hp.host, std::to_string(hp.port), ec);
  if (ec) return Fail(Errorf("listen tcp {}: lookup {}: {}", addr, hp.host, SysText(ec)));
  std::vector<tcp::endpoint> eps;
  for (const auto& r : results) eps.push_back(r.endpoint());
  // The partition is stable, so the resolver's order survives within each family. Only the front
  // entry is returned, so a host name gives Bind no second candidate.
  std::stable_partition(eps.begin(), eps.end(),
                        [](const tcp::endpoint& e) { return e.address().is_v4(); });
  if (eps.empty()) return Fail(Errorf("listen tcp {}: lookup {}: no such host", addr, hp.host));
  return std::vector<tcp::endpoint>{eps.front()};
}

// openErr receives an open or bind failure, which Bind uses to decide whether the next candidate
// is worth trying. A listen failure leaves it clear and so ends the search.
Result<void> OpenAcceptor(tcp::acceptor& a, const tcp::endpoint& ep, std::string_view addr,
                          boost::system::error_code& openErr) {
  boost::system::error_code ec;
  a.open(ep.protocol(), openErr);
  if (openErr) return Fail(Errorf("listen tcp {}: socket: {}", addr, SysText(openErr)));
  // These options must be set before bind to have effect. Their errors are dropped: ec is
  // overwritten by the next call, and the result of bind decides.
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  a.set_option(ReusePort(true), ec);
  if (ep.address().is_v6() && ep.address().is_unspecified())
    a.set_option(asio::ip::v6_only(false), ec);
  a.bind(ep, ec);
  if (ec) {
    openErr = ec;
    // Bind may use this same acceptor for the next candidate, and opening one that is already open
    // fails.
    a.close();
    return Fail(Errorf("listen tcp {}: bind: {}", addr, SysText(ec)));
  }
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    a.close();
    return Fail(Errorf("listen tcp {}: listen: {}", addr, SysText(ec)));
  }
  return {};
}

// Several listeners share the port (SO_REUSEPORT). Another process's listener would
// silently join that group, so a fixed port is first tried by a socket without it.
Result<void> ProbeFree(const tcp::endpoint& ep, std::string_view addr,
                       boost::system::error_code& sysErr) {
  asio::io_context io;
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(ep.protocol(), sysErr);
  if (sysErr) return Fail(Errorf("listen tcp {}: socket: {}", addr, SysText(sysErr)));
  probe.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ep.address().is_v6() && ep.address().is_unspecified())
    probe.set_option(asio::ip::v6_only(false), ec);
  // The probe never listens, and its socket closes on return, which frees the port for the real
  // acceptors.
  probe.bind(ep, sysErr);
  if (sysErr) return Fail(Errorf("listen tcp {}: bind: {}", addr, SysText(sysErr)));
  return {};
}

// Every connection takes a descriptor: the soft limit (often 1024) is raised to the
// hard one, so the server is bounded by what the system allows, not by a default.
void RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
  rlimit want = lim;
  want.rlim_cur = lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &want) == 0) return;
  // An unlimited hard limit is refused above the kernel's ceiling; that is still
  // far above the default.
  want.rlim_cur = 1 << 20;
  // Applied only when 1048576 is above the current soft limit, so this fallback never lowers it. A
  // refusal is ignored and the old limit stays.
  if (want.rlim_cur > lim.rlim_cur) (void)setrlimit(RLIMIT_NOFILE, &want);
}

// Errors meaning that this host lacks the address family, as with IPv6 switched off. Bind goes on
// to the next candidate for these only; a port in use ends the search at once.
bool FamilyUnsupported(const boost::system::error_code& ec) {
  return ec == asio::error::address_family_not_supported ||
         ec == boost::system::errc::address_not_available ||
         ec == asio::error::operation_not_supported;
}

Task<void> AcceptLoop(Worker& w) {
  auto backoff = std::chrono::milliseconds(5);
  asio::steady_timer pause(w.io);
  for (;;) {
    auto [ec, sock] = co_await w.acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor, which Shutdown posts to this loop, is what ends the coroutine.
    if (ec == asio::error::operation_aborted || !w.acceptor->is_open()) co_return;
    if (ec) {
      // The peer gave up before its connection was accepted. That says nothing about local
      // resources, so no pause is needed.
      if (ec == asio::error::connection_aborted) continue;
      // Out of descriptors and the like: wait a little rather than spin.
      log::Default().Error("http accept failed", {{"error", ec.message()}});
      pause.expires_after(backoff);
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      // Repeated failures wait 5, 10, 20 ms and so on up to 640, then 1000 ms each; one successful
      // accept resets the wait to 5.
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    boost::system::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    detail::StartConnection(w, std::move(sock));
  }
}

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, const App& app) : opts(std::move(o)), state(app, opts) {}
  ~Impl() {
    // All loops are told to stop before the first join, so they wind down together. A worker whose
    // thread never started or was already joined is skipped.
    for (auto& w : workers) w->io.stop();
    for (auto& w : workers) {
      if (w->thread.joinable()) w->thread.join();
    }
    workers.clear();
  }

  // Runs New, Starting, Serving, Closed. A failed bind goes back from Starting to New so the
  // caller may retry; a Shutdown before Serving jumps straight to Closed.
  enum class Phase { New, Starting, Serving, Closed };

  Result<void> Bind();
  void RunWorker(Worker& w);

  ServerOptions opts;
  detail::ServerState state;
  // Filled and emptied by ListenAndServe only while Starting; read-only afterwards.
  std::vector<std::unique_ptr<Worker>> workers;
  Phase phase SF_GUARDED_BY(state.mu) = Phase::New;
  bool shutdownStarted SF_GUARDED_BY(state.mu) = false;
  bool shutdownDone SF_GUARDED_BY(state.mu) = false;
  int running SF_GUARDED_BY(state.mu) = 0;  // event loops not yet ended
};

Result<void> Server::Impl::Bind() {
  const std::string_view addr = opts.addr;
  auto hp = SplitAddr(addr);
  if (!hp) return Fail(hp.error());
  auto eps = Endpoints(addr, *hp);
  if (!eps) return Fail(eps.error());

  // Reported only when every candidate failed for want of its address family; other failures
  // return their own error.
  std::optional<Error> firstErr;
  for (const tcp::endpoint& candidate : *eps) {
    tcp::endpoint ep = candidate;
    boost::system::error_code sysErr;
    // Port 0 needs no probe, since the kernel picks a free port.
    if (ep.port() != 0) {
      if (auto r = ProbeFree(ep, addr, sysErr); !r) {
        if (!firstErr) firstErr = r.error();
        if (FamilyUnsupported(sysErr)) continue;
        return Fail(r.error());
      }
    }
    auto r = OpenAcceptor(*workers[0]->acceptor, ep, addr, sysErr);
    if (!r) {
      if (!firstErr) firstErr = r.error();
      if (FamilyUnsupported(sysErr)) continue;
      return Fail(r.error());
    }
    // With port 0 the kernel chooses while worker 0 binds, say 40001. Copying that number into ep
    // makes the other workers join the same port instead of each getting its own.
    ep.port(workers[0]->acceptor->local_endpoint().port());
    for (size_t i = 1; i < workers.size(); ++i) {
      if (auto ri = OpenAcceptor(*workers[i]->acceptor, ep, addr, sysErr); !ri) {
        for (auto& w : workers) w->acceptor->close();
        return Fail(ri.error());
      }
    }
    return {};
  }
  return Fail(firstErr ? *firstErr : Errorf("listen tcp {}: no usable address", addr));
}

void Server::Impl::RunWorker(Worker& w) {
  for (;;) {
    try {
      w.io.run();
      break;
    } catch (const std::exception& e) {
      log::Default().Error("http event loop failed", {{"error", e.what()}});
    }
  }
  const MutexLock lock(state.mu);
  --running;
  state.cv.NotifyAll();
}

Server::Server(ServerOptions opts, const App& app)
    : impl_(std::make_unique<Impl>(std::move(opts), app)) {}

Server::~Server() = default;

Result<void> Server::ListenAndServe() {
  Impl& s = *impl_;
  {
    const MutexLock lock(s.state.mu);
    if (s.phase == Impl::Phase::Closed) return Fail(ErrServerClosed());
    if (s.phase != Impl::Phase::New) return Fail("http: server already serving");
    s.phase = Impl::Phase::Starting;
  }
  RaiseOpenFileLimit();
  const int n = s.opts.threads > 0 ? s.opts.threads : UsableCPUs();
  for (int i = 0; i < n; ++i) {
    auto w = std::make_unique<Worker>(s.state);
    w->acceptor.emplace(w->io);
    s.workers.push_back(std::move(w));
  }
  if (auto r = s.Bind(); !r) {
    s.workers.clear();
    const MutexLock lock(s.state.mu);
    if (s.phase == Impl::Phase::Starting) s.phase = Impl::Phase::New;
    return r;
  }
  const unsigned port = s.workers[0]->acceptor->local_endpoint().port();
  if (s.opts.onListen) s.opts.onListen(port);
  {
    const MutexLock lock(s.state.mu);
    if (s.phase == Impl::Phase::Closed) {
      s.workers.clear();
      return Fail(ErrServerClosed());
    }
    s.phase = Impl::Phase::Serving;
    s.running = n;
  }
  for (auto& w : s.workers) {
    Worker* wp = w.get();
    asio::co_spawn(wp->io, AcceptLoop(*wp), [](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        log::Default().Error("http accept loop failed", {{"error", ex.what()}});
      } catch (...) {
      }
    });
    wp->thread = std::thread([&s, wp] { s.RunWorker(*wp); });
  }

  MutexLock lock(s.state.mu);
  while (!s.shutdownDone) s.state.cv.Wait(s.state.mu);
  lock.Unlock();
  // What is left (hijacked connections, requests past the deadline) is closed; loops
  // still busy after a moment are stopped.
  for (auto& w : s.workers) {
    Worker* wp = w.get();
    asio::post(wp->io, [wp] { wp->CloseAll(); });
  }
  lock.Lock();
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (s.running != 0 && s.state.cv.WaitUntil(s.state.mu, settle)) {
  }
  lock.Unlock();
  for (auto& w : s.workers) w->io.stop();
  for (auto& w : s.workers) w->thread.join();
  lock.Lock();
  s.phase = Impl::Phase::Closed;
  return Fail(ErrServerClosed());
}

Result<void> Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  Impl& s = *impl_;
  const MutexLock lock(s.state.mu);
  if (s.phase == Impl::Phase::New || s.phase == Impl::Phase::Starting) {
    s.phase = Impl::Phase::Closed;
    s.shutdownDone = true;
    s.state.cv.NotifyAll();
    return {};
  }
  if (s.phase == Impl::Phase::Closed) return {};
  if (!s.shutdownStarted) {
    s.shutdownStarted = true;
    s.state.closing = true;
    for (auto& w : s.workers) {
      Worker* wp = w.get();
      asio::post(wp->io, [wp] {
        boost::system::error_code ec;
        wp->acceptor->close(ec);
        wp->CloseIdle();
      });
    }
  }
  while (s.state.active.load() != 0 && s.state.cv.WaitUntil(s.state.mu, deadline)) {
  }
  const bool done = s.state.active.load() == 0;
  // What is still open is closed; only a request being served counts as cut.
  const bool cut = !done && s.state.serving.load() > 0;
  if (!done) {
    for (auto& w : s.workers) {
      Worker* wp = w.get();
      asio::post(wp->io, [wp] { wp->CloseAll(); });
    }
  }
  s.shutdownDone = true;
  s.state.cv.NotifyAll();
  if (cut) return Fail(ErrDeadlineExceeded());
  return {};
}

}  // namespace storefront::web
