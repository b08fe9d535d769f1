// The reverse proxy to the shop: forwards a request to one target URL with the
// client's Host, adds the forwarding headers and streams the shop's answer back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "web/context.hpp"
#include "web/forwarded.hpp"

namespace storefront::http::proxy {

// How the proxy treats clients and the shop. The defaults suit a front on the same
// machine and a shop behind nginx or Apache.
struct Options {
  // Peers whose X-Forwarded-For, -Proto and -Host are believed.
  web::TrustedProxies trusted = web::TrustedProxies::Loopback();
  // A PEM file of further authorities for an https shop (an internal CA), checked
  // besides the system's; "" for none.
  std::string caFile;
  // The Host the shop is sent. Empty: the client's own (a trusted front's
  // X-Forwarded-Host, else the request's Host), as the shop builds its links and
  // redirects, and matches its rewrite rules, from the Host it sees.
  std::string host;
  // A request body up to this size is read in full before a shop connection is taken;
  // a larger one streams.
  size_t requestBuffer = 1 << 20;
  // How much of an answer is read from the shop ahead of the client: a smaller answer
  // frees its shop connection at once however slowly the client reads. nginx keeps
  // 8 x 8 KiB in memory by default.
  size_t responseBuffer = 64 << 10;
  // Beyond the read-ahead, an answer the client is slower to take than the shop is to
  // give is held here so that its shop connection is free once the answer is in: up to
  // bufferMemory more per answer in memory (64 KiB blocks), bufferTotal for all answers
  // together, then a temporary file of at most tempMax bytes in tempPath ("" for the
  // system's, $TMPDIR or /tmp). Beyond all of them the answer streams at the client's
  // pace. Streamed answers (text/event-stream, "X-Accel-Buffering: no") keep only the
  // read-ahead. Zero turns a stage off.
  size_t bufferMemory = 1 << 20;
  size_t bufferTotal = 64 << 20;
  std::string tempPath;
  std::uint64_t tempMax = std::uint64_t{1} << 30;
  // How long the shop may take to send the head of its answer once it has the request
  // (504 after), and how long a read of the answer's body may wait (the answer is cut
  // after). Zero: no limit.
  std::chrono::milliseconds headerTimeout{60'000};
  std::chrono::milliseconds readTimeout{60'000};
  // Idle shop connections each event loop keeps, and for how long. 60 s stays below
  // nginx's default keep-alive of 75 s, so we close first there; a shop that closes
  // sooner (Apache: 5 s) is noticed within 2 s and never handed a request.
  size_t maxIdlePerLoop = 32;
  std::chrono::milliseconds idleTimeout{60'000};
};

// The checks of options that only the proxy can make, before it is built: a fixed Host
// must be a plausible host (`PRESTASHOP_PROXY_HOST: invalid host "shop/x"`), and the
// temporary directory one this process may write to, unless temporary files are off
// (`PROXY_TEMP_PATH: /x: no such file or directory`).
Result<void> CheckOptions(const Options& o);

// Where an answer's temporary file goes: o.tempPath, else $TMPDIR, else /tmp.
std::string TempDir(const Options& o);

// Built once at start-up and shared by every request; copies share the same target and
// upstream connections. Connections to the shop are pooled per event loop.
class Handler {
 public:
  // Forwards the current request and writes the shop's answer. Always succeeds: a
  // failure before the shop answers is a 502 with an empty body and one "http: proxy
  // error: " line on standard error (a head that does not come in time: 504); a failure
  // mid-body, a body read that waits too long included, cuts the answer short.
  web::Task<Result<void>> Handle(web::Context& c) const;

  // Handle as a framework handler.
  web::Handler AsHandler() const;

  struct Impl;

 private:
  friend Result<Handler> New(std::string_view target, Options opts);
  explicit Handler(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Parses target as a URL. A parse failure is returned as it is, and so is a CA file that
// cannot be read ("load CA file /x.pem: ..."); nothing else is checked here (a target
// without scheme or host fails each request with a 502 instead).
Result<Handler> New(std::string_view target, Options opts);
Result<Handler> New(std::string_view target);

// "https" for a TLS client connection, else the request's "X-Forwarded-Proto" when
// non-empty, else "http", whoever sent it. The forwarded request uses
// web::ResolveForwarded instead, which believes trusted peers only.
std::string scheme(const web::Request& req);

}  // namespace storefront::http::proxy
