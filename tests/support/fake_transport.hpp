// An in-memory Transport: runs handlers and middleware without sockets and
// records what they answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "web/app.hpp"
#include "web/context.hpp"

namespace storefront::testing {

struct RecordedResponse {
  bool headWritten = false;
  int status = 0;                   // status of the written head (0: none written)
  web::Headers headers;             // headers of the written head
  std::string body;                 // every body byte written
  std::vector<std::string> pieces;  // body writes as they came
  int flushes = 0;
  std::vector<int> interim;  // 1xx statuses written
  bool closed = false, aborted = false;
};

class FakeTransport : public web::Transport {
 public:
  explicit FakeTransport(boost::asio::io_context& io, std::string requestBody = {})
      : io_(io), body_(std::move(requestBody)) {}

  web::Task<Result<void>> WriteHead(int status, const web::Headers& headers) override;
  web::Task<Result<void>> WriteBody(std::string_view data) override;
  web::Task<Result<void>> Flush() override;
  web::Task<Result<void>> WriteInterim(int status, const web::Headers& headers) override;
  web::Task<Result<size_t>> ReadBody(std::span<char> buf) override;
  Result<std::unique_ptr<web::RawConn>> Hijack() override;
  void CloseConnection(bool abort) override;
  boost::asio::any_io_executor Executor() override { return io_.get_executor(); }

  RecordedResponse response;
  // When set, body writes fail after this many bytes (a client that went away).
  std::optional<size_t> failWritesAfter;

 private:
  boost::asio::io_context& io_;
  std::string body_;
  size_t bodyPos_ = 0;
};

// A request for tests: method and target ("/a%20b?x=1"); path, rawPath and rawQuery
// are derived from the target.
web::Request MakeRequest(std::string method, std::string target, web::Headers headers = {});

// Runs fn(context) to completion on a private event loop and returns the response.
// The context outlives fn, so checks can look at its value store afterwards via inspect.
RecordedResponse RunWithContext(web::Request req,
                                const std::function<web::Task<void>(web::Context&)>& fn,
                                const std::function<void(web::Context&)>& inspect = {},
                                RequestContext rc = RequestContext::Background());

// Runs one handler; `result` receives what it returned.
RecordedResponse RunHandler(const web::Handler& h, web::Request req, Result<void>* result = nullptr,
                            const std::function<void(web::Context&)>& inspect = {});

// Runs one request through an App (chain, route, error handler).
RecordedResponse ServeApp(const web::App& app, web::Request req,
                          const std::function<void(web::Context&)>& inspect = {});

}  // namespace storefront::testing
