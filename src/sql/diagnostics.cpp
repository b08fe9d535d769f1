#include "sql/diagnostics.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

#include <fmt/format.h>

namespace storefront::sql {

namespace {
std::atomic<int> diagnosticsFD{1};
}

void SetDiagnosticsFD(int fd) { diagnosticsFD.store(fd, std::memory_order_relaxed); }

void Diagnose(std::string_view text) {
  const int fd = diagnosticsFD.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line.reserve(line.size() + text.size() + 1);
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;  // one line, always
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace storefront::sql
