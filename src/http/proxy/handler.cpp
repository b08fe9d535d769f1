#include "http/proxy/handler.hpp"

#include <atomic>

#include "http/proxy/impl.hpp"

namespace storefront::http::proxy {

namespace ssl = boost::asio::ssl;

Result<Handler> New(std::string_view target) {
  auto t = ParseTarget(target);
  if (!t) return Fail(t.error());
  static std::atomic<std::uint64_t> nextID{1};
  auto impl = std::make_shared<Handler::Impl>();
  impl->target = std::move(*t);
  impl->id = nextID++;
  if (impl->target.scheme == "https") {
    // The system's trusted certificates (SSL_CERT_FILE and SSL_CERT_DIR are honoured).
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    impl->tls->set_default_verify_paths(ec);
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                               ssl::context::no_tlsv1_1,
                           ec);
    impl->tls->set_verify_mode(ssl::verify_peer, ec);
  }
  return Handler(std::move(impl));
}

web::Handler Handler::AsHandler() const {
  return [h = *this](web::Context& c) { return h.Handle(c); };
}

}  // namespace storefront::http::proxy
