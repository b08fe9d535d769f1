// The HTTP server alone: small answers on kept-alive connections (one and several
// clients), and a 1 GiB upload streamed through a handler that counts bytes, with
// the process's peak memory before and after it (the upload must not grow it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/app.hpp"
#include "web/server.hpp"

namespace {

using namespace storefront;

web::App MakeApp() {
  web::App app;
  app.GET("/hello", [](web::Context& c) -> web::Task<Result<void>> {
    c.ResponseHeaders().Set("Content-Type", "text/plain");
    co_return co_await c.Write("hello, world\n");
  });
  app.Add("POST", "/count", [](web::Context& c) -> web::Task<Result<void>> {
    // One 64 KiB buffer is reused for the whole body, so memory doesn't depend on the upload's
    // size. A body of 1 GiB takes at least 16384 reads.
    std::vector<char> buf(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
      auto n = co_await c.ReadBody(buf);
      if (!n) co_return Fail(n.error());
      // A read of zero bytes marks the end of the body; a failed read has already left through the
      // error return above.
      if (*n == 0) break;
      total += *n;
    }
    co_return co_await c.Write(std::to_string(total));
  });
  return app;
}

// One server for the whole run, on two I/O threads.
struct Running {
  // Members are destroyed in reverse order, so the app outlives the server that was created from
  // it.
  web::App app = MakeApp();
  std::unique_ptr<web::Server> server;
  std::thread thread;
  unsigned port = 0;

  // Starts the server on a thread of its own and returns only once the port is known, so no client
  // can connect too early. Port 0 lets the kernel pick a free one, which onListen passes back
  // through the promise.
  Running() {
    std::promise<unsigned> bound;
    web::ServerOptions opts;
    opts.addr = "127.0.0.1:0";
    opts.threads = 2;
    // Captures a local by reference, which works because the constructor waits for this value
    // before it returns. A promise takes one value only; a second set_value would throw.
    opts.onListen = [&](unsigned p) { bound.set_value(p); };
    server = std::make_unique<web::Server>(opts, app);
    thread = std::thread([this] { (void)server->ListenAndServe(); });
    port = bound.get_future().get();
  }
  ~Running() {
    (void)server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    // Shutdown makes ListenAndServe return, which lets the thread end. The join is required:
    // destroying a joinable std::thread terminates the process.
    thread.join();
  }
};

// The first caller starts the server. Other benchmark threads arriving meanwhile wait for the
// initialization, so all of them get the same one, and it is stopped at process exit.
Running& Server() {
  static Running r;
  return r;
}

int Connect(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
  // Without Nagle's algorithm a small request leaves at once instead of waiting for earlier data
  // to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, std::string_view d) {
  while (!d.empty()) {
    // send may accept only part of the data, so the loop drops what went out and sends the rest.
    // MSG_NOSIGNAL turns a closed peer into an error return rather than a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    d.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one answer with a Content-Length; returns its body size or -1.
long ReadAnswer(int fd, std::string& buf) {
  for (;;) {
    // The buffer may already hold bytes from the previous call, so it is searched before anything
    // is received.
    const size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t cl = buf.find("Content-Length: ");
      // A match after the blank line lies in the body and doesn't count as a header.
      if (cl == std::string::npos || cl > end) return -1;
      // Skips the 16 characters of "Content-Length: "; stol stops at the carriage return, so
      // "13\r\n" gives 13.
      const long len = std::stol(buf.substr(cl + 16));
      while (buf.size() < end + 4 + static_cast<size_t>(len)) {
        char tmp[16384];
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return -1;
        buf.append(tmp, static_cast<size_t>(n));
      }
      // Removes just this answer and keeps bytes that follow it for the next call. With the header
      // end at 100 and a body of 13, 117 bytes go.
      buf.erase(0, end + 4 + static_cast<size_t>(len));
      return len;
    }
    char tmp[16384];
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return -1;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

void BM_KeepAliveGet(benchmark::State& state) {
  const int fd = Connect(Server().port);
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string req = "GET /hello HTTP/1.1\r\nHost: bench\r\nUser-Agent: bench\r\n\r\n";
  std::string buf;
  for (auto _ : state) {
    // The next request is sent only after the full answer, so each thread has one request in
    // flight on its connection.
    if (!SendAll(fd, req) || ReadAnswer(fd, buf) < 0) {
      state.SkipWithError("request failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveGet)->UseRealTime()->Threads(1)->Threads(8)->Threads(32);

long PeakRSSKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // VmHWM is the peak resident size in kB. stol skips the blanks before the number and stops at
    // the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_Upload1GiB(benchmark::State& state) {
  constexpr std::uint64_t kTotal = 1ull << 30;
  const std::string block(1 << 20, 'u');
  // Read after the block is filled, so the client's own 1 MiB is already in the figure. Client and
  // server share this process, so the growth covers both.
  const long before = PeakRSSKiB();
  for (auto _ : state) {
    const int fd = Connect(Server().port);
    std::string head =
        "POST /count HTTP/1.1\r\nHost: bench\r\nContent-Length: " + std::to_string(kTotal) +
        "\r\n\r\n";
    bool ok = SendAll(fd, head);
    // Sends 1024 blocks of 1 MiB. The block size must divide kTotal, or the bytes sent would not
    // match the Content-Length announced.
    for (std::uint64_t sent = 0; ok && sent < kTotal; sent += block.size()) ok = SendAll(fd, block);
    std::string buf;
    if (!ok || ReadAnswer(fd, buf) < 0) state.SkipWithError("upload failed");
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(PeakRSSKiB() - before) / 1024.0;
}
// A single iteration, because the peak never falls: a later upload could not show its own growth.
BENCHMARK(BM_Upload1GiB)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
