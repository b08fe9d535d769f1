// stub-shop: a stand-in for the shop behind the storefront, used by tests, the demo
// and the benchmarks. One event loop and one SO_REUSEPORT acceptor per thread.
#include <sched.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shop.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Main prints this through data(), so the text must stay a literal with no NUL inside: fputs stops
// at the terminator, not at the view's length.
constexpr std::string_view kUsage = R"(usage: stub-shop [--addr HOST:PORT] [--threads N]

  --addr     listen address (default 127.0.0.1:8081); port 0 picks a free port.
             The first line on standard output is "listening HOST:PORT".
  --threads  event-loop threads (default: the CPUs this process may run on)
  --img-dir  folder of the shop's pictures (tools/stub-shop/img): /img/p/... and the
             friendly /<id>-<type>/<name>.jpg are served from it as PNG

Endpoints:
  /echo (and any unknown path)  JSON: method, version, path, query, headers in order,
                                body_length, body_sha256
  /bytes/N, /chunked/N          N bytes ('a' + offset % 26) with Content-Length / chunked;
                                ?piece=K sets the write size
  /slow?ms=N                    answers after N milliseconds
  /stall                        half of a 128 KiB body, then nothing until the client goes
  /truncate                     Content-Length 1000, 500 bytes, then the connection closes
  /cookies                      two Set-Cookie headers
  /ws                           WebSocket echo
  /status/N                     status N
  /continue                     honours Expect: 100-continue; ?reject=1 answers 417 instead
  /hints                        103 Early Hints, then 200
  /close                        answers with Connection: close
  /stats                        counters as JSON
  /, /cart, /login              plain shop pages (the echo for "Accept: application/json")
  /static/1k, /static/64k       fixed bodies for benchmarks
  ?drop=1 on any path           close the connection silently after the answer
)";

// Reads the affinity mask first, so a process pinned to 2 CPUs of 16 gets 2 threads rather than
// 16. If the mask can't be read, the hardware count is used; that call may return 0, hence the
// lower bound of 1.
int UsableCPUs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Accepts until the acceptor is closed or cancelled. Each connection is spawned on the executor
// that accepted it and so stays on one loop and one thread, which is why a session needs no lock.
// The acceptor is held by reference and must outlive this coroutine; main keeps it in its vector.
asio::awaitable<void> Accept(tcp::acceptor& acc) {
  for (;;) {
    auto [ec, sock] = co_await acc.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // Other errors cost one attempt and leave the acceptor running.
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    // The handler gets a null pointer when the connection ended normally. An exception derived
    // from std::exception is logged here, so one broken connection doesn't take the loop down with
    // it.
    asio::co_spawn(acc.get_executor(), stubshop::ServeConnection(std::move(sock)),
                   [](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       std::fprintf(stderr, "stub-shop: connection: %s\n", ex.what());
                     }
                   });
  }
}

}  // namespace

// Returns 0 after a signal or for help, 1 when listening fails and 2 for bad arguments.
int main(int argc, char** argv) {
  std::string addr = "127.0.0.1:8081";
  int threads = UsableCPUs();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // An option given last, without its value, fails the i + 1 test and ends in the usage text.
    if ((a == "--addr" || a == "--threads" || a == "--img-dir") && i + 1 < argc) {
      // For --threads, atoi yields 0 for text that is not a number, and the max lifts that to 1.
      if (a == "--addr")
        addr = argv[++i];
      else if (a == "--img-dir")
        stubshop::SetImageDir(argv[++i]);
      else
        threads = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fputs(kUsage.data(), a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  // Searches from the right because an IPv6 host has colons of its own: "[::1]:8081" splits into
  // "[::1]" and "8081".
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "stub-shop: bad --addr %s\n", addr.c_str());
    return 2;
  }
  std::string host = addr.substr(0, colon);
  // make_address takes IPv6 without brackets, so "[::1]" becomes "::1".
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // ":8081" listens on all IPv4 interfaces.
  if (host.empty()) host = "0.0.0.0";

  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (ec) {
    std::fprintf(stderr, "stub-shop: bad address %s\n", host.c_str());
    return 2;
  }
  tcp::endpoint ep(ip, static_cast<unsigned short>(std::atoi(addr.c_str() + colon + 1)));

  // Declared before the acceptors, so the loops are destroyed after the acceptors that refer to
  // them.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  for (int i = 0; i < threads; ++i) {
    // The hint of 1 tells Asio that one thread runs this loop.
    auto& io = *loops.emplace_back(std::make_unique<asio::io_context>(1));
    auto acc = std::make_unique<tcp::acceptor>(io);
    acc->open(ep.protocol(), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    // SO_REUSEPORT has to be set before bind, on every socket; without it the second acceptor
    // could not bind the same address.
    if (!ec) {
      int one = 1;
      ::setsockopt(acc->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
      acc->bind(ep, ec);
    }
    if (!ec) acc->listen(4096, ec);
    // Each step above runs only if the one before it succeeded, so ec still holds the first
    // failure.
    if (ec) {
      std::fprintf(stderr, "stub-shop: listen %s: %s\n", addr.c_str(), ec.message().c_str());
      return 1;
    }
    // With port 0, the first acceptor picks the port and the others share it.
    ep = acc->local_endpoint();
    acceptors.push_back(std::move(acc));
  }
  // Printed once all acceptors listen, so whoever reads the line can connect at once, with the
  // real port even when 0 was asked for.
  std::printf("listening %s\n", (ep.address().is_v6() ? "[" + ep.address().to_string() + "]"
                                                      : ep.address().to_string())
                                    .append(":" + std::to_string(ep.port()))
                                    .c_str());
  // Standard output is block-buffered on a pipe; without the flush a waiting parent process would
  // not see the line.
  std::fflush(stdout);

  asio::signal_set signals(*loops[0], SIGINT, SIGTERM);
  // Runs on loop 0; stop() may be called from another thread, so it can end the other loops too.
  signals.async_wait([&](boost::system::error_code, int) {
    for (auto& io : loops) io->stop();
  });
  // Spawned before any run(): a loop without work would return from run() at once.
  for (int i = 0; i < threads; ++i) {
    asio::co_spawn(*loops[i], Accept(*acceptors[i]), asio::detached);
  }
  std::vector<std::thread> workers;
  // Starts at 1 because the main thread runs loop 0. The index is captured by value, as the loop
  // variable changes while the threads start.
  for (int i = 1; i < threads; ++i) workers.emplace_back([&, i] { loops[i]->run(); });
  loops[0]->run();
  // Stopping a stopped loop does no harm. The join must follow, since the loops may not be
  // destroyed while a worker is still inside run().
  for (auto& io : loops) io->stop();
  for (auto& t : workers) t.join();
  return 0;
}
