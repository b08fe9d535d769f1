// The log writer against an output nobody reads: callers go on, records drop and are
// counted, and once the output drains every record is whole and the loss is reported.
#include "log/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "log/logger.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "web/json.hpp"

namespace storefront::log {
namespace {

using namespace std::chrono_literals;

// A pipe whose reading end is left alone until Drain starts reading it.
class StalledPipe {
 public:
  StalledPipe() {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    (void)fcntl(fds_[1], F_SETPIPE_SZ, 4096);  // fill it soon
  }
  ~StalledPipe() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    close(fds_[0]);
  }
  int WriteEnd() const { return fds_[1]; }

  void Drain() {
    reader_ = std::thread([this] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fds_[0], buf, sizeof buf)) > 0) got_.append(buf, static_cast<size_t>(n));
    });
  }
  // Everything written, once the writing end is closed.
  const std::string& Finish() {
    CloseWriteEnd();
    if (reader_.joinable()) reader_.join();
    return got_;
  }

 private:
  void CloseWriteEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string got_;
};

struct Received {
  std::vector<boost::json::object> records;
  std::vector<std::string> plain;  // lines that are not JSON
  std::uint64_t Dropped() const {
    std::uint64_t n = 0;
    for (const auto& r : records) {
      if (r.at("msg").as_string() == "log records dropped")
        n += r.at("count").to_number<std::uint64_t>();
    }
    return n;
  }
  size_t WithMsg(std::string_view msg) const {
    size_t n = 0;
    for (const auto& r : records) n += r.at("msg").as_string() == msg;
    return n;
  }
};

Received Parse(const std::string& got) {
  Received out;
  size_t start = 0;
  for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string_view line = std::string_view(got).substr(start, nl - start);
    if (line.starts_with("{")) {
      boost::system::error_code ec;
      auto v = boost::json::parse(line, ec);
      EXPECT_FALSE(ec) << "broken record: " << line;
      if (!ec) out.records.push_back(v.as_object());
    } else {
      out.plain.emplace_back(line);
    }
  }
  EXPECT_EQ(start, got.size()) << "the output ends inside a record";
  return out;
}

TEST(Writer, StalledOutputDropsCountsAndReportsOnceDrained) {
  StalledPipe out;
  const std::uint64_t droppedBefore = DroppedRecords();
  constexpr int kThreads = 3, kEach = 3000;
  {
    Writer writer(WriterOptions{.threadBufferBytes = 32 << 10});
    ASSERT_TRUE(writer.Active());
    const Logger logger(out.WriteEnd());
    // Nobody reads: every call still returns (a blocking writer would hang here).
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          logger.Info("m", {{"t", t}, {"i", i}, {"pad", std::string(100, 'x')}});
          if (i % 10 == 0) WriteRecord(out.WriteEnd(), "2026/01/02 03:04:05 sql: plain line\n");
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_GT(DroppedRecords(), droppedBefore);
    out.Drain();
    writer.Flush();
  }
  const Received got = Parse(out.Finish());
  const std::uint64_t dropped = DroppedRecords() - droppedBefore;
  constexpr std::uint64_t kSent = kThreads * (kEach + kEach / 10);
  EXPECT_EQ(got.Dropped(), dropped);
  EXPECT_EQ(got.WithMsg("m") + got.plain.size() + dropped, kSent);
  for (const auto& line : got.plain) EXPECT_EQ(line, "2026/01/02 03:04:05 sql: plain line");
  EXPECT_GT(got.WithMsg("m"), 0u);
}

// A server whose every answer logs, with its log on a pipe nobody reads, keeps answering:
// every answer arrives while the pipe is still full (it is drained only afterwards), so no
// request waited on the log. The loss is reported once the pipe drains.
TEST(Writer, ServerKeepsAnsweringWhileTheLogIsStalled) {
  StalledPipe out;
  const std::uint64_t droppedBefore = DroppedRecords();
  {
    Writer writer(WriterOptions{.threadBufferBytes = 64 << 10});
    const Logger logger(out.WriteEnd());
    web::App app;
    app.GET("/healthz", [&](web::Context& c) -> web::Task<Result<void>> {
      for (int i = 0; i < 20; ++i) {
        logger.Info("request complete", {{"path", c.Req().path}, {"i", i}});
      }
      co_return co_await web::JSONText(c, 200, "status", "ok");
    });
    testing::TestServer server(app);
    for (int i = 0; i < 300; ++i) {
      // The bound only ends the test if an answer never comes.
      testing::HttpClient client(server.Port(), 30s);
      ASSERT_TRUE(client.Connected());
      auto res = client.Do("GET", "/healthz");
      ASSERT_TRUE(res) << "request " << i << ": " << res.error().Message();
      EXPECT_EQ(res->status, 200);
    }
    EXPECT_GT(DroppedRecords(), droppedBefore) << "the pipe never filled";
    out.Drain();
    writer.Flush();
  }
  const Received got = Parse(out.Finish());
  EXPECT_EQ(got.Dropped(), DroppedRecords() - droppedBefore);
  EXPECT_GT(got.Dropped(), 0u);
  EXPECT_EQ(got.WithMsg("request complete") + got.Dropped(), 300u * 20);
}

// After the writer stops, records are written at once again; one accepted just before
// the stop is not lost.
TEST(Writer, StopWritesEverythingAcceptedAndLaterRecordsGoDirect) {
  StalledPipe out;
  out.Drain();
  const Logger logger(out.WriteEnd());
  {
    Writer writer;
    for (int i = 0; i < 1000; ++i) logger.Info("before", {{"i", i}});
  }
  logger.Info("after");
  const Received got = Parse(out.Finish());
  EXPECT_EQ(got.WithMsg("before"), 1000u);
  ASSERT_FALSE(got.records.empty());
  EXPECT_EQ(got.records.back().at("msg").as_string(), "after");
}

}  // namespace
}  // namespace storefront::log
