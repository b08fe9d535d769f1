// A stand-in shop on raw TCP for the proxy's buffering and shop timeouts: every
// connection reads one request head and writes one scripted answer (a head, then
// generated body bytes, possibly pausing or never finishing), and the shop reports what
// happened: the answer written in full, a write that had to wait, the proxy closing
// the connection. Its socket buffer is small and fixed, so that what the shop has
// written is close to what the proxy has read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace storefront::testing {

class ScriptedShop {
 public:
  struct Script {
    std::string head;        // the answer's head with its blank line; "" answers nothing
    std::uint64_t body = 0;  // bytes after it, 'a' + k % 26
    // The shop waits after this many body bytes until Resume() (for ever without it).
    std::uint64_t pauseAt = std::numeric_limits<std::uint64_t>::max();
    // A write that waits this long for the proxy to read counts as blocked.
    std::chrono::milliseconds blockedAfter{500};
  };

  explicit ScriptedShop(Script s) : script_(std::move(s)) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (lfd_ < 0 || ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(lfd_, 16) != 0 || ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("scripted shop: cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ScriptedShop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(lfd_);
  }
  ScriptedShop(const ScriptedShop&) = delete;
  ScriptedShop& operator=(const ScriptedShop&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned Port() const { return port_; }

  // Lets a paused answer go on.
  void Resume() {
    {
      std::lock_guard lock(mu_);
      resumed_ = true;
    }
    cv_.notify_all();
  }
  // At least one answer written in full / one write blocked / one connection closed by
  // the proxy, within `within`.
  bool WaitWritten(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return WaitFor(within, [&] { return written_ > 0; });
  }
  bool WaitBlocked(std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return WaitFor(within, [&] { return blocked_ > 0; });
  }
  bool WaitClosed(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    return WaitFor(within, [&] { return closed_ > 0; });
  }
  // Body bytes the shop's socket has taken so far.
  std::uint64_t BodySent() const { return sent_.load(); }

 private:
  template <class Pred>
  bool WaitFor(std::chrono::milliseconds within, Pred done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, done);
  }
  void Note(int& counter) {
    {
      std::lock_guard lock(mu_);
      ++counter;
    }
    cv_.notify_all();
  }
  bool Stopped() {
    std::lock_guard lock(mu_);
    return stop_;
  }

  void AcceptLoop() {
    while (!Stopped()) {
      pollfd pf{lfd_, POLLIN, 0};
      if (::poll(&pf, 1, 20) <= 0) continue;
      const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Waits until fd is readable; false when the shop stops first.
  bool Readable(int fd) {
    for (;;) {
      if (Stopped()) return false;
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 20) > 0) return true;
    }
  }

  // Sends all of data; false when the peer went away or the shop stops.
  bool SendAll(int fd, std::string_view data, bool body) {
    while (!data.empty()) {
      if (Stopped()) return false;
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Note(blocked_);  // waited blockedAfter without the proxy reading
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
      if (body) sent_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  void Serve(int fd) {
    int small = 256 * 1024, on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Segments below loopback's size would otherwise wait for delayed acknowledgements.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const auto ms = script_.blockedAfter.count();
    const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string req;
    char buf[8192];
    bool ok = true, closed = false;
    while (ok && req.find("\r\n\r\n") == std::string::npos) {
      ok = Readable(fd);
      const ssize_t n = ok ? ::recv(fd, buf, sizeof buf, 0) : 0;
      ok = n > 0;
      if (ok) req.append(buf, static_cast<size_t>(n));
    }
    if (ok && !script_.head.empty() && SendAll(fd, script_.head, false)) {
      std::string block(64 * 1024, '\0');
      for (std::uint64_t off = 0; ok && off < script_.body;) {
        if (off == script_.pauseAt) {
          const int p = Pause(fd);
          closed = p < 0;
          if (p <= 0) break;
        }
        std::uint64_t end = std::min<std::uint64_t>(script_.body, off + block.size());
        if (off < script_.pauseAt) end = std::min(end, script_.pauseAt);
        const size_t n = static_cast<size_t>(end - off);
        for (size_t i = 0; i < n; ++i) block[i] = static_cast<char>('a' + (off + i) % 26);
        ok = SendAll(fd, std::string_view(block.data(), n), true);
        off = end;
        if (ok && off == script_.body) Note(written_);
      }
    }
    // Then whatever the proxy sends is read until it closes the connection.
    while (!closed && Readable(fd)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        Note(closed_);
        break;
      }
    }
    ::close(fd);
  }

  // Waits for Resume(): 1 once it came, 0 when the shop stops first, -1 when the proxy
  // closes the connection first.
  int Pause(int fd) {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return resumed_ || stop_; }))
          return stop_ ? 0 : 1;
      }
      pollfd pf{fd, POLLRDHUP, 0};
      if (::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        Note(closed_);
        return -1;
      }
    }
  }

  Script script_;
  int lfd_ = -1;
  unsigned port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> threads_;  // touched by the acceptor only, joined after it
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool resumed_ = false;
  int written_ = 0, blocked_ = 0, closed_ = 0;
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace storefront::testing
