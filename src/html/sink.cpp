#include "html/sink.hpp"

namespace storefront::html {

web::Task<Result<void>> ContextSink::Write(std::string_view piece) {
  co_return co_await c_.Write(piece);
}

web::Task<Result<void>> ContextSink::Flush() { co_return co_await c_.Flush(); }

}  // namespace storefront::html
