/*
 * Hands pieces to the response context and returns its result, or copies them into a string, where
 * flushing has nothing to do.
 */
#include "html/sink.hpp"

namespace storefront::html {

web::Task<Result<void>> ContextSink::Write(std::string_view piece) {
  co_return co_await c_.Write(piece);
}

web::Task<Result<void>> ContextSink::Flush() { co_return co_await c_.Flush(); }

web::Task<Result<void>> StringSink::Write(std::string_view piece) {
  out_.append(piece);
  co_return Result<void>{};
}

web::Task<Result<void>> StringSink::Flush() { co_return Result<void>{}; }

}  // namespace storefront::html
