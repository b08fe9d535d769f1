// Where rendered HTML goes: the response stream, or a capture in tests.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "web/context.hpp"

namespace storefront::html {

// Receives the pieces of a page in order. The piece is only valid during the call.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual web::Task<Result<void>> Write(std::string_view piece) = 0;
  // Called once after the last piece.
  virtual web::Task<Result<void>> Flush() = 0;
};

// Writes to the response body of a request.
class ContextSink final : public Sink {
 public:
  explicit ContextSink(web::Context& c) : c_(c) {}
  web::Task<Result<void>> Write(std::string_view piece) override;
  web::Task<Result<void>> Flush() override;

 private:
  web::Context& c_;
};

// Keeps the whole page in memory, to be sent (and kept) in one piece.
class StringSink final : public Sink {
 public:
  web::Task<Result<void>> Write(std::string_view piece) override;
  web::Task<Result<void>> Flush() override;
  std::string& Text() { return out_; }

 private:
  std::string out_;
};

}  // namespace storefront::html
