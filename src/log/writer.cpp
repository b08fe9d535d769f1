// One single-producer ring per logging thread, drained by the writer thread. The
// producer's path is a copy into its ring and two loads of shared flags; the only
// lock it may meet is its ring's, and only while the writer is stopping.
#include "log/writer.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.hpp"
#include "log/logger.hpp"

namespace storefront::log {

namespace {

// Record header in the ring: its length and descriptor.
struct Header {
  std::uint32_t len;
  std::int32_t fd;
};

class Ring {
 public:
  explicit Ring(size_t capacity) : buf_(new char[capacity]), cap_(capacity) {}

  // Producer only. False when the record does not fit now.
  bool Push(int fd, std::string_view rec) {
    const size_t need = sizeof(Header) + rec.size();
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (need > cap_ - (head - tailSeen_)) {
      tailSeen_ = tail_.load(std::memory_order_acquire);
      if (need > cap_ - (head - tailSeen_)) return false;
    }
    const Header h{static_cast<std::uint32_t>(rec.size()), fd};
    CopyIn(head, &h, sizeof h);
    CopyIn(head + sizeof h, rec.data(), rec.size());
    // Sequentially consistent: ordered before the producer's later loads of the
    // writer's flags (see Wake and the stop check).
    head_.store(head + need, std::memory_order_seq_cst);
    return true;
  }

  bool Pending() const {
    return head_.load(std::memory_order_seq_cst) != tail_.load(std::memory_order_relaxed);
  }

  // Consumer: calls fn(fd, first, second) per record, the record being first + second
  // (split where the ring wraps), then frees the space.
  template <class Fn>
  size_t Drain(Fn&& fn) SF_REQUIRES(consume) {
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_seq_cst);
    size_t records = 0;
    while (tail != head) {
      Header h;
      CopyOut(tail, &h, sizeof h);
      const size_t at = static_cast<size_t>((tail + sizeof h) % cap_);
      const size_t first = std::min<size_t>(h.len, cap_ - at);
      fn(h.fd, std::string_view(buf_.get() + at, first),
         std::string_view(buf_.get(), h.len - first));
      tail += sizeof h + h.len;
      ++records;
    }
    tail_.store(tail, std::memory_order_release);
    return records;
  }

  size_t Capacity() const { return cap_; }

  Mutex consume;                      // the writer, or a producer draining itself at stop
  std::atomic<bool> orphaned{false};  // its thread has ended

 private:
  void CopyIn(std::uint64_t pos, const void* src, size_t n) {
    const size_t at = static_cast<size_t>(pos % cap_);
    const size_t first = std::min(n, cap_ - at);
    std::memcpy(buf_.get() + at, src, first);
    std::memcpy(buf_.get(), static_cast<const char*>(src) + first, n - first);
  }
  void CopyOut(std::uint64_t pos, void* dst, size_t n) const {
    const size_t at = static_cast<size_t>(pos % cap_);
    const size_t first = std::min(n, cap_ - at);
    std::memcpy(dst, buf_.get() + at, first);
    std::memcpy(static_cast<char*>(dst) + first, buf_.get(), n - first);
  }

  std::unique_ptr<char[]> buf_;
  const size_t cap_;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  std::uint64_t tailSeen_ = 0;  // producer's last look at tail_
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

// Writes all of data; waits on a non-blocking descriptor; gives up on other errors.
void WriteAll(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n >= 0) {
      p += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd pfd{fd, POLLOUT, 0};
      (void)::poll(&pfd, 1, -1);
      continue;
    }
    return;
  }
}

Mutex& DirectMutex() {
  static Mutex m;
  return m;
}

// Counts of dropped records per descriptor; the last slot takes any beyond.
struct DropSlot {
  std::atomic<int> fd{-1};
  std::atomic<std::uint64_t> count{0};
};
constexpr size_t kDropSlots = 8;

struct State {
  std::atomic<bool> accepting{false};
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> generation{0};  // one per writer started

  Mutex registryMutex;
  size_t ringCapacity SF_GUARDED_BY(registryMutex) = 0;
  std::vector<std::shared_ptr<Ring>> rings SF_GUARDED_BY(registryMutex);
  std::atomic<std::uint64_t> ringsVersion{0};

  std::atomic<bool> sleeping{false};
  std::atomic<std::uint32_t> wake{0};
  std::atomic<std::uint64_t> passes{0};
  std::atomic<int> flushWaiters{0};  // while any, the writer keeps making passes

  DropSlot drops[kDropSlots];
  std::atomic<std::uint64_t> droppedTotal{0};

  Mutex lifeMutex;  // starting and stopping
  std::thread thread SF_GUARDED_BY(lifeMutex);
};

State& S() {
  static State* s = new State;  // never destroyed: threads may log during exit
  return *s;
}

void Wake(State& s) {
  if (s.sleeping.load(std::memory_order_seq_cst) &&
      s.sleeping.exchange(false, std::memory_order_seq_cst)) {
    s.wake.fetch_add(1, std::memory_order_seq_cst);
    s.wake.notify_one();
  }
}

void CountDrop(State& s, int fd) {
  s.droppedTotal.fetch_add(1, std::memory_order_relaxed);
  for (size_t i = 0; i < kDropSlots; ++i) {
    DropSlot& d = s.drops[i];
    int cur = d.fd.load(std::memory_order_acquire);
    if (cur == -1 && i + 1 < kDropSlots &&
        d.fd.compare_exchange_strong(cur, fd, std::memory_order_acq_rel)) {
      cur = fd;
    }
    if (cur == fd || i + 1 == kDropSlots) {
      d.count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

// The calling thread's ring for the running writer (made and registered on first use).
struct LocalRing {
  std::shared_ptr<Ring> ring;
  std::uint64_t generation = 0;
  ~LocalRing();
};
thread_local bool t_ringGone = false;  // trivially destructible: readable during exit
LocalRing::~LocalRing() {
  t_ringGone = true;
  if (ring) ring->orphaned.store(true, std::memory_order_release);
}

Ring* RingOf(State& s) {
  if (t_ringGone) return nullptr;
  thread_local LocalRing local;
  const std::uint64_t gen = s.generation.load(std::memory_order_acquire);
  if (local.ring && local.generation == gen) return local.ring.get();
  const MutexLock lock(s.registryMutex);
  if (!s.accepting.load(std::memory_order_acquire)) return nullptr;
  if (local.ring) local.ring->orphaned.store(true, std::memory_order_release);
  local.ring = std::make_shared<Ring>(s.ringCapacity);
  local.generation = gen;
  s.rings.push_back(local.ring);
  s.ringsVersion.fetch_add(1, std::memory_order_seq_cst);
  return local.ring.get();
}

// Per-descriptor pieces gathered in one pass, written in order.
struct Batches {
  std::vector<std::pair<int, std::string>> byFD;

  std::string& For(int fd) {
    for (auto& [f, text] : byFD) {
      if (f == fd) return text;
    }
    return byFD.emplace_back(fd, std::string()).second;
  }
  void WriteOut() {
    for (auto& [fd, text] : byFD) {
      WriteAll(fd, text.data(), text.size());
      text.clear();
    }
  }
};

size_t DrainInto(Ring& r, Batches& out) {
  const MutexLock lock(r.consume);
  return r.Drain([&](int fd, std::string_view a, std::string_view b) {
    std::string& text = out.For(fd);
    text += a;
    text += b;
  });
}

// Writes what each descriptor lost, as a log record on that descriptor.
void ReportDrops(State& s) {
  for (DropSlot& d : s.drops) {
    if (d.count.load(std::memory_order_relaxed) == 0) continue;
    const std::uint64_t n = d.count.exchange(0, std::memory_order_relaxed);
    const int fd = d.fd.load(std::memory_order_acquire);
    if (n == 0 || fd < 0) continue;
    const std::string rec = Logger::Format(Level::Error, "log records dropped", {{"count", n}});
    WriteAll(fd, rec.data(), rec.size());
  }
}

// How long the writer collects records before its next pass while they keep coming:
// far below what a thread's buffer holds at full speed, far above a wake-up's cost.
constexpr auto kCollect = std::chrono::microseconds(200);

void Run(State& s) {
  std::vector<std::shared_ptr<Ring>> rings;
  std::uint64_t version = ~std::uint64_t{0};
  Batches batches;
  for (;;) {
    const bool stopping = s.stopping.load(std::memory_order_seq_cst);
    if (const auto v = s.ringsVersion.load(std::memory_order_seq_cst); v != version) {
      const MutexLock lock(s.registryMutex);
      // Rings of ended threads go once they are empty.
      std::erase_if(s.rings, [](const std::shared_ptr<Ring>& r) {
        return r->orphaned.load(std::memory_order_acquire) && !r->Pending();
      });
      rings = s.rings;
      version = s.ringsVersion.load(std::memory_order_seq_cst);
    }
    size_t records = 0;
    bool orphans = false;
    for (const auto& r : rings) {
      records += DrainInto(*r, batches);
      orphans = orphans || r->orphaned.load(std::memory_order_relaxed);
    }
    batches.WriteOut();
    ReportDrops(s);
    if (orphans) s.ringsVersion.fetch_add(1, std::memory_order_seq_cst);
    s.passes.fetch_add(1, std::memory_order_seq_cst);
    s.passes.notify_all();
    if (records > 0) {
      // More records are likely to follow: collect them for a moment while still
      // counted as awake, so busy producers wake no one and pay no system call.
      if (!stopping && s.flushWaiters.load(std::memory_order_relaxed) == 0)
        std::this_thread::sleep_for(kCollect);
      continue;
    }
    if (stopping) return;

    const std::uint32_t w = s.wake.load(std::memory_order_seq_cst);
    s.sleeping.store(true, std::memory_order_seq_cst);
    bool pending = s.stopping.load(std::memory_order_seq_cst) ||
                   s.flushWaiters.load(std::memory_order_seq_cst) > 0 ||
                   s.ringsVersion.load(std::memory_order_seq_cst) != version;
    for (const auto& r : rings) pending = pending || r->Pending();
    if (!pending) s.wake.wait(w, std::memory_order_seq_cst);
    s.sleeping.store(false, std::memory_order_seq_cst);
  }
}

void WakeWriter(State& s) {
  s.wake.fetch_add(1, std::memory_order_seq_cst);
  s.wake.notify_one();
}

void Stop(State& s) {
  const MutexLock life(s.lifeMutex);
  if (!s.thread.joinable()) return;
  {
    const MutexLock lock(s.registryMutex);
    s.accepting.store(false, std::memory_order_seq_cst);
  }
  s.stopping.store(true, std::memory_order_seq_cst);
  WakeWriter(s);
  s.thread.join();
  const MutexLock lock(s.registryMutex);
  s.rings.clear();
  s.ringsVersion.fetch_add(1, std::memory_order_seq_cst);
}

void StopAtExit() { Stop(S()); }

}  // namespace

Writer::Writer(WriterOptions opts) {
  State& s = S();
  const MutexLock life(s.lifeMutex);
  if (s.thread.joinable()) return;
  s.stopping.store(false, std::memory_order_seq_cst);
  s.generation.fetch_add(1, std::memory_order_seq_cst);
  {
    const MutexLock lock(s.registryMutex);
    s.ringCapacity = std::max<size_t>(opts.threadBufferBytes, 64);
    s.accepting.store(true, std::memory_order_seq_cst);
  }
  // The thread starts with every signal blocked: signals are for the threads that
  // wait for them, and a stop signal must never end the process here by default.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  s.thread = std::thread([&s] {
    pthread_setname_np(pthread_self(), "log-writer");
    Run(s);
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(StopAtExit); });
  active_ = true;
}

Writer::~Writer() {
  if (active_) Stop(S());
}

void Writer::Flush() {
  if (!active_) return;
  State& s = S();
  s.flushWaiters.fetch_add(1, std::memory_order_seq_cst);
  const std::uint64_t seen = s.passes.load(std::memory_order_seq_cst);
  WakeWriter(s);
  // Two passes end after the call: the second started after it, so it saw every
  // record accepted before it.
  for (std::uint64_t now = seen; now < seen + 2; now = s.passes.load(std::memory_order_seq_cst)) {
    s.passes.wait(now, std::memory_order_seq_cst);
  }
  s.flushWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

bool HandOff(int fd, std::string_view record) {
  State& s = S();
  if (!s.accepting.load(std::memory_order_acquire)) return false;
  Ring* r = RingOf(s);
  if (r == nullptr) return false;
  if (!r->Push(fd, record)) {
    CountDrop(s, fd);
    return true;
  }
  if (!s.accepting.load(std::memory_order_seq_cst)) {
    // The writer stopped meanwhile and may not have seen this record: write it here.
    Batches mine;
    DrainInto(*r, mine);
    mine.WriteOut();
    return true;
  }
  Wake(s);
  return true;
}

void WriteRecord(int fd, std::string_view record) {
  if (!HandOff(fd, record)) detail::WriteUnderLock(fd, record);
}

void detail::WriteUnderLock(int fd, std::string_view bytes) {
  const MutexLock lock(DirectMutex());
  WriteAll(fd, bytes.data(), bytes.size());
}

std::uint64_t DroppedRecords() { return S().droppedTotal.load(std::memory_order_relaxed); }

}  // namespace storefront::log
