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

// "1048576", "64k", "1m", "1MiB" (binary multiples, any case).
std::optional<size_t> ParseSize(std::string_view s) {
  size_t n = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (r.ec != std::errc{} || r.ptr == s.data()) return std::nullopt;
  std::string unit(r.ptr, s.data() + s.size());
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t mul = 1;
  if (unit == "k" || unit == "kb" || unit == "kib") {
    mul = size_t{1} << 10;
  } else if (unit == "m" || unit == "mb" || unit == "mib") {
    mul = size_t{1} << 20;
  } else if (unit == "g" || unit == "gb" || unit == "gib") {
    mul = size_t{1} << 30;
  } else if (!unit.empty() && unit != "b") {
    return std::nullopt;
  }
  if (n > std::numeric_limits<size_t>::max() / mul) return std::nullopt;
  return n * mul;
}

}  // namespace

Result<Options> ParseOptions(const Settings& s) {
  Options o;
  if (!s.trustedProxies.empty()) {
    auto t = web::TrustedProxies::Parse(s.trustedProxies);
    if (!t) return Fail(Wrap("TRUSTED_PROXIES", t.error()));
    o.trusted = std::move(*t);
  }
  o.caFile = std::string(s.caFile);
  if (!s.host.empty()) {
    if (!web::PlausibleHost(s.host)) {
      return Fail(fmt::format("PRESTASHOP_PROXY_HOST: invalid host \"{}\"", s.host));
    }
    o.host = std::string(s.host);
  }
  const struct {
    const char* name;
    std::string_view text;
    size_t* into;
  } sizes[] = {{"PROXY_REQUEST_BUFFER", s.requestBuffer, &o.requestBuffer},
               {"PROXY_RESPONSE_BUFFER", s.responseBuffer, &o.responseBuffer},
               {"PROXY_BUFFER_MEMORY", s.bufferMemory, &o.bufferMemory},
               {"PROXY_BUFFER_TOTAL", s.bufferTotal, &o.bufferTotal}};
  for (const auto& z : sizes) {
    if (z.text.empty()) continue;
    const auto v = ParseSize(z.text);
    if (!v) return Fail(fmt::format("{}: invalid size \"{}\"", z.name, z.text));
    *z.into = *v;
  }
  if (!s.tempMax.empty()) {
    const auto v = ParseSize(s.tempMax);
    if (!v) return Fail(fmt::format("PROXY_TEMP_MAX: invalid size \"{}\"", s.tempMax));
    o.tempMax = *v;
  }
  if (!s.idleConns.empty()) {
    const auto v = ParseSize(s.idleConns);
    if (!v || v > 1'000'000) {
      return Fail(fmt::format("PROXY_IDLE_CONNS: invalid count \"{}\"", s.idleConns));
    }
    o.maxIdlePerLoop = *v;
  }
  const struct {
    const char* name;
    std::string_view text;
    std::chrono::milliseconds* into;
  } durations[] = {{"PROXY_IDLE_TIMEOUT", s.idleTimeout, &o.idleTimeout},
                   {"PROXY_HEADER_TIMEOUT", s.headerTimeout, &o.headerTimeout},
                   {"PROXY_READ_TIMEOUT", s.readTimeout, &o.readTimeout}};
  for (const auto& d : durations) {
    if (d.text.empty()) continue;
    const auto v = ParseDuration(d.text);
    if (!v) return Fail(fmt::format("{}: invalid duration \"{}\"", d.name, d.text));
    *d.into = *v;
  }
  o.tempPath = std::string(s.tempPath);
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
  return o;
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
  return [h = *this](web::Context& c) { return h.Handle(c); };
}

}  // namespace storefront::http::proxy
