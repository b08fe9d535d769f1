// The part of an answer read from the shop ahead of a slower client beyond the
// read-ahead: memory in blocks, bounded per answer and for all answers of a handler,
// then a temporary file. Private to the proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace storefront::http::proxy {

class LoopState;

// What the spools of one handler share, from any thread: their memory, in bytes, and how
// many answers are held at once.
struct SpoolBudget {
  size_t total = 0;
  std::atomic<size_t> used{0};
  std::atomic<int> live{0};           // spools in existence
  std::atomic<int> peak{0};           // the most at once since the heap was last trimmed
  std::atomic<bool> trimming{false};  // a burst is ending: trim until none is left
  std::atomic<size_t> freed{0};       // heap bytes held answers let go since the last trim

  // Takes n when it fits in what is left.
  bool Take(size_t n);
  void Give(size_t n) { used.fetch_sub(n, std::memory_order_relaxed); }
  // A spool starts or ends. Slow clients hold their exchange's buffers for long, and the
  // heap keeps the pages those free among the ones still in use: as a burst of at least
  // kTrimPeak held answers ends (each time they halve, counted when one held for
  // kLongHeld or more ends), the free pages go back to the system (malloc_trim, off the
  // event loops, at most once a second).
  void Opened();
  void Closed(bool heldLong);
  // An exchange whose client fell behind let go of n bytes of heap buffers (its
  // read-ahead, now in the spool): many at once (a burst of slow clients) trim as well.
  void Freed(size_t n);
  static constexpr int kTrimPeak = 64;
  static constexpr size_t kTrimFreed = 32 << 20;
  static constexpr std::chrono::seconds kLongHeld{1};
};

// Memory blocks, mapped on their own so that a freed one goes back to the system at
// once, whatever else the heap holds.
inline constexpr size_t kSpoolBlock = 64 * 1024;
char* MapSpoolBlock();  // throws std::bad_alloc when the system has no memory for it
void UnmapSpoolBlock(char* b);

// The lower-case system text of an errno value ("no space left on device").
std::string SystemErrorText(int err);

// A temporary file for one answer, created in dir without a name (O_TMPFILE), or where
// the file system cannot do that, named and removed at once; readable by this process
// only (0600). The descriptor, or the reason it could not be created.
Result<int> OpenTempFile(const std::string& dir);

struct SpoolLimits {
  size_t memory = 0;             // per answer; whole blocks count
  std::uint64_t fileMax = 0;     // bytes the temporary file may hold; 0: no file
  const std::string* tempDir{};  // where it goes
  SpoolBudget* budget{};         // memory for all answers
  LoopState* loop{};             // keeps a few free blocks for the next answers; may be null
};

// A first-in first-out queue of body bytes: the reader appends what it read from the
// shop, the writer takes the oldest bytes to send on. Bytes go to memory while the
// bounds allow and no file bytes wait before them, else to the file. One event loop.
class Spool {
 public:
  explicit Spool(const SpoolLimits& limits);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Makes room for up to n more bytes; false when neither memory nor the file can take
  // them now (the reader then waits for the client).
  bool Reserve(size_t n);
  // Appends bytes Reserve made room for. Bytes the file refuses (a full disk) stay in
  // memory beyond the bounds: nothing is lost, and the file is not used again.
  void Append(std::string_view data);
  bool Empty() const { return bytes_ == 0; }
  // The oldest bytes: a view of memory, or bytes of the file read into buf.
  Result<std::string_view> Front(std::span<char> buf);
  // Drops the n oldest bytes, once they are sent.
  void Pop(size_t n);
  // Gives back the free blocks kept for further reads, once the reader is done.
  void Trim();

  // The temporary file's descriptor, -1 while it has none (for tests).
  int FileDescriptor() const { return fd_; }

 private:
  struct Piece {
    char* block;  // null: bytes [begin, end) of the file
    std::uint64_t begin, end;
  };
  bool FileWaits() const { return !pieces_.empty() && pieces_.back().block == nullptr; }
  // A block within the bounds (null beyond them); with force, one beyond them.
  char* TakeBlock(bool force);
  void GiveBlock(char* b);
  size_t MemoryRoom() const;
  // Writes to the end of the file; the bytes written.
  size_t AppendToFile(std::string_view data);
  bool OpenFile();

  SpoolLimits limits_;
  std::deque<Piece> pieces_;
  std::vector<char*> spare_;  // blocks taken for reads not yet made
  size_t blocks_ = 0;         // blocks held, spare ones included
  std::uint64_t bytes_ = 0;   // bytes queued
  bool toFile_ = false;       // where the reserved room is
  int fd_ = -1;
  bool fileFailed_ = false;
  std::uint64_t fileEnd_ = 0;  // where the next file bytes go
  std::chrono::steady_clock::time_point started_;
};

}  // namespace storefront::http::proxy
