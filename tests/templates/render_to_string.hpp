// Renders a component into a string on an event loop of its own, for the template tests.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "html/component.hpp"

namespace storefront::templates {

class StringSink final : public html::Sink {
 public:
  web::Task<Result<void>> Write(std::string_view piece) override {
    out.append(piece);
    co_return Result<void>{};
  }
  web::Task<Result<void>> Flush() override { co_return Result<void>{}; }
  std::string out;
};

inline std::string RenderToString(const html::Component& c) {
  boost::asio::io_context io;
  StringSink sink;
  std::optional<Result<void>> result;
  boost::asio::co_spawn(io, html::Render(c, sink, RequestContext::Background()),
                        [&](std::exception_ptr e, Result<void> r) {
                          if (e) std::rethrow_exception(e);
                          result = std::move(r);
                        });
  io.run();
  EXPECT_TRUE(result && *result);
  return sink.out;
}

}  // namespace storefront::templates
