// A loopback TCP relay in front of a server, on its own thread, that can be told to
// stall: it then forwards nothing in either direction (a server that hangs) and
// leaves new connections unanswered. Counts the connections and bytes it relayed
// towards the server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace storefront::testing {

class TcpRelay {
 public:
  TcpRelay(const std::string& host, unsigned short port)
      : upstream_(boost::asio::ip::make_address(host), port),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    boost::asio::co_spawn(io_, acceptLoop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TcpRelay() {
    io_.stop();
    thread_.join();
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  unsigned short Port() const { return acceptor_.local_endpoint().port(); }
  void SetStalled(bool stalled) { stalled_ = stalled; }
  std::uint64_t Connections() const { return connections_; }
  std::uint64_t BytesToServer() const { return bytesToServer_; }
  // Waits until nothing has moved towards the server for 100 ms (at most 2 s), so
  // that bytes still in flight, such as a client's goodbye, are counted.
  void Settle() const {
    std::uint64_t last = bytesToServer_;
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 100; ++rounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::uint64_t now = bytesToServer_;
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
  }

 private:
  using tcp = boost::asio::ip::tcp;
  struct Pair {
    explicit Pair(tcp::socket c) : client(std::move(c)), server(client.get_executor()) {}
    tcp::socket client;
    tcp::socket server;
    void Close() {
      boost::system::error_code ec;
      client.close(ec);
      server.close(ec);
    }
  };

  boost::asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto [ec, sock] =
          co_await acceptor_.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return;
      auto pair = std::make_shared<Pair>(std::move(sock));
      boost::asio::co_spawn(io_, session(pair), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> session(std::shared_ptr<Pair> p) {
    if (stalled_) {
      // Accepted but never answered: read and drop until the client gives up.
      co_await pump(p, p->client, nullptr, nullptr);
      co_return;
    }
    ++connections_;
    auto [ec] = co_await p->server.async_connect(upstream_,
                                                 boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) {
      p->Close();
      co_return;
    }
    boost::asio::co_spawn(io_, pump(p, p->client, &p->server, &bytesToServer_),
                          boost::asio::detached);
    co_await pump(p, p->server, &p->client, nullptr);
  }

  boost::asio::awaitable<void> pump(std::shared_ptr<Pair> p, tcp::socket& from, tcp::socket* to,
                                    std::atomic<std::uint64_t>* counter) {
    char buf[16384];
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(
          boost::asio::buffer(buf), boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) break;
      if (stalled_ || to == nullptr) continue;
      if (counter) *counter += n;
      auto [wec, written] = co_await boost::asio::async_write(
          *to, boost::asio::buffer(buf, n), boost::asio::as_tuple(boost::asio::use_awaitable));
      (void)written;
      if (wec) break;
    }
    p->Close();
  }

  boost::asio::io_context io_;
  tcp::endpoint upstream_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stalled_{false};
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<std::uint64_t> bytesToServer_{0};
};

}  // namespace storefront::testing
