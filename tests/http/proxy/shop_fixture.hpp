// Helpers for the proxy tests: the stand-in shop as a child process, our server with
// the proxy on every method, standard error captured, and body checksums.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "http/proxy/handler.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"
#include "web/app.hpp"

namespace storefront::testing {

class StubShop {
 public:
  StubShop()
      : proc_(ProcessOptions{.program = BinaryDir() + "/stub-shop",
                             .args = {"--addr", "127.0.0.1:0", "--threads", "2"},
                             .env = {},
                             .workdir = {}}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      const std::string out = proc_.Stdout();
      const size_t nl = out.find('\n');
      if (out.starts_with("listening ") && nl != std::string::npos) {
        port_ = static_cast<unsigned>(std::stoul(out.substr(out.rfind(':', nl) + 1)));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("stub-shop did not start: " + proc_.Stderr());
  }

  unsigned Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::int64_t Stat(std::string_view name) const {
    auto r = Fetch(port_, "GET", "/stats");
    if (!r || r->status != 200) return -1;
    return boost::json::parse(r->body).as_object().at(name).as_int64();
  }
  // Waits until the counter reaches at least want.
  bool WaitStat(std::string_view name, std::int64_t want,
                std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      if (Stat(name) >= want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool WaitStatAtMost(std::string_view name, std::int64_t want,
                      std::chrono::milliseconds within = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
      const auto v = Stat(name);
      if (v >= 0 && v <= want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  Process proc_;
  unsigned port_ = 0;
};

// Proxy options: the defaults with changes.
inline http::proxy::Options ProxyOptions(const std::function<void(http::proxy::Options&)>& change) {
  http::proxy::Options o;
  change(o);
  return o;
}

// Our HTTP server with the proxy behind "/*" for every method.
class ProxyServer {
 public:
  explicit ProxyServer(std::string_view target, int threads = 2,
                       http::proxy::Options options = {}) {
    auto h = http::proxy::New(target, std::move(options));
    if (!h) throw std::runtime_error(h.error().Message());
    const web::Handler handler = h->AsHandler();
    for (const char* m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE"}) {
      app_.Add(m, "/*", handler);
    }
    web::ServerOptions opts;
    opts.threads = threads;
    server_ = std::make_unique<TestServer>(app_, opts);
  }
  unsigned Port() const { return server_->Port(); }

 private:
  web::App app_;
  std::unique_ptr<TestServer> server_;
};

// Sends standard error to a file while alive.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    path_ = MakeTempDir("sf-proxy-stderr-") + "/stderr";
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(std::string_view d) { EVP_DigestUpdate(ctx_, d.data(), d.size()); }
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_, md.data(), &n);
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", md[i]);
      out += b;
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The stand-in shop's generated bodies: byte k is 'a' + k % 26.
inline std::string Pattern(std::uint64_t off, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (off + i) % 26);
  return s;
}

inline std::string PatternSha(std::uint64_t n) {
  Sha256 h;
  constexpr size_t kBlock = 26 * 4096;  // a multiple of 26: every block is the same
  const std::string block = Pattern(0, kBlock);
  for (std::uint64_t off = 0; off < n; off += kBlock) {
    h.Update(std::string_view(block).substr(0, std::min<std::uint64_t>(kBlock, n - off)));
  }
  return h.Hex();
}

// The shop's echo of a request.
struct Echo {
  boost::json::object o;
  std::string Str(std::string_view k) const { return std::string(o.at(k).as_string()); }
  std::vector<std::string> Header(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : o.at("headers").as_array()) {
      const auto& a = f.as_array();
      if (web::EqualFold(a[0].as_string(), name)) out.emplace_back(a[1].as_string());
    }
    return out;
  }
};

inline Echo ParseEcho(const HttpResponse& r) {
  return Echo{boost::json::parse(r.body).as_object()};
}

}  // namespace storefront::testing
