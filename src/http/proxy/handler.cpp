#include "http/proxy/handler.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/duration.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "http/proxy/impl.hpp"
#include "http/proxy/spool.hpp"

namespace storefront::http::proxy {

namespace ssl = boost::asio::ssl;

namespace {

// OpenSSL's reason for a file it could not load: "no such file", "no certificate or
// crl found".
std::string CAFileError(const boost::system::error_code& ec) {
  std::string m = ErrorText(ec);
  if (m.empty()) m = "cannot load";
  return m;
}

}  // namespace

Result<void> CheckOptions(const Options& o) {
  if (!o.host.empty() && !web::PlausibleHost(o.host)) {
    return Fail(fmt::format("PRESTASHOP_PROXY_HOST: invalid host \"{}\"", o.host));
  }
  // A directory that cannot take the files should stop the start, not fail answers.
  if (o.tempMax > 0) {
    const std::string dir = TempDir(o);
    struct stat st {};
    int err = 0;
    if (::stat(dir.c_str(), &st) != 0) {
      err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      err = ENOTDIR;
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      err = errno;
    }
    if (err != 0) return Fail(fmt::format("PROXY_TEMP_PATH: {}: {}", dir, SystemErrorText(err)));
  }
  return {};
}

std::string TempDir(const Options& o) {
  if (!o.tempPath.empty()) return o.tempPath;
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

Result<Handler> New(std::string_view target) { return New(target, Options{}); }

Result<Handler> New(std::string_view target, Options opts) {
  auto t = ParseTarget(target);
  if (!t) return Fail(t.error());
  static std::atomic<std::uint64_t> nextID{1};
  auto impl = std::make_shared<Handler::Impl>();
  impl->target = std::move(*t);
  impl->id = nextID++;
  impl->pool = PoolLimits{opts.maxIdlePerLoop, opts.idleTimeout};
  impl->opts = std::move(opts);
  impl->tempDir = TempDir(impl->opts);
  impl->budget.total = impl->opts.bufferTotal;
  // The CA file is loaded even for an http target: a setting that cannot work should
  // stop the start, not wait for the target to change.
  if (impl->target.scheme == "https" || !impl->opts.caFile.empty()) {
    // The system's trusted certificates (SSL_CERT_FILE and SSL_CERT_DIR are honoured).
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    impl->tls->set_default_verify_paths(ec);
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                               ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                               ssl::context::no_tlsv1_1,
                           ec);
    impl->tls->set_verify_mode(ssl::verify_peer, ec);
    if (!impl->opts.caFile.empty()) {
      impl->tls->load_verify_file(impl->opts.caFile, ec);
      if (ec) {
        return Fail(fmt::format("load CA file {}: {}", impl->opts.caFile, CAFileError(ec)));
      }
    }
  }
  return Handler(std::move(impl));
}

web::Handler Handler::AsHandler() const {
  // The lambda holds a copy of the handler, so the shared state outlives the object this was
  // called on.
  return [h = *this](web::Context& c) { return h.Handle(c); };
}

}  // namespace storefront::http::proxy
