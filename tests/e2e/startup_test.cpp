// Start-up failures, start-up warnings, the bind failure, and shutdown on SIGTERM, against
// the real binary.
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
  // The records keep the order they were written in, so a test can compare the whole sequence, as
  // AddressInUse does with ElementsAre.
  std::vector<std::string> out;
  for (const auto& r : p.Records()) out.push_back(Str(r.if_contains("msg")));
  return out;
}

// The process ended with status 1 and wrote exactly one record: "fatal" at ERROR.
void ExpectFatalOnly(Process& p, const std::function<void(const std::string&)>& checkError) {
  // The records are read only after the process has ended, so the count below is final and no
  // later record can slip past it. A process still running at the timeout gives an empty result,
  // which the next line reports.
  auto st = p.Wait(kStartTimeout);
  // A failed ASSERT returns from this helper only, not from the calling test. The caller's later
  // checks still run, and a loop over cases goes on with the next one.
  ASSERT_TRUE(st) << "the service did not exit";
  EXPECT_EQ(*st, 1);
  const auto records = p.Records();
  ASSERT_EQ(records.size(), 1u) << p.Stdout();
  EXPECT_EQ(Str(records[0].if_contains("level")), "ERROR");
  EXPECT_EQ(Str(records[0].if_contains("msg")), "fatal");
  // Reached only when there is exactly one record, so checkError judges the error text alone and
  // needs no check of its own that a record exists.
  checkError(Str(records[0].if_contains("error")));
}

// COUNT(*) gives one row whether or not the table exists, and Query returns it as text with a line
// end: "1\n" when present, "0\n" when not. DATABASE() limits the search to the schema this
// connection uses, so a table of the same name elsewhere does not count. The name goes into the
// SQL unescaped: pass plain table names only.
bool HasTable(const TestDatabase& db, std::string_view table) {
  return db.Query(fmt::format("SELECT COUNT(*) FROM information_schema.tables WHERE "
                              "table_schema = DATABASE() AND table_name = '{}'",
                              table)) == "1\n";
}

// The environment has to be changed before Launch, as the process reads it when it starts.
TEST_F(StartupTest, MissingProxyTarget) {
  env_.erase("PRESTASHOP_PROXY_TARGET");
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_EQ(error, "load config: PRESTASHOP_PROXY_TARGET is required");
  });
}

// Dialect names are matched by exact case. The bad value gets through the loading of the settings
// and is refused when the own database is opened, hence the "open app db" prefix instead of "load
// config".
TEST_F(StartupTest, CapitalisedDialect) {
  env_["PRESTASHOP_DB_DIALECT"] = "MariaDB";
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_EQ(error, "open app db: unsupported app db dialect");
  });
  // The refusal comes before the migration, so the own database is left without its table.
  EXPECT_FALSE(HasTable(*app_, "feature_flags"));
}

TEST_F(StartupTest, UnreachableShopDatabaseAfterTheOwnOne) {
  // A port nobody listens on: the connection is refused at once.
  env_["PRESTASHOP_DB_DSN"] =
      fmt::format("root:secret-pw@tcp(127.0.0.1:{})/shop", storefront::testing::FreePort());
  // Only the prefix is compared, as the rest is the connection error's own wording. The password
  // is part of the DSN and this error ends up in the log, so the text must not repeat it.
  ExpectFatalOnly(Launch(), [](const std::string& error) {
    EXPECT_THAT(error, StartsWith("open prestashop db: "));
    EXPECT_THAT(error, Not(HasSubstr("secret-pw")));
  });
  // The own database was opened (and migrated) first.
  EXPECT_TRUE(HasTable(*app_, "feature_flags"));
}

// Settings that would only fail later (every first visit, every forwarded request, every
// cookie the shop reads back) stop the start instead, before any database is changed.
TEST_F(StartupTest, SettingsThatCannotWorkStopTheStart) {
  // Changing the last digit keeps the key's length and leaves it valid hex, so the checksum is the
  // one thing that can fail. The choice of digit guarantees a real change: a final 0 becomes 1,
  // and any other digit becomes 0.
  std::string badChecksum = CookieKey();
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  const std::string root = workdir_ + "/shop";
  // Shared by the three proxy target cases: a missing scheme, a bare address and an empty host all
  // get the same message.
  const std::string kTarget =
      "load config: PRESTASHOP_PROXY_TARGET must be an http:// or https:// URL with a host, such "
      "as http://127.0.0.1:8081";
  // One bad setup: env is laid over the fixture's settings, files are written before the start,
  // and error is the full text of the fatal record, compared exactly.
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;  // nullopt: unset
    std::map<std::string, std::string> files;               // below the working directory
    std::string error;
  };
  const Case cases[] = {
      {"cookie key checksum",
       {{"PRESTASHOP_COOKIE_KEY", badChecksum}},
       {},
       "load config: PRESTASHOP_COOKIE_KEY is not a valid cookie key (new_cookie_key): cookie key "
       "checksum mismatch"},
      {"cookie key not hex",
       {{"PRESTASHOP_COOKIE_KEY", "def0000g"}},
       {},
       "load config: PRESTASHOP_COOKIE_KEY is not a valid cookie key (new_cookie_key): invalid hex "
       "character"},
      {"cookie key too short",
       {{"PRESTASHOP_COOKIE_KEY", "def00000"}},
       {},
       "load config: PRESTASHOP_COOKIE_KEY is not a valid cookie key (new_cookie_key): cookie key "
       "is too short"},
      {"no cookie key in the installation",
       {{"PRESTASHOP_COOKIE_KEY", std::nullopt}, {"PRESTASHOP_PROJECT_ROOT", root}},
       {{"shop/app/config/parameters.php", "<?php return ['parameters' => ['cookie_iv' => 'x']];"}},
       "load config: PRESTASHOP_COOKIE_KEY is required: the installation gives no new_cookie_key "
       "(app/config/parameters.php) or _NEW_COOKIE_KEY_ (config/settings.inc.php)"},
      {"no cookie IV from 1.7.7 on",
       {{"PRESTASHOP_COOKIE_IV", std::nullopt}, {"PRESTASHOP_VERSION", "8.1.7"}},
       {},
       "load config: PRESTASHOP_COOKIE_IV is required for PrestaShop 1.7.7 and later (cookie_iv in "
       "app/config/parameters.php): the shop checks every cookie with it"},
      {"proxy target without a scheme",
       {{"PRESTASHOP_PROXY_TARGET", "localhost:8081"}},
       {},
       kTarget},
      {"proxy target of an address", {{"PRESTASHOP_PROXY_TARGET", "127.0.0.1:8081"}}, {}, kTarget},
      {"proxy target without a host", {{"PRESTASHOP_PROXY_TARGET", "http://"}}, {}, kTarget},
      {"no project root",
       {{"PRESTASHOP_PROJECT_ROOT", root}},
       {},
       "load config: PRESTASHOP_PROJECT_ROOT " + root + ": no such file or directory"},
      {"no parameters.php",
       {{"PRESTASHOP_PROJECT_ROOT", root}},
       {{"shop/config/defines.inc.php", "<?php"}},
       "load config: PRESTASHOP_PROJECT_ROOT " + root +
           ": no app/config/parameters.php (nor the config/settings.inc.php of a shop before 1.7)"},
      {"parameters.php cut short",
       {{"PRESTASHOP_PROJECT_ROOT", root}},
       {{"shop/app/config/parameters.php", "<?php return ['parameters' => ['database_name' => 'n"}},
       "load config: PRESTASHOP_PROJECT_ROOT " + root + ": parse " + root +
           "/app/config/parameters.php: unterminated string"},
      {"no own database",
       {{"APP_DB_DSN", std::nullopt}},
       {},
       "load config: APP_DB_DSN is required: set it to a database of the service's own (the "
       "service creates its feature_flags table there and changes nothing in the shop's database)"},
      {"the shop's database as the own one",
       {{"APP_DB_DSN", SharedShop()->DSN()}},
       {},
       "load config: APP_DB_DSN names the shop's database (PRESTASHOP_DB_DSN): set APP_DB_DSN to a "
       "database of the service's own"},
  };
  // Each case starts again from this copy. Without it, a bad value from one case would still be
  // set in the next, which could then stop for the wrong reason.
  const Env base = env_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = base;
    // Files of an earlier case must not survive: "no project root" needs the directory to be
    // absent, yet the installation without a cookie key has created it by then. The cases that
    // need it create it again through their files.
    std::filesystem::remove_all(root);
    // An unset variable is not the same as an empty one, so nullopt erases the entry instead of
    // storing an empty string.
    for (const auto& [k, v] : c.env) {
      if (v) {
        env_[k] = *v;
      } else {
        env_.erase(k);
      }
    }
    for (const auto& [rel, text] : c.files) {
      storefront::testing::WriteFile(workdir_ + "/" + rel, text);
    }
    ExpectFatalOnly(Launch(), [&](const std::string& error) { EXPECT_EQ(error, c.error); });
    // Both databases are checked because the last case points APP_DB_DSN at the shop's own. Had
    // that start gone on, feature_flags would have been created there.
    EXPECT_FALSE(HasTable(*app_, "feature_flags"));
    EXPECT_FALSE(HasTable(*SharedShop(), "feature_flags"));
  }
}

// A database host that takes the connection and never answers ends the start after the
// default connect timeout instead of holding it.
TEST_F(StartupTest, SilentDatabaseEndsTheStartAfterTheConnectTimeout) {
  // Nothing here ever calls accept. The kernel completes the connection from the listen backlog,
  // so the service sees an open connection on which no server greeting arrives.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, which lets the kernel pick a free one at bind. getsockname below reads
  // the choice back, and needs len to hold the buffer's size beforehand.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  env_["APP_DB_DSN"] = fmt::format("root:pw@tcp(127.0.0.1:{})/own", ntohs(a.sin_port));

  // Taken before the launch, so the measured time includes the process's own start. That can only
  // lengthen it, which is why the upper bound is far looser than the lower one.
  const auto started = std::chrono::steady_clock::now();
  Process& p = Launch();
  const auto st = p.Wait(kStartTimeout);
  const auto took = std::chrono::steady_clock::now() - started;
  // The listener stays open until the process has exited, since closing it sooner would break the
  // connection and end the wait early. It is closed ahead of the checks because a failed ASSERT
  // returns at once.
  close(listener);
  ASSERT_TRUE(st) << "the service did not exit";
  EXPECT_EQ(*st, 1);
  // The timeout is 5000 ms. At least 4 s proves that the service waited for it and was not refused
  // at once; less than 20 s proves that the wait is bounded.
  EXPECT_GE(took, 4s);
  EXPECT_LT(took, 20s);
  const auto fatal = Records("fatal");
  ASSERT_EQ(fatal.size(), 1u) << p.Stdout();
  const std::string error = Str(fatal[0].if_contains("error"));
  EXPECT_THAT(error, StartsWith("open app db: "));
  EXPECT_THAT(error, HasSubstr("timed out after 5000ms"));
}

// Started from another directory: the pages still serve, and the start says what is missing.
TEST_F(StartupTest, MissingBuiltAssetsAreAWarning) {
  std::filesystem::remove_all(workdir_ + "/web");
  ASSERT_NO_FATAL_FAILURE(Start());
  auto health = Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Every WARN record is collected, not just the two expected ones, so an additional warning or a
  // changed order fails the comparison too.
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const auto& r : service_->Records()) {
    if (Str(r.if_contains("level")) == "WARN") {
      warnings.emplace_back(Str(r.if_contains("msg")), Str(r.if_contains("path")));
    }
  }
  // The logged paths have their symbolic links resolved, so the expected ones must as well.
  // canonical needs an existing path, and web was removed above: only the working directory is
  // resolved, and the rest is appended as text.
  const std::string dir = std::filesystem::canonical(workdir_).string() + "/web/dist";
  EXPECT_THAT(warnings, ::testing::ElementsAre(
                            std::pair<std::string, std::string>{"static files not found", dir},
                            std::pair<std::string, std::string>{"asset manifest not found",
                                                                dir + "/manifest.json"}));
  EXPECT_EQ(Records("fatal").size(), 0u);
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
  // The private server writes its binary log: the change feed says it follows it.
  EXPECT_THAT(Messages(p), ::testing::ElementsAre("change feed following the binary log",
                                                  "starting server", "fatal"));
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
  // The access record can be written after the client already has its answer. Waiting for it keeps
  // the count below from being taken one record too early.
  ASSERT_TRUE(WaitRecord("request complete", [](const json::object&) { return true; }));
  const size_t before = service_->Records().size();
  const auto signalled = std::chrono::steady_clock::now();
  service_->Signal(SIGTERM);
  EXPECT_EQ(ExitStatus(), 0);
  // With no request in progress the exit must not use up the 10 s grace, so 5 s is a clear limit.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  // An orderly shutdown logs nothing, so the count stays as it was before the signal.
  EXPECT_EQ(service_->Records().size(), before) << service_->Stdout();
  EXPECT_EQ(Records("fatal").size(), 0u);
}

TEST_F(StartupTest, SigtermWhileARequestOutlivesTheGrace) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Proxied to the stand-in shop, which answers after 15 s: longer than the 10 s grace.
  HttpClient slow(port_, 30s);
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(slow.Send("GET", "/slow?ms=15000"));
  // The signal must find the request in progress. Sent before the dispatch, it could meet an idle
  // service, which exits with 0.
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
  // The bounds enclose the 10 s grace. Below 9 s the request was cut too soon, for instance by the
  // second signal; from 14 s on, the exit may have waited for the shop's answer at 15 s.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 14s);
  // The cut request's own access record may be written after the fatal one, by its I/O
  // thread as its connection is closed: look for the fatal record, not at the last one.
  const auto records = service_->Records();
  const auto fatal = std::find_if(records.begin(), records.end(), [](const json::object& r) {
    return Str(r.if_contains("msg")) == "fatal";
  });
  ASSERT_NE(fatal, records.end());
  EXPECT_THAT(Str(fatal->if_contains("error")), StartsWith("shutdown server: "));
}

}  // namespace
}  // namespace storefront::e2e
