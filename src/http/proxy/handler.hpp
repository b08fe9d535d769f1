// The reverse proxy to the shop: forwards a request to one target URL, points Host
// at the target, adds the forwarding headers and streams the shop's answer back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "web/context.hpp"

namespace storefront::http::proxy {

// Built once at start-up and shared by every request; copies share the same target and
// upstream connections. Connections to the shop are pooled per event loop.
class Handler {
 public:
  // Forwards the current request and writes the shop's answer. Always succeeds: a
  // failure before the shop answers is a 502 with an empty body and one "http: proxy
  // error: " line on standard error; a failure mid-body cuts the answer short.
  web::Task<Result<void>> Handle(web::Context& c) const;

  // Handle as a framework handler.
  web::Handler AsHandler() const;

  struct Impl;

 private:
  friend Result<Handler> New(std::string_view target);
  explicit Handler(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Parses target as a URL. A parse failure is returned as it is; nothing else is checked
// here (a target without scheme or host fails each request with a 502 instead).
Result<Handler> New(std::string_view target);

// The scheme reported to the shop: "https" for a TLS client connection, else the
// client's "X-Forwarded-Proto" when non-empty, else "http".
std::string scheme(const web::Request& req);

}  // namespace storefront::http::proxy
