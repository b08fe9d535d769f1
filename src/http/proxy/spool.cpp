#include "http/proxy/spool.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <boost/system/error_code.hpp>

#include "http/proxy/error_log.hpp"
#include "http/proxy/upstream.hpp"

namespace storefront::http::proxy {

bool SpoolBudget::Take(size_t n) {
  size_t cur = used.load(std::memory_order_relaxed);
  do {
    if (cur > total || total - cur < n) return false;
  } while (!used.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
  return true;
}

void SpoolBudget::Opened() {
  const int now = live.fetch_add(1, std::memory_order_relaxed) + 1;
  int p = peak.load(std::memory_order_relaxed);
  while (now > p && !peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
  }
}

namespace {

// Gives the heap's free pages back to the system on a thread of its own: the trim walks
// every arena and must not hold up an event loop. At most one a second; requests that
// come meanwhile are served by the next one.
void ReturnFreePages() {
  static std::atomic<bool> wanted{false}, running{false};
  wanted = true;
  if (running.exchange(true)) return;
  try {
    std::thread([] {
      do {
        while (wanted.exchange(false)) {
          ::malloc_trim(0);
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        running = false;
      } while (wanted.load() && !running.exchange(true));
    }).detach();
  } catch (const std::system_error&) {
    running = false;
  }
}

}  // namespace

void SpoolBudget::Closed(bool heldLong) {
  const int now = live.fetch_sub(1, std::memory_order_relaxed) - 1;
  if (!heldLong) return;
  int p = peak.load(std::memory_order_relaxed);
  // Each time the held answers of a burst halve, down to none, one thread wins the
  // exchange and asks for a trim.
  const bool burst = p >= kTrimPeak || trimming.load(std::memory_order_relaxed);
  if (burst && now <= p / 2 && peak.compare_exchange_strong(p, now, std::memory_order_relaxed)) {
    trimming.store(now > 0, std::memory_order_relaxed);
    ReturnFreePages();
  }
}

void SpoolBudget::Freed(size_t n) {
  const size_t before = freed.fetch_add(n, std::memory_order_relaxed);
  if (before < kTrimFreed && before + n >= kTrimFreed) {
    freed.store(0, std::memory_order_relaxed);
    ReturnFreePages();
  }
}

char* MapSpoolBlock() {
  void* p =
      ::mmap(nullptr, kSpoolBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void UnmapSpoolBlock(char* b) { ::munmap(b, kSpoolBlock); }

std::string SystemErrorText(int err) {
  return ErrorText(boost::system::error_code(err, boost::system::system_category()));
}

Result<int> OpenTempFile(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without unnamed files: a name that is removed before any byte is written.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    std::string path = dir + "/storefront-proxy-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
    if (fd >= 0) {
      ::unlink(path.c_str());
      return fd;
    }
  }
  return Fail(fmt::format("create temporary file in {}: {}", dir, SystemErrorText(errno)));
}

Spool::Spool(const SpoolLimits& limits)
    : limits_(limits), started_(std::chrono::steady_clock::now()) {
  limits_.budget->Opened();
}

Spool::~Spool() {
  for (const Piece& p : pieces_) {
    if (p.block) GiveBlock(p.block);
  }
  for (char* b : spare_) GiveBlock(b);
  if (fd_ >= 0) ::close(fd_);
  limits_.budget->Closed(std::chrono::steady_clock::now() - started_ >= SpoolBudget::kLongHeld);
}

char* Spool::TakeBlock(bool force) {
  if (!force) {
    if ((blocks_ + 1) * kSpoolBlock > limits_.memory) return nullptr;
    if (!limits_.budget->Take(kSpoolBlock)) return nullptr;
  } else {
    limits_.budget->used.fetch_add(kSpoolBlock, std::memory_order_relaxed);
  }
  char* b = nullptr;
  try {
    b = limits_.loop ? limits_.loop->TakeBlock() : MapSpoolBlock();
  } catch (const std::bad_alloc&) {
    limits_.budget->Give(kSpoolBlock);
    throw;
  }
  ++blocks_;
  return b;
}

void Spool::GiveBlock(char* b) {
  --blocks_;
  limits_.budget->Give(kSpoolBlock);
  if (limits_.loop) {
    limits_.loop->PutBlock(b);
  } else {
    UnmapSpoolBlock(b);
  }
}

size_t Spool::MemoryRoom() const {
  size_t room = spare_.size() * kSpoolBlock;
  if (!pieces_.empty() && pieces_.back().block) room += kSpoolBlock - pieces_.back().end;
  return room;
}

bool Spool::Reserve(size_t n) {
  if (!FileWaits()) {
    size_t room = MemoryRoom();
    while (room < n) {
      char* b = TakeBlock(false);
      if (!b) break;
      spare_.push_back(b);
      room += kSpoolBlock;
    }
    if (room >= n) {
      toFile_ = false;
      return true;
    }
    Trim();
  }
  if (fileFailed_ || limits_.fileMax < n || fileEnd_ > limits_.fileMax - n || !OpenFile()) {
    return false;
  }
  toFile_ = true;
  return true;
}

bool Spool::OpenFile() {
  if (fd_ >= 0) return true;
  if (fileFailed_) return false;
  auto fd = OpenTempFile(*limits_.tempDir);
  if (!fd) {
    fileFailed_ = true;
    LogProxyError(fd.error().Message());
    return false;
  }
  fd_ = *fd;
  return true;
}

size_t Spool::AppendToFile(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(fileEnd_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fileFailed_ = true;
      LogProxyError("write temporary file: " + SystemErrorText(n < 0 ? errno : ENOSPC));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done > 0) {
    if (FileWaits()) {
      pieces_.back().end += done;
    } else {
      pieces_.push_back(Piece{nullptr, fileEnd_, fileEnd_ + done});
    }
    fileEnd_ += done;
    bytes_ += done;
  }
  return done;
}

void Spool::Append(std::string_view data) {
  if (toFile_ && !fileFailed_ && !data.empty()) data.remove_prefix(AppendToFile(data));
  while (!data.empty()) {
    if (pieces_.empty() || !pieces_.back().block || pieces_.back().end == kSpoolBlock) {
      char* b = nullptr;
      if (!spare_.empty()) {
        b = spare_.back();
        spare_.pop_back();
      } else if (b = TakeBlock(false); !b) {
        // More than was reserved (the file failed): held all the same.
        b = TakeBlock(true);
      }
      pieces_.push_back(Piece{b, 0, 0});
    }
    Piece& tail = pieces_.back();
    const size_t n = std::min<size_t>(kSpoolBlock - tail.end, data.size());
    std::memcpy(tail.block + tail.end, data.data(), n);
    tail.end += n;
    bytes_ += n;
    data.remove_prefix(n);
  }
}

Result<std::string_view> Spool::Front(std::span<char> buf) {
  const Piece& p = pieces_.front();
  if (p.block) {
    return std::string_view(p.block + p.begin, static_cast<size_t>(p.end - p.begin));
  }
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), p.end - p.begin));
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd_, buf.data() + got, want - got, static_cast<off_t>(p.begin + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Fail("read temporary file: " +
                  (n < 0 ? SystemErrorText(errno) : std::string("unexpected end")));
    }
    got += static_cast<size_t>(n);
  }
  return std::string_view(buf.data(), got);
}

void Spool::Pop(size_t n) {
  Piece& p = pieces_.front();
  p.begin += n;
  bytes_ -= n;
  if (p.begin < p.end) return;
  if (p.block) {
    // The block the reader fills may be the one just emptied: keep it for the reader.
    if (pieces_.size() == 1 || spare_.empty()) {
      spare_.push_back(p.block);
    } else {
      GiveBlock(p.block);
    }
  } else {
    // No file bytes wait: the file starts over, so it never grows past its bound.
    fileEnd_ = 0;
  }
  pieces_.pop_front();
}

void Spool::Trim() {
  for (char* b : spare_) GiveBlock(b);
  spare_.clear();
}

}  // namespace storefront::http::proxy
