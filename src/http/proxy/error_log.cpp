/*
 * Formats a proxy failure as one plain-text line and passes it to the log writer in a single call.
 */
#include "http/proxy/error_log.hpp"

#include <unistd.h>

#include "core/clock.hpp"
#include "log/writer.hpp"
#include "metrics/families.hpp"

namespace storefront::http::proxy {

std::string ProxyErrorLine(std::string_view reason) {
  const std::string_view stamp = clock::PlainTime();
  std::string line;
  // The fixed text takes 20 characters and the line feed one, so 22 covers both.
  line.reserve(stamp.size() + reason.size() + 22);
  line += stamp;
  line += " http: proxy error: ";
  line += reason;
  line += '\n';
  return line;
}

void LogProxyError(std::string_view reason) {
  metrics::ProxyUpstreamError();
  log::WriteRecord(STDERR_FILENO, ProxyErrorLine(reason));
}

}  // namespace storefront::http::proxy
