// Slow and hostile clients against the stand-in shop: request bodies read before a shop
// connection is taken, small answers read ahead of a slow reader, a bounded idle pool.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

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

// A client that asks and then reads nothing, with a small receive window.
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
    std::string out;
    char b[8192];
    for (;;) {
      const size_t end = out.find("\r\n\r\n");
      if (end != std::string::npos && out.size() - end - 4 >= body) return out.substr(end + 4);
      const ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) break;
      out.append(b, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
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

TEST_F(BufferingTest, SlowReaderOfALargeAnswerHoldsItsShopConnection) {
  // Beyond the read-ahead buffer the answer streams at the client's pace, as before.
  ProxyServer proxy(Shop().URL(), 1);
  ASSERT_EQ(Fetch(proxy.Port(), "GET", "/bytes/1")->status, 200);
  StalledReader slow(proxy.Port(), "GET /bytes/6000000 HTTP/1.1\r\nHost: a\r\n\r\n");
  std::this_thread::sleep_for(500ms);
  const auto before = Shop().Stat("connections_total");
  ASSERT_EQ(Fetch(proxy.Port(), "GET", "/bytes/10")->status, 200);
  EXPECT_EQ(OpenedSince(Shop(), before), 1);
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
