// The spool an answer waits in for a slow client: order kept across memory and the
// temporary file, memory bounded per answer and for all answers, the file bounded and
// reused, and failures of the file that lose nothing.
#include "http/proxy/spool.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/output_capture.hpp"

namespace storefront::http::proxy {
namespace {

using storefront::testing::StderrCapture;
using ::testing::HasSubstr;

constexpr size_t kBlock = kSpoolBlock;

// Bytes that differ with their offset, so that any reordering shows.
std::string Bytes(size_t off, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>(((off + i) * 2654435761u) >> 13);
  }
  return s;
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = ::testing::TempDir() + "sf-spool-test-XXXXXX";
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  SpoolLimits Limits(size_t memory, std::uint64_t fileMax) {
    return SpoolLimits{.memory = memory, .fileMax = fileMax, .tempDir = &dir_, .budget = &budget_};
  }
  // Takes everything queued; buf is the writer's small buffer for file bytes.
  static std::string Drain(Spool& s, size_t upTo = SIZE_MAX) {
    std::string out;
    char buf[16 * 1024];
    while (!s.Empty() && out.size() < upTo) {
      auto piece = s.Front(std::span<char>(buf, sizeof buf));
      EXPECT_TRUE(piece) << piece.error().Message();
      if (!piece) break;
      out += *piece;
      s.Pop(piece->size());
    }
    return out;
  }
  static std::uint64_t FileSize(const Spool& s) {
    struct stat st {};
    return ::fstat(s.FileDescriptor(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  std::string dir_;
  SpoolBudget budget_{.total = 64 * kBlock};
};

TEST_F(SpoolTest, KeepsTheOrderAcrossMemoryAndTheFile) {
  // Two blocks of memory and a small file: a reader faster than the writer moves from
  // memory to the file and back, and the file starts over each time it empties.
  const std::uint64_t fileMax = 4 * kBlock;
  std::string in, out;
  {
    Spool s(Limits(2 * kBlock, fileMax));
    size_t off = 0, step = 1000, waits = 0;
    std::uint64_t largestFile = 0;
    bool usedFile = false;
    while (off < 3 << 20) {
      // The reader: a read of up to a block's worth, once there is room for it.
      if (!s.Reserve(kBlock)) {
        ++waits;
        out += Drain(s, out.size() + 3 * kBlock / 2);
        continue;
      }
      const std::string piece = Bytes(off, step);
      s.Append(piece);
      in += piece;
      off += step;
      step = step * 7 % kBlock + 1;
      usedFile = usedFile || s.FileDescriptor() >= 0;
      if (s.FileDescriptor() >= 0) largestFile = std::max(largestFile, FileSize(s));
      EXPECT_LE(budget_.used.load(), 2 * kBlock);
      // The writer: a little now and then.
      if (off % 3 == 0) out += Drain(s, out.size() + 20000);
    }
    out += Drain(s);
    EXPECT_TRUE(usedFile);
    EXPECT_GT(waits, 0u);
    EXPECT_LE(largestFile, fileMax);
  }
  EXPECT_TRUE(out == in) << "order lost: " << out.size() << " of " << in.size() << " bytes";
  EXPECT_EQ(budget_.used.load(), 0u);
}

TEST_F(SpoolTest, MemoryIsBoundedPerAnswerAndForAll) {
  budget_.total = 3 * kBlock;
  const std::string block = Bytes(0, kBlock);
  Spool a(Limits(2 * kBlock, 0)), b(Limits(2 * kBlock, 0));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(a.Reserve(kBlock));
    a.Append(block);
  }
  EXPECT_FALSE(a.Reserve(kBlock));  // its own bound
  ASSERT_TRUE(b.Reserve(kBlock));
  b.Append(block);
  EXPECT_FALSE(b.Reserve(kBlock));  // the bound of all answers
  // What one answer sends on serves its own next reads first, then the others.
  EXPECT_EQ(Drain(a, kBlock), block);
  EXPECT_TRUE(a.Reserve(kBlock));
  EXPECT_FALSE(b.Reserve(kBlock));
  EXPECT_EQ(Drain(a), block);
  a.Trim();
  EXPECT_TRUE(b.Reserve(kBlock));
  EXPECT_EQ(Drain(b), block);
}

TEST_F(SpoolTest, TheFileHoldsAtMostItsBoundAndStartsOverOnceEmpty) {
  const std::string block = Bytes(0, kBlock);
  Spool s(Limits(0, 2 * kBlock));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.Reserve(kBlock));
    s.Append(block);
  }
  EXPECT_FALSE(s.Reserve(kBlock));
  EXPECT_EQ(Drain(s, kBlock), block);
  EXPECT_FALSE(s.Reserve(kBlock));  // the file still holds bytes at its end
  EXPECT_EQ(Drain(s), block);
  ASSERT_TRUE(s.Reserve(kBlock));
  s.Append(block);
  EXPECT_EQ(FileSize(s), 2 * kBlock);
  EXPECT_EQ(Drain(s), block);
  EXPECT_EQ(budget_.used.load(), 0u);
}

TEST_F(SpoolTest, AFileThatCannotBeMadeIsReportedOnce) {
  const std::string missing = dir_ + "/missing";
  Spool s(SpoolLimits{.memory = 0, .fileMax = 1 << 20, .tempDir = &missing, .budget = &budget_});
  StderrCapture err;
  EXPECT_FALSE(s.Reserve(kBlock));
  EXPECT_FALSE(s.Reserve(kBlock));
  const std::string text = err.Text();
  EXPECT_THAT(text, HasSubstr("http: proxy error: create temporary file in " + missing +
                              ": no such file or directory\n"));
  EXPECT_EQ(text.find("proxy error"), text.rfind("proxy error"));
}

TEST_F(SpoolTest, BytesTheFileRefusesStayInMemory) {
  // A file size limit stands in for a full disk.
  constexpr rlim_t kLimit = 100'000;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  std::string in, out, errors;
  {
    Spool s(Limits(0, 1 << 20));
    StderrCapture err;
    rlimit small = old;
    small.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(s.Reserve(kBlock));
      const std::string piece = Bytes(in.size(), kBlock);
      s.Append(piece);
      in += piece;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(s.Reserve(kBlock));  // the file is given up, and there is no memory to use
    out = Drain(s);
    errors = err.Text();
  }
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(out == in) << out.size() << " of " << in.size() << " bytes";
  EXPECT_THAT(errors, HasSubstr("http: proxy error: write temporary file: file too large\n"));
  EXPECT_EQ(budget_.used.load(), 0u);
}

TEST_F(SpoolTest, TemporaryFilesHaveNoNameAndOnlyTheirOwnerReadsThem) {
  auto fd = OpenTempFile(dir_);
  ASSERT_TRUE(fd) << fd.error().Message();
  struct stat st {};
  ASSERT_EQ(::fstat(*fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  ::close(*fd);
}

}  // namespace
}  // namespace storefront::http::proxy
