/*
 * Checks the log's output format and that lines stay whole under concurrent writers. The format
 * tests compare exact text for a formatted record, for timestamps in two time zones and for JSON
 * string escaping. The concurrency test sends the same load through a pipe, a pipe behind the log
 * writer and a regular file, then parses each line it gets back.
 */
#include "log/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

#include <boost/json.hpp>

#include "log/writer.hpp"

namespace storefront::log {
namespace {

TEST(Logger, RecordShapeAndKeyOrder) {
  const std::optional<std::int64_t> none;
  const std::string line = Logger::Format(Level::Info, "request complete",
                                          {{"method", "GET"},
                                           {"status", 200},
                                           {"ok", true},
                                           {"cart_id", none},
                                           {"customer_id", std::optional<std::int64_t>(7)},
                                           {"error", Error("x <y> & \"z\"\n")}});
  ASSERT_EQ(line.back(), '\n');
  // Only the timestamp is left open; keys must appear in the order given, and an empty optional is
  // written as null.
  const std::regex shape(
      R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)","level":"INFO","msg":"request complete",)re"
      R"re("method":"GET","status":200,"ok":true,"cart_id":null,"customer_id":7,"error":"x <y> & \\"z\\"\\n"\}
$)re");
  EXPECT_TRUE(std::regex_match(line, shape)) << line;
  // Parsing the line back shows that the escaped quotes and newline restore the original text.
  const auto v = boost::json::parse(line);
  EXPECT_EQ(v.at("error").as_string(), "x <y> & \"z\"\n");
}

TEST(Logger, TimeFormatDropsTrailingZeros) {
  // The C library takes up a changed TZ only after tzset, hence the pair around each zone.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatTimeRFC3339Nano(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatTimeRFC3339Nano(1'500'000'000), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(FormatTimeRFC3339Nano(123'456'789), "1970-01-01T00:00:00.123456789Z");
  // A POSIX zone five hours west of UTC without daylight saving, so 10 ms after the epoch is still
  // 19:00 on the previous day.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(FormatTimeRFC3339Nano(10'000'000), "1969-12-31T19:00:00.01-05:00");
  unsetenv("TZ");
  tzset();
}

TEST(Logger, InvalidUTF8AndControlCharsStayValidJSON) {
  std::string out;
  // The explicit length of 6 covers the raw bytes. The stray 0xff becomes the replacement
  // character, and U+2028 is escaped even though the flag, which governs <, > and &, is off.
  AppendJSONString(out, std::string("a\x01\xff\xe2\x80\xa8", 6), false);
  EXPECT_EQ(out, R"("a\u0001\ufffd\u2028")");
  out.clear();
  AppendJSONString(out, "<&>", true);
  EXPECT_EQ(out, R"("\u003c\u0026\u003e")");
  out.clear();
  AppendJSONString(out, "say \"hi\" \\ \n\t\r<&> caf\xc3\xa9 \x7f end", false);
  EXPECT_EQ(out, "\"say \\\"hi\\\" \\\\ \\n\\t\\r<&> caf\xc3\xa9 \x7f end\"");
}

// Small records and records larger than PIPE_BUF from several threads, to a pipe (under
// the lock), to a regular file (without it) and through the log writer: every line stays
// whole, and none is lost.
TEST(Logger, ConcurrentRecordsNeverInterleave) {
  const std::string big(20000, 'x');
  const auto emit = [&](const Logger& logger) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          logger.Info("m", {{"t", t}, {"big", big}});
          logger.Info("small", {{"t", t}, {"i", i}, {"path", "/en/3-coffee"}});
        }
      });
    }
    for (auto& w : writers) w.join();
  };
  const auto check = [](const std::string& got) {
    size_t lines = 0, start = 0;
    for (size_t nl; (nl = got.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
      // A failed assertion returns from this lambda only, not from the test.
      ASSERT_NO_THROW(boost::json::parse(std::string_view(got).substr(start, nl - start)));
    }
    EXPECT_EQ(start, got.size());
    // 4 threads times 200 rounds times 2 records.
    EXPECT_EQ(lines, 1600u);
  };
  for (const bool viaWriter : {false, true}) {
    SCOPED_TRACE(viaWriter ? "pipe, through the writer" : "pipe");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    // Must be reading before the records are sent, or a full pipe would block the writers.
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    {
      std::optional<Writer> writer;
      // One thread sends about 4 MB (200 records of 20,000 bytes and some small ones), so 8 MiB
      // per thread leaves room for all of it and nothing is dropped.
      if (viaWriter) writer.emplace(WriterOptions{.threadBufferBytes = 8 << 20});
      emit(Logger(fds[1]));
    }
    // The reader sees the end only once the writing end is closed, so this precedes the join; the
    // log writer is already gone by then.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    check(got);
  }
  {
    SCOPED_TRACE("file");
    char name[] = "/tmp/sf-logger-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    emit(Logger(fd));
    close(fd);
    std::ifstream in(name, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(name);
    check(got);
  }
}

}  // namespace
}  // namespace storefront::log
