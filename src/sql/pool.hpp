// The connection pools underneath a database handle: one per I/O thread (per
// io_context), connections opened on demand and reused.
#pragma once

#include <cstdint>

#include "sql/db.hpp"

namespace storefront::sql {

class Pool {
 public:
  // Connections open at once per I/O thread; further statements wait in line for one
  // to come back, within their deadline. An event loop cannot keep more busy, and the
  // shop's server (151 connections by default) must not be flooded when clients pile up.
  static constexpr int kMaxOpenPerThread = 16;

  struct Stats {
    std::int64_t Open = 0;  // connections open now, idle or in use
    std::int64_t Idle = 0;  // connections waiting in a pool
  };

  // One exchange with the server on a connection of the calling thread's pool (a
  // connection is opened if none is idle).
  Task<Result<void>> Ping(const RequestContext& ctx) const;
  // Counts over every thread's pool.
  Stats GetStats() const;

  struct Impl;
  explicit Pool(Impl& impl) : impl_(impl) {}

 private:
  Impl& impl_;
};

}  // namespace storefront::sql
