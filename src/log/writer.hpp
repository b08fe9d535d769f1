// The process's log writer: while one runs, every record (JSON log, SQL diagnostics,
// proxy error lines) is handed through a buffer of the calling thread to one writer
// thread, which alone writes to the descriptors. A stalled descriptor (a full pipe, a
// slow journal) then stalls only that thread: callers never wait on it. When a thread's
// buffer is full the record is dropped and counted, and once writing goes on one record
// ("log records dropped", key "count") tells how many were lost on that descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace storefront::log {

struct WriterOptions {
  // Each logging thread's buffer; records beyond it, while the writer is behind, drop.
  size_t threadBufferBytes = size_t{1} << 20;
};

// Runs the writer thread for its lifetime (one at a time per process; a second one
// stays inactive). Destruction writes everything accepted, then ends the thread.
class Writer {
 public:
  explicit Writer(WriterOptions opts = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Waits until everything accepted before the call has been written.
  void Flush();
  bool Active() const { return active_; }

 private:
  bool active_ = false;
};

// Hands one whole record (line feed included) for fd to the writer; false when no
// writer runs, and the caller writes it itself. A full buffer drops the record (true:
// it was dealt with).
bool HandOff(int fd, std::string_view record);

// Writes one whole record to fd: through the writer when one runs, else at once with
// one write under a process-wide lock, so records never interleave.
void WriteRecord(int fd, std::string_view record);

// Records dropped since the process started.
std::uint64_t DroppedRecords();

namespace detail {
// Writes bytes at once under the process-wide lock of direct writes.
void WriteUnderLock(int fd, std::string_view bytes);
}  // namespace detail

}  // namespace storefront::log
