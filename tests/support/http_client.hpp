// A small blocking HTTP/1.1 client for tests: raw or built requests over one TCP
// connection to 127.0.0.1, responses read with their framing (Content-Length,
// chunked, until close; none for HEAD, 1xx, 204, 304). Every wait has a time limit,
// so a test fails instead of hanging.
//
//   HttpClient c(server.Port());
//   auto res = c.Do("GET", "/healthz");          // Result<HttpResponse>
//   ASSERT_TRUE(res) << res.error().Message();
//   EXPECT_EQ(res->status, 200);
//   c.SendRaw("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");  // anything, malformed included
//   auto next = c.ReadResponse();                // the same connection (keep-alive)
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "web/context.hpp"

namespace storefront::testing {

struct HttpResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  web::Headers headers;  // in order, repeats kept
  std::string body;      // decoded from its framing
  bool chunked = false;
  std::vector<std::string> chunks;  // the chunks as the server framed them
  std::vector<int> interim;         // 1xx answers (other than 101) that came first
  bool closeDelimited = false;      // no length: the body ended with the connection

  std::string_view Header(std::string_view name) const { return headers.Get(name); }
};

class HttpClient {
 public:
  // Connects to 127.0.0.1:port; `timeout` limits every later wait. Check Connected().
  explicit HttpClient(unsigned port,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void SetTimeout(std::chrono::milliseconds t) { timeout_ = t; }

  // Sends bytes as they are.
  Result<void> SendRaw(std::string_view data);
  // Sends "METHOD target HTTP/1.1" with Host (unless given), the headers, and
  // Content-Length for a non-empty body (unless a length or Transfer-Encoding is given).
  Result<void> Send(std::string_view method, std::string_view target,
                    const web::Headers& headers = {}, std::string_view body = {});
  // Reads one response. Pass headRequest for the answer to a HEAD request.
  Result<HttpResponse> ReadResponse(bool headRequest = false);
  // Send, then ReadResponse (HEAD aware).
  Result<HttpResponse> Do(std::string_view method, std::string_view target,
                          const web::Headers& headers = {}, std::string_view body = {});

  // Whatever arrives next (buffered bytes first): at least one byte, "" when the server
  // closed; an error on timeout.
  Result<std::string> ReadSome();
  // True when the server closes the connection within `within` (unread bytes ignored).
  bool WaitClosed(std::chrono::milliseconds within);
  void ShutdownWrite();
  void Close();

 private:
  Result<void> Fill();  // reads more into buf_, failing on timeout or close
  Result<std::string> ReadLine();
  Result<std::string> ReadExactly(size_t n);

  int fd_ = -1;
  unsigned port_;
  std::chrono::milliseconds timeout_;
  std::string buf_;
  bool eof_ = false;
};

// One request on a new connection.
Result<HttpResponse> Fetch(unsigned port, std::string_view method, std::string_view target,
                           const web::Headers& headers = {}, std::string_view body = {});

}  // namespace storefront::testing
