// What a Handler holds: the parsed target, the TLS settings for an https target, the
// key of its connection pools and the memory its answers share. Private to the proxy.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "http/proxy/handler.hpp"
#include "http/proxy/rewrite.hpp"
#include "http/proxy/spool.hpp"
#include "http/proxy/upstream.hpp"

namespace storefront::http::proxy {

struct Handler::Impl {
  Target target;
  std::unique_ptr<boost::asio::ssl::context> tls;  // https targets only
  std::uint64_t id = 0;                            // distinguishes the pools of each handler
  Options opts;
  PoolLimits pool;
  std::string tempDir;  // resolved once
  // The memory every answer of this handler holds beyond its read-ahead (atomic).
  mutable SpoolBudget budget;
};

}  // namespace storefront::http::proxy
