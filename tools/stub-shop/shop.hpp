// The stand-in shop: a small, fast HTTP upstream for tests, the demo and the
// benchmarks. Every endpoint is described in main.cpp's usage text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace stubshop {

// Process-wide counters, served as JSON on /stats.
struct Stats {
  std::atomic<std::int64_t> connectionsOpen{0};
  std::atomic<std::int64_t> connectionsTotal{0};
  std::atomic<std::int64_t> requests{0};
  // Responses whose body could not be written completely (the peer went away).
  std::atomic<std::int64_t> abortedWrites{0};
  // /stall responses currently waiting, and those whose peer has gone.
  std::atomic<std::int64_t> stallsOpen{0};
  std::atomic<std::int64_t> stallsReleased{0};
};

Stats& GlobalStats();

// Serves one client connection until it closes.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket sock);

// ---- helpers without Beast (pages.cpp) ----

// Byte k of every generated body is 'a' + k % 26; returns `n` bytes starting at offset `off`.
// The view stays valid for the life of the process; n is at most kPatternBlock.
inline constexpr std::size_t kPatternBlock = 64 * 1024;
std::string_view Pattern(std::uint64_t off, std::size_t n);

// The plain HTML pages of the demo shop, by path; empty when the path is not one of them.
std::string_view Page(std::string_view path);
// The picture a shop image path names (/img/p/1/2/12-home_default.jpg, the friendly
// /12-home_default/name.jpg, /img/p/en-default-home_default.jpg), read from the folder
// SetImageDir named; a product image without a file is the "no picture" one. Empty when
// there is no folder or no such picture. The pictures are PNG files.
void SetImageDir(std::string dir);
std::string ImageFile(std::string_view path);

// Fixed bodies for the benchmarks (/static/1k, /static/64k); empty when unknown.
std::string_view StaticBody(std::string_view path);

// Lower-case hex SHA-256 over a stream of pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  std::string HexDigest();

 private:
  void* ctx_;
};

std::string JsonString(std::string_view s);

}  // namespace stubshop
