// The metrics listener: GET /metrics answers a registry's text exposition on an address
// of its own (never the shoppers'), served by one event loop on a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"
#include "metrics/registry.hpp"

namespace storefront::metrics {

class Listener {
 public:
  // Binds addr ("host:port"; port 0 picks one) and starts serving; bind failures are
  // returned ("listen metrics: listen tcp ...: bind: address already in use"). The
  // registry must outlive the listener.
  static Result<std::unique_ptr<Listener>> Start(std::string addr, const Registry& registry);
  // Stops serving: requests in progress get a moment to finish.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  unsigned Port() const;

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace storefront::metrics
