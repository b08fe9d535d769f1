// Start-up failures, the bind failure, and shutdown on SIGTERM, against the real binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using StartupTest = E2E;

// Every record the process wrote, by msg.
std::vector<std::string> Messages(const Process& p) {
  std::vector<std::string> out;
  for (const auto& r : p.Records()) out.push_back(Str(r.if_contains("msg")));
  return out;
}

// The process ended with status 1 and wrote exactly one record: "fatal" at ERROR.
void ExpectFatalOnly(Process& p, const std::function<void(const std::string&)>& checkError) {
  auto st = p.Wait(kStartTimeout);
  ASSERT_TRUE(st) << "the service did not exit";
  EXPECT_EQ(*st, 1);
  const auto records = p.Records();
  ASSERT_EQ(records.size(), 1u) << p.Stdout();
  EXPECT_EQ(Str(records[0].if_contains("level")), "ERROR");
  EXPECT_EQ(Str(records[0].if_contains("msg")), "fatal");
  checkError(Str(records[0].if_contains("error")));
}

bool HasTable(const TestDatabase& db, std::string_view table) {
  return db.Query(fmt::format("SELECT COUNT(*) FROM information_schema.tables WHERE "
                              "table_schema = DATABASE() AND table_name = '{}'",
                              table)) == "1\n";
}

TEST_F(StartupTest, MissingProxyTarget) {
  env_.erase("PRESTASHOP_PROXY_TARGET");
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_EQ(error, "load config: PRESTASHOP_PROXY_TARGET is required");
  });
}

TEST_F(StartupTest, CapitalisedDialect) {
  env_["PRESTASHOP_DB_DIALECT"] = "MariaDB";
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_EQ(error, "open app db: unsupported app db dialect");
  });
  EXPECT_FALSE(HasTable(*app_, "feature_flags"));
}

TEST_F(StartupTest, UnreachableShopDatabaseAfterTheOwnOne) {
  // A port nobody listens on: the connection is refused at once.
  env_["PRESTASHOP_DB_DSN"] =
      fmt::format("root:secret-pw@tcp(127.0.0.1:{})/shop", storefront::testing::FreePort());
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_THAT(error, StartsWith("open prestashop db: "));
    EXPECT_THAT(error, Not(HasSubstr("secret-pw")));
  });
  // The own database was opened (and migrated) first.
  EXPECT_TRUE(HasTable(*app_, "feature_flags"));
}

TEST_F(StartupTest, EmptyCookieKeyWithAProjectRoot) {
  // An installation directory without configuration files yields no key, which the
  // configuration accepts and the cookie codec refuses, after both databases opened.
  env_.erase("PRESTASHOP_COOKIE_KEY");
  env_["PRESTASHOP_PROJECT_ROOT"] = workdir_ + "/shop";
  std::filesystem::create_directories(workdir_ + "/shop/config");
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_EQ(error,
              "create cookie codec: cookie key is required for native cookie encoding and "
              "decoding");
  });
  EXPECT_TRUE(HasTable(*app_, "feature_flags"));
}

TEST_F(StartupTest, AddressInUse) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);

  Process& p = Launch();
  const auto st = p.Wait(kStartTimeout);
  close(fd);
  ASSERT_TRUE(st) << "the service did not exit";
  EXPECT_EQ(*st, 1);
  EXPECT_THAT(Messages(p), ::testing::ElementsAre("starting server", "fatal"));
  const auto fatal = Records("fatal");
  ASSERT_EQ(fatal.size(), 1u);
  const std::string error = Str(fatal[0].if_contains("error"));
  // The bind error's own text, without a wrapping prefix.
  EXPECT_THAT(error, HasSubstr("address already in use"));
  for (const char* prefix : {"load ", "open ", "create ", "shutdown server"}) {
    EXPECT_THAT(error, Not(StartsWith(prefix)));
  }
  const auto starting = Records("starting server");
  ASSERT_EQ(starting.size(), 1u);
  EXPECT_EQ(KeysOf(starting[0]),
            (std::vector<std::string>{"time", "level", "msg", "addr", "proxy_target"}));
  EXPECT_EQ(Str(starting[0].if_contains("addr")), env_["APP_ADDR"]);
  EXPECT_EQ(Str(starting[0].if_contains("proxy_target")), env_["PRESTASHOP_PROXY_TARGET"]);
}

TEST_F(StartupTest, SigtermWhileIdle) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Get("/healthz"));
  ASSERT_TRUE(WaitRecord("request complete", [](const json::object&) { return true; }));
  const size_t before = service_->Records().size();
  const auto signalled = std::chrono::steady_clock::now();
  service_->Signal(SIGTERM);
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_EQ(service_->Records().size(), before) << service_->Stdout();
  EXPECT_EQ(Records("fatal").size(), 0u);
}

TEST_F(StartupTest, SigtermWhileARequestOutlivesTheGrace) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Proxied to the stand-in shop, which answers after 15 s: longer than the 10 s grace.
  HttpClient slow(port_, 30s);
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(slow.Send("GET", "/slow?ms=15000"));
  ASSERT_TRUE(WaitRecord("route dispatch", [](const json::object& r) {
    return Str(r.if_contains("path")) == "/slow";
  }));
  const auto signalled = std::chrono::steady_clock::now();
  service_->Signal(SIGTERM);
  // A second signal changes nothing.
  std::this_thread::sleep_for(200ms);
  service_->Signal(SIGTERM);
  EXPECT_EQ(ExitStatus(20s), 1);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 14s);
  const auto records = service_->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Str(records.back().if_contains("msg")), "fatal");
  EXPECT_THAT(Str(records.back().if_contains("error")), StartsWith("shutdown server: "));
}

}  // namespace
}  // namespace storefront::e2e
