// The metrics listener: GET /metrics answers a registry's text exposition on an address
// of its own (never the shoppers'), served by one event loop on a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "core/error.hpp"
#include "metrics/registry.hpp"

namespace storefront::web {

class MetricsListener {
 public:
  // Binds addr ("host:port"; port 0 picks one) and starts serving; bind failures are
  // returned ("listen metrics: listen tcp ...: bind: address already in use"). The
  // registry must outlive the listener.
  static Result<std::unique_ptr<MetricsListener>> Start(std::string addr,
                                                        const metrics::Registry& registry);
  // Stops serving: requests in progress get a moment to finish.
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  unsigned Port() const;

  struct Impl;

 private:
  explicit MetricsListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace storefront::web
