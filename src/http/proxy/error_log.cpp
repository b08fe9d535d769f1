#include "http/proxy/error_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace storefront::http::proxy {

std::string ProxyErrorLine(std::string_view reason) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line;
  line.reserve(n + reason.size() + 22);
  line.append(stamp, n);
  line += " http: proxy error: ";
  line += reason;
  line += '\n';
  return line;
}

void LogProxyError(std::string_view reason) {
  const std::string line = ProxyErrorLine(reason);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace storefront::http::proxy
