#include "sql/diagnostics.hpp"

#include <atomic>
#include <string>

#include "core/clock.hpp"
#include "log/writer.hpp"

namespace storefront::sql {

namespace {
std::atomic<int> diagnosticsFD{1};
}

void SetDiagnosticsFD(int fd) { diagnosticsFD.store(fd, std::memory_order_relaxed); }

void Diagnose(std::string_view text) {
  const int fd = diagnosticsFD.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const std::string_view stamp = clock::PlainTime();
  std::string line;
  line.reserve(stamp.size() + text.size() + 2);
  line += stamp;
  line += ' ';
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;  // one line, always
  line += '\n';
  // Through the log writer, beside the JSON records, so a stalled output never holds
  // up a statement.
  log::WriteRecord(fd, line);
}

}  // namespace storefront::sql
