// Helpers for the proxy tests: our server with the proxy on every method, the stand-in
// shop's generated bodies and echoes, and body checksums.
#pragma once

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "core/hex.hpp"
#include "http/proxy/handler.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"
#include "support/output_capture.hpp"
#include "support/stub_shop.hpp"
#include "support/test_server.hpp"
#include "web/app.hpp"

namespace storefront::testing {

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

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(std::string_view d) { EVP_DigestUpdate(ctx_, d.data(), d.size()); }
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_, md.data(), &n);
    return EncodeHex(md.data(), n);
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
