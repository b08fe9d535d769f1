// Slow and hostile clients: request bodies read before a shop connection is taken,
// answers read ahead of a slow reader and held for it in memory or a temporary file
// (streamed ones excepted), a bounded idle pool.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "scripted_shop.hpp"
#include "shop_fixture.hpp"

namespace storefront::testing {
namespace {

using namespace std::chrono_literals;

class BufferingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shop_ = new StubShop(); }
  static void TearDownTestSuite() {
    delete shop_;
    shop_ = nullptr;
  }
  static StubShop& Shop() { return *shop_; }
  static inline StubShop* shop_ = nullptr;
};

// Shop connections opened since `before`, the counter request itself left out.
std::int64_t OpenedSince(const StubShop& shop, std::int64_t before) {
  return shop.Stat("connections_total") - before - 1;
}

TEST_F(BufferingTest, SlowUploadOpensNoShopConnectionUntilComplete) {
  ProxyServer proxy(Shop().URL(), 1);
  const std::string body = Pattern(0, 3000);
  struct Case {
    std::string name, head, framed;
  } cases[] = {
      {"sized", "Content-Length: 3000\r\n", body},
      {"sized, expecting 100 Continue", "Content-Length: 3000\r\nExpect: 100-continue\r\n", body},
      {"chunked", "Transfer-Encoding: chunked\r\n",
       "400\r\n" + body.substr(0, 1024) + "\r\n" + "7b8\r\n" + body.substr(1024) + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpClient client(proxy.Port());
    const auto before = Shop().Stat("connections_total");
    ASSERT_TRUE(client.SendRaw("POST /echo HTTP/1.1\r\nHost: a\r\n" + c.head + "\r\n"));
    // Dribbled: all but the last bytes, in pieces.
    const size_t cut = c.framed.size() - 5;
    for (size_t off = 0; off < cut; off += 700) {
      ASSERT_TRUE(
          client.SendRaw(std::string_view(c.framed).substr(off, std::min<size_t>(700, cut - off))));
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(OpenedSince(Shop(), before), 0) << c.name;
    const auto mid = Shop().Stat("connections_total");
    ASSERT_TRUE(client.SendRaw(std::string_view(c.framed).substr(cut)));
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    ASSERT_EQ(r->status, 200) << c.name;
    const Echo e = ParseEcho(*r);
    EXPECT_EQ(e.o.at("body_length").as_int64(), 3000) << c.name;
    EXPECT_EQ(e.Str("body_sha256"), PatternSha(3000)) << c.name;
    EXPECT_THAT(e.Header("Expect"), ::testing::IsEmpty()) << c.name;
    EXPECT_LE(OpenedSince(Shop(), mid), 1) << c.name;
  }
}

TEST_F(BufferingTest, BodiesBeyondTheBufferStream) {
  ProxyServer proxy(Shop().URL(), 1, ProxyOptions([](auto& o) { o.requestBuffer = 1024; }));
  const std::string body = Pattern(0, 5000);
  for (const bool chunked : {false, true}) {
    HttpClient client(proxy.Port());
    const auto before = Shop().Stat("requests");
    ASSERT_TRUE(client.SendRaw(
        std::string("POST /echo HTTP/1.1\r\nHost: a\r\n") +
        (chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: 5000\r\n\r\n")));
    for (size_t off = 0; off < body.size(); off += 1500) {
      const std::string_view piece = std::string_view(body).substr(off, 1500);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      ASSERT_TRUE(
          client.SendRaw(chunked ? size + std::string(piece) + "\r\n" : std::string(piece)));
      if (off == 3000) {
        // Past the buffer: the shop already has the request.
        EXPECT_TRUE(Shop().WaitStat("requests", before + 2)) << chunked;
      }
    }
    if (chunked) {
      ASSERT_TRUE(client.SendRaw("0\r\n\r\n"));
    }
    auto r = client.ReadResponse();
    ASSERT_TRUE(r) << r.error().Message();
    const Echo e = ParseEcho(*r);
    EXPECT_EQ(e.o.at("body_length").as_int64(), 5000) << chunked;
    EXPECT_EQ(e.Str("body_sha256"), PatternSha(5000)) << chunked;
  }
}

// A client that asks and then reads only when told to, with a small receive window.
class StalledReader {
 public:
  StalledReader(unsigned port, std::string_view request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 2048;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const timeval limit{10, 0};  // a failing test ends instead of hanging
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
      throw std::runtime_error("stalled reader: cannot send");
  }
  ~StalledReader() { ::close(fd_); }
  // The answer's body once `body` bytes followed the head (or what came before a close).
  std::string ReadBody(size_t body) {
    char b[65536];
    for (;;) {
      const size_t end = out_.find("\r\n\r\n");
      if (end != std::string::npos && out_.size() - end - 4 >= body) return out_.substr(end + 4);
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) break;
      out_.append(b, static_cast<size_t>(n));
    }
    return out_;
  }

 private:
  int fd_ = -1;
  std::string out_;
};

TEST_F(BufferingTest, SlowReaderOfASmallAnswerDoesNotHoldTheShopConnection) {
  // Loopback sockets take about 2 MB before a write waits on a reader that reads
  // nothing, so "small" here is 6 MB with a read-ahead buffer of 8 MiB.
  constexpr size_t kSize = 6'000'000;
  ProxyServer proxy(Shop().URL(), 1, ProxyOptions([](auto& o) { o.responseBuffer = 8 << 20; }));
  ASSERT_EQ(Fetch(proxy.Port(), "GET", "/bytes/1")->status, 200);  // one pooled connection
  StalledReader slow(proxy.Port(), "GET /bytes/6000000 HTTP/1.1\r\nHost: a\r\n\r\n");
  std::this_thread::sleep_for(500ms);
  // The next request finds the connection the stalled answer used back in the pool.
  const auto before = Shop().Stat("connections_total");
  auto r = Fetch(proxy.Port(), "GET", "/bytes/10");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body, Pattern(0, 10));
  EXPECT_EQ(OpenedSince(Shop(), before), 0);
  // And the slow client still gets the whole answer.
  EXPECT_EQ(slow.ReadBody(kSize), Pattern(0, kSize));
}

// A private directory for temporary files, removed with the object.
class TempDirectory {
 public:
  TempDirectory() {
    std::string t = ::testing::TempDir() + "sf-spool-XXXXXX";
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path_ = t;
  }
  ~TempDirectory() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  bool Empty() const { return std::filesystem::is_empty(path_); }
  // This process's open files in the directory (with or without a name).
  std::vector<std::string> OpenFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && target.starts_with(path_ + "/")) out.push_back(e.path().string());
    }
    return out;
  }

 private:
  std::string path_;
};

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(SlowReaderTest, LargeAnswerFreesItsShopConnectionBeforeTheClientReads) {
  // More than loopback's socket buffers and the read-ahead take in for a client that
  // reads nothing, so that the rest must wait in memory or in the file.
  constexpr size_t kSize = 8 << 20;
  struct Case {
    std::string name;
    size_t memory;
    std::uint64_t fileMax;
    bool usesFile;
  } cases[] = {
      {"in memory", 16 << 20, 0, false},
      {"in a temporary file", 0, 1 << 30, true},
      {"in memory, then a temporary file", 1 << 20, 1 << 30, true},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    ScriptedShop shop({.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) +
                               "\r\nConnection: close\r\n\r\n",
                       .body = kSize});
    ProxyServer proxy(shop.URL(), 1, ProxyOptions([&](auto& o) {
                        o.bufferMemory = c.memory;
                        o.bufferTotal = 16 << 20;
                        o.tempMax = c.fileMax;
                        o.tempPath = dir.Path();
                      }));
    StalledReader slow(proxy.Port(), "GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
    // The proxy read the whole answer and let go of the shop's connection while the
    // client has not read a byte.
    ASSERT_TRUE(shop.WaitClosed()) << c.name;
    const auto files = dir.OpenFiles();
    ASSERT_EQ(files.size(), c.usesFile ? 1u : 0u) << c.name;
    if (c.usesFile) {
      struct stat st {};
      ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      EXPECT_EQ(st.st_nlink, 0u) << c.name;  // no name anywhere
      EXPECT_TRUE(dir.Empty()) << c.name;
    }
    EXPECT_EQ(slow.ReadBody(kSize), Pattern(0, kSize)) << c.name;
    // The file goes with the answer.
    EXPECT_TRUE(Eventually([&] { return dir.OpenFiles().empty(); })) << c.name;
  }
}

TEST(SlowReaderTest, StreamedAnswersReachTheClientAsSentAndAreNotHeld) {
  constexpr size_t kSize = 32 << 20;
  constexpr size_t kFirst = 100;
  struct Case {
    std::string fields;
    bool streamed;
  } cases[] = {
      {"Content-Type: text/event-stream; charset=utf-8", true},
      {"Content-Type: application/octet-stream\r\nX-Accel-Buffering: no", true},
      {"Content-Type: application/octet-stream\r\nX-Accel-Buffering: yes", false},
  };
  for (const auto& c : cases) {
    TempDirectory dir;
    ScriptedShop shop({.head = "HTTP/1.1 200 OK\r\n" + c.fields +
                               "\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n",
                       .body = kSize,
                       .pauseAt = kFirst});
    // Shorter than a blocked write of the shop: waiting on the client is not waiting on
    // the shop.
    ProxyServer proxy(shop.URL(), 1, ProxyOptions([&](auto& o) {
                        o.readTimeout = 200ms;
                        o.tempPath = dir.Path();
                      }));
    StalledReader slow(proxy.Port(), "GET /events HTTP/1.1\r\nHost: a\r\n\r\n");
    // What the shop sent is there before it sends more.
    ASSERT_EQ(slow.ReadBody(kFirst), Pattern(0, kFirst)) << c.fields;
    shop.Resume();
    if (c.streamed) {
      // The proxy stopped reading: the shop's write waits while the client reads nothing.
      ASSERT_TRUE(shop.WaitBlocked()) << c.fields;
      EXPECT_LT(shop.BodySent(), kSize / 2) << c.fields;
    } else {
      ASSERT_TRUE(shop.WaitWritten()) << c.fields;
    }
    EXPECT_EQ(slow.ReadBody(kSize), Pattern(0, kSize)) << c.fields;
  }
}

TEST_F(BufferingTest, IdlePoolIsBoundedAndExpires) {
  ProxyServer proxy(Shop().URL(), 1, ProxyOptions([](auto& o) {
                      o.maxIdlePerLoop = 2;
                      o.idleTimeout = 400ms;
                    }));
  ASSERT_TRUE(Shop().WaitStatAtMost("connections_open", 1));
  {
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<HttpClient>(proxy.Port()));
      ASSERT_TRUE(clients.back()->Send("GET", "/slow?ms=300"));
    }
    for (auto& c : clients) {
      auto r = c->ReadResponse();
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->status, 200);
    }
  }
  // Five shop connections served at once; two stay (plus the counter request's own).
  EXPECT_TRUE(Shop().WaitStatAtMost("connections_open", 3, 300ms));
  EXPECT_GE(Shop().Stat("connections_open"), 3);
  // Then the idle ones close after their idle time.
  EXPECT_TRUE(Shop().WaitStatAtMost("connections_open", 1, 3s));
}

}  // namespace
}  // namespace storefront::testing
