// proxy-bench-server: our server with nothing but the reverse proxy on every path and
// method, so bench/proxy can compare the proxy itself with nginx's proxy_pass.
//
//   proxy-bench-server --addr 127.0.0.1:8090 --target http://127.0.0.1:8081 [--threads N]
//                      [--idle-conns N]
//
// --idle-conns is the idle shop connections kept per event loop (PROXY_IDLE_CONNS), so
// the comparison can give both proxies the same keep-alive pool as nginx's "keepalive".
// The answer buffering and the shop's time limits come from the service's own variables
// (PROXY_RESPONSE_BUFFER, PROXY_BUFFER_MEMORY, PROXY_BUFFER_TOTAL, PROXY_TEMP_PATH,
// PROXY_TEMP_MAX, PROXY_HEADER_TIMEOUT, PROXY_READ_TIMEOUT), with the same defaults.
//
// Built a second time as proxy-alloc-server (SF_COUNT_ALLOCS): every operator new is
// counted, and SIGUSR1 prints the allocations and exchanges so far on standard error,
// so the bench takes the difference over a run as allocations per proxied request.
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <new>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/duration.hpp"
#include "core/size.hpp"
#include "http/proxy/handler.hpp"
#include "web/app.hpp"
#include "web/server.hpp"

namespace sf = storefront;

#ifdef SF_COUNT_ALLOCS
namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> exchanges{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return ::operator new(n, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:8090", target = "http://127.0.0.1:8081";
  int threads = 0;
  long idleConns = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view k = argv[i];
    if (k == "--addr") {
      addr = argv[i + 1];
    } else if (k == "--target") {
      target = argv[i + 1];
    } else if (k == "--threads") {
      threads = std::atoi(argv[i + 1]);
    } else if (k == "--idle-conns") {
      const std::string_view v = argv[i + 1];
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), idleConns);
      if (ec != std::errc() || end != v.data() + v.size() || idleConns < 0) {
        std::fprintf(stderr, "--idle-conns: not a count: %s\n", argv[i + 1]);
        return 2;
      }
    } else {
      std::fprintf(stderr,
                   "usage: proxy-bench-server --addr A --target URL [--threads N] "
                   "[--idle-conns N]\n");
      return 2;
    }
  }
  auto env = [](const char* k) -> std::string_view {
    const char* v = std::getenv(k);
    return v ? v : "";
  };
  // The service's own parsers for the same variables; unset keeps the proxy's default.
  sf::http::proxy::Options popts;
  bool bad = false;
  auto size = [&](const char* name, auto& into) {
    if (env(name).empty()) return;
    const auto v = sf::ParseByteSize(env(name));
    if (!v) {
      std::fprintf(stderr, "%s: invalid size\n", name);
      bad = true;
      return;
    }
    into = *v;
  };
  auto duration = [&](const char* name, std::chrono::milliseconds& into) {
    if (env(name).empty()) return;
    const auto v = sf::ParseDuration(env(name));
    if (!v) {
      std::fprintf(stderr, "%s: invalid duration\n", name);
      bad = true;
      return;
    }
    into = *v;
  };
  size("PROXY_RESPONSE_BUFFER", popts.responseBuffer);
  size("PROXY_BUFFER_MEMORY", popts.bufferMemory);
  size("PROXY_BUFFER_TOTAL", popts.bufferTotal);
  size("PROXY_TEMP_MAX", popts.tempMax);
  popts.tempPath = std::string(env("PROXY_TEMP_PATH"));
  duration("PROXY_HEADER_TIMEOUT", popts.headerTimeout);
  duration("PROXY_READ_TIMEOUT", popts.readTimeout);
  if (auto checked = sf::http::proxy::CheckOptions(popts); bad || !checked) {
    if (!checked) std::fprintf(stderr, "%s\n", checked.error().Message().c_str());
    return 2;
  }
  if (idleConns >= 0) popts.maxIdlePerLoop = static_cast<size_t>(idleConns);
  auto proxy = sf::http::proxy::New(target, popts);
  if (!proxy) {
    std::fprintf(stderr, "create reverse proxy: %s\n", proxy.error().Message().c_str());
    return 1;
  }
  sf::web::App app;
  const sf::web::Handler h = proxy->AsHandler();
  for (const char* m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE"}) {
    app.Add(m, "/*", h);
  }
  sf::web::ServerOptions opts;
  opts.addr = addr;
  opts.threads = threads;
#ifdef SF_COUNT_ALLOCS
  opts.onExchangeEnd = [](const sf::web::ExchangeRecord&) {
    exchanges.fetch_add(1, std::memory_order_relaxed);
  };
#endif
  sf::web::Server server(opts, app);

  // SIGINT and SIGTERM stop the server gracefully from a watcher thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread watcher([&] {
    int sig = 0;
    for (;;) {
      sigwait(&set, &sig);
      if (sig != SIGUSR1) break;
#ifdef SF_COUNT_ALLOCS
      std::fprintf(stderr, "allocations %llu exchanges %llu\n",
                   static_cast<unsigned long long>(allocations.load()),
                   static_cast<unsigned long long>(exchanges.load()));
#endif
    }
    (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  });
  auto r = server.ListenAndServe();
  if (!r && !sf::Is(r.error(), sf::web::ErrServerClosed())) {
    std::fprintf(stderr, "serve: %s\n", r.error().Message().c_str());
    std::_Exit(1);
  }
  watcher.join();
  return 0;
}
