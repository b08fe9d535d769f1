// An https target: TLS with SNI, the peer's certificate checked against the trusted
// certificates (SSL_CERT_FILE points at a test authority here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "shop_fixture.hpp"

namespace storefront::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ::testing::HasSubstr;

// A one-thread TLS server answering every request with "ok" and the SNI it was given.
class TLSShop {
 public:
  // Leaves a listening server behind: the port is fixed and listen has run before the constructor
  // returns, so a client may connect at once even if the thread has not reached accept yet.
  explicit TLSShop(const std::string& dir) : ctx_(ssl::context::tls_server), acc_(io_) {
    // The certificate is self-signed, so cert.pem is both what the server presents and what a
    // client has to trust. Its subjectAltName holds the DNS name localhost and no address, which
    // the mismatch case relies on.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost -keyout " +
        dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
    certFile_ = dir + "/cert.pem";
    ctx_.use_certificate_chain_file(certFile_);
    ctx_.use_private_key_file(dir + "/key.pem", ssl::context::pem);
    acc_.open(tcp::v4());
    // Port 0 lets the system pick a free port; the number is known only after bind, so it is read
    // back from the acceptor.
    acc_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acc_.listen();
    port_ = acc_.local_endpoint().port();
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve is normally blocked in accept, so the flag alone would not end it: the flag is set
  // first, then a throwaway connection wakes accept. Connecting with an error code keeps a refused
  // connection from throwing out of the destructor. The join also waits for a client still holding
  // its connection open.
  ~TLSShop() {
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    thread_.join();
  }
  unsigned Port() const { return port_; }
  const std::string& CertFile() const { return certFile_; }

 private:
  // Handles one connection at a time: a second client waits in the listen queue until the first
  // one closes.
  void Serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acc_.accept(s, ec);
      if (ec || stop_) return;
      ssl::stream<tcp::socket> tls(std::move(s), ctx_);
      tls.handshake(ssl::stream_base::server, ec);
      // A client that breaks off the handshake, for example over the certificate, costs only its
      // own connection.
      if (ec) continue;
      const char* sni = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name);
      asio::streambuf buf;
      // Answers on the same connection until the peer closes it, which is what lets a pooled
      // connection be used again.
      while (!ec) {
        asio::read_until(tls, buf, "\r\n\r\n", ec);
        if (ec) break;
        // Drops whatever was read, so this works for requests without a body that are sent one
        // after another.
        buf.consume(buf.size());
        // The name is null when the client sent no SNI; the body then ends at "sni=".
        const std::string body = std::string("ok sni=") + (sni ? sni : "");
        const std::string res =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::write(tls, asio::buffer(res), ec);
      }
    }
  }

  // Declared before the acceptor, which is built on it and has to be destroyed first.
  asio::io_context io_;
  ssl::context ctx_;
  tcp::acceptor acc_;
  unsigned port_ = 0;
  std::string certFile_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ProxyTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("sf-proxy-tls-");
    shop_ = std::make_unique<TLSShop>(dir_);
  }
  // The environment belongs to the whole process, so the variable must not reach the next test.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
  std::string dir_;
  std::unique_ptr<TLSShop> shop_;
};

TEST_F(ProxyTLSTest, TrustedCertificateWithSNI) {
  setenv("SSL_CERT_FILE", shop_->CertFile().c_str(), 1);
  ProxyServer proxy("https://localhost:" + std::to_string(shop_->Port()), 1);
  HttpClient c(proxy.Port());
  for (int i = 0; i < 2; ++i) {  // the second one on the pooled connection
    auto r = c.Do("GET", "/cart");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 200);
    // The name comes from the handshake, so this shows that the proxy sent the target's host as
    // SNI.
    EXPECT_EQ(r->body, "ok sni=localhost");
  }
}

TEST_F(ProxyTLSTest, UntrustedOrMismatchedCertificateIs502) {
  // The system's authorities do not know the test certificate.
  setenv("SSL_CERT_FILE", (dir_ + "/none.pem").c_str(), 1);
  {
    // The inner scope ends this proxy before the variable changes for the second case.
    ProxyServer proxy("https://localhost:" + std::to_string(shop_->Port()), 1);
    StderrCapture err;
    auto r = Fetch(proxy.Port(), "GET", "/");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 502);
    EXPECT_THAT(err.Text(), HasSubstr("http: proxy error: tls: failed to verify certificate: "));
  }
  // Trusted, but issued for another name.
  setenv("SSL_CERT_FILE", shop_->CertFile().c_str(), 1);
  {
    // Same server and port, but reached by address, which the certificate does not list.
    ProxyServer proxy("https://127.0.0.1:" + std::to_string(shop_->Port()), 1);
    StderrCapture err;
    auto r = Fetch(proxy.Port(), "GET", "/");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 502);
    EXPECT_THAT(err.Text(), HasSubstr("http: proxy error: tls: "));
  }
}

TEST_F(ProxyTLSTest, InternalAuthorityFromTheCAFile) {
  // The system's authorities do not know the shop; the CA file does.
  setenv("SSL_CERT_FILE", (dir_ + "/none.pem").c_str(), 1);
  const std::string target = "https://localhost:" + std::to_string(shop_->Port());
  // With the variable naming a path nobody created, the CA file is what makes the handshake
  // succeed.
  ProxyServer proxy(target, 1, ProxyOptions([&](auto& o) { o.caFile = shop_->CertFile(); }));
  auto r = Fetch(proxy.Port(), "GET", "/");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok sni=localhost");

  // A missing or unreadable file stops the start.
  for (const std::string& bad : {dir_ + "/missing.pem", dir_}) {
    // The second path is the directory itself: it exists but cannot be read as a certificate file.
    // Both cases come back as an error result that names the path.
    http::proxy::Options o;
    o.caFile = bad;
    auto h = http::proxy::New(target, o);
    ASSERT_FALSE(h) << bad;
    EXPECT_THAT(h.error().Message(), HasSubstr("load CA file " + bad + ": ")) << bad;
  }
}

}  // namespace
}  // namespace storefront::testing
