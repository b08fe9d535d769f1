// Beast's HTTP/1.1 response parser with our own callbacks: fields go straight into the
// response headers (hop-by-hop ones left out), body pieces are handed out as views into
// the read buffer, one piece per put(). Private to the proxy.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "http/proxy/rewrite.hpp"
#include "web/context.hpp"

namespace storefront::http::proxy {

class ResponseParser final : public boost::beast::http::basic_parser<false> {
 public:
  // Final answers fill `final`, interim (1xx) answers fill `interim`.
  ResponseParser(web::Headers& final, web::Headers& interim) : final_(final), interim_(interim) {
    header_limit(1 << 20);
    body_limit(boost::none);
  }

  int status = 0;
  // The body bytes consumed by the last put(); empty when it consumed none.
  std::string_view piece;
  // Values of the answer's "Connection" fields, comma-joined.
  std::string connection;
  // The headers this answer went into.
  web::Headers& Dest() { return status / 100 == 1 && status != 101 ? interim_ : final_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                       error_code& ec) override {
    ec = boost::beast::http::error::bad_method;
  }
  void on_response_impl(int code, string_view, int, error_code& ec) override {
    if (code < 100 || code > 999) ec = boost::beast::http::error::bad_status;
    status = code;
  }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override {
    const std::string_view n(name.data(), name.size()), v(value.data(), value.size());
    if (web::EqualFold(n, "Connection")) {
      if (!connection.empty()) connection += ',';
      connection += v;
    }
    // A switch of protocols keeps every field, as the tunnel's two ends need them.
    if (status != 101 && IsHopByHop(n)) return;
    Dest().Add(n, v);
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override {
    piece = std::string_view(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    piece = std::string_view(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  web::Headers& final_;
  web::Headers& interim_;
};

}  // namespace storefront::http::proxy
