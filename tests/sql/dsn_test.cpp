/*
 * Checks how ParseDSN splits a connection string of the form
 * user:password@network(address)/database?parameters into the fields of a DSN, and how
 * DSN::Redacted puts a printable one together again. Accepted strings are compared field by field,
 * while rejected ones are compared by the start of their error message and searched for the
 * password. The tests work on literal text alone, so they need no server and share no state.
 */
#include <gtest/gtest.h>

#include "sql/db.hpp"

namespace storefront::sql {
namespace {

TEST(ParseDSN, ReadsEveryPart) {
  // The password holds both ':' and '@', so the user has to end at the first ':' and the password
  // at the last '@' before the network: "shop:s3cr:t@x@tcp(" gives "s3cr:t@x". The %2F in loc must
  // come back as '/'.
  Result<DSN> d = ParseDSN(
      "shop:s3cr:t@x@tcp(db.example.com:3307)/presta?charset=utf8&parseTime=true&loc=Europe%2FParis"
      "&timeout=1500ms&readTimeout=5s&writeTimeout=1m30s&tls=skip-verify");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->user, "shop");
  EXPECT_EQ(d->password, "s3cr:t@x");
  EXPECT_EQ(d->host, "db.example.com");
  EXPECT_EQ(d->port, 3307u);
  EXPECT_EQ(d->database, "presta");
  EXPECT_EQ(d->charset, "utf8");
  EXPECT_TRUE(d->parseTime);
  EXPECT_EQ(d->loc, "Europe/Paris");
  EXPECT_EQ(d->timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(d->timeoutSeconds, 2u);  // rounded up for the client library
  EXPECT_EQ(d->readTimeoutSeconds, 5u);
  // Compound durations are added up: 1m30s is 60 + 30 seconds.
  EXPECT_EQ(d->writeTimeoutSeconds, 90u);
  EXPECT_TRUE(d->tls);
  EXPECT_FALSE(d->tlsVerify);
}

TEST(ParseDSN, Forms) {
  struct Case {
    const char* dsn;
    std::string user, password, host;
    unsigned port;
    std::string socket, database;
  };
  const Case cases[] = {
      {"root:@tcp(127.0.0.1:3306)/shop?charset=utf8mb4&parseTime=true&loc=UTC", "root", "",
       "127.0.0.1", 3306, "", "shop"},
      {"root@tcp(localhost)/", "root", "", "localhost", 3306, "", ""},
      {"u:p@tcp([::1]:3310)/d", "u", "p", "::1", 3310, "", "d"},
      {"u:p@tcp(::1)/d", "u", "p", "::1", 3306, "", "d"},
      {"u:p@unix(/run/mysqld/mysqld.sock)/d", "u", "p", "", 3306, "/run/mysqld/mysqld.sock", "d"},
      {"u:p@/d", "u", "p", "127.0.0.1", 3306, "", "d"},
      {"/d", "", "", "127.0.0.1", 3306, "", "d"},
      {"u:pa/ss@tcp(h:1)/d", "u", "pa/ss", "h", 1, "", "d"},
      {"u:p@tcp(h:3306)/d?", "u", "p", "h", 3306, "", "d"},
      // Passwords are written unescaped: '/', '?', '@' and ':' stay theirs.
      {"u:a/b?c@d:e@tcp(h:3306)/db?charset=utf8mb4", "u", "a/b?c@d:e", "h", 3306, "", "db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    Result<DSN> d = ParseDSN(c.dsn);
    ASSERT_TRUE(d) << d.error().Message();
    EXPECT_EQ(d->user, c.user);
    EXPECT_EQ(d->password, c.password);
    EXPECT_EQ(d->host, c.host);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->socket, c.socket);
    EXPECT_EQ(d->database, c.database);
  }
}

TEST(ParseDSN, TLSValues) {
  // Certificate checking stays on in the result even when tls is false; of these values only
  // skip-verify clears it.
  for (auto [value, tls, verify] :
       {std::tuple{"true", true, true}, std::tuple{"1", true, true},
        std::tuple{"false", false, true}, std::tuple{"skip-verify", true, false}}) {
    Result<DSN> d = ParseDSN(std::string("u:p@tcp(h:1)/d?tls=") + value);
    ASSERT_TRUE(d) << value;
    EXPECT_EQ(d->tls, tls) << value;
    EXPECT_EQ(d->tlsVerify, verify) << value;
  }
}

// Every malformed DSN names what is wrong and never shows the password.
TEST(ParseDSN, ErrorsNameTheFaultNotThePassword) {
  const std::string pw = "Hunter2Secret";
  struct Case {
    std::string dsn;
    std::string message;
  };
  // Some rows sit on an edge. Port 70000 is all digits but above 65535, a timeout of 5 is refused
  // for want of a unit, and a repeated unknown parameter is listed once, so a, b, a gives "a",
  // "b".
  const Case cases[] = {
      {"", "invalid dsn: empty"},
      {"root:" + pw + "@127.0.0.1:3306/shop", "invalid dsn: missing address"},
      {"root:" + pw + "@tcp(127.0.0.1:3306/shop", "invalid dsn: missing ')' after the address"},
      {"root:" + pw + "@tcp(127.0.0.1:3306)shop",
       "invalid dsn: missing '/' before the database name"},
      {"root:" + pw + "@udp(127.0.0.1:3306)/shop", "invalid dsn: unknown network \"udp\""},
      {"root:" + pw + "@tcp(127.0.0.1:33x6)/shop", "invalid dsn: invalid port \"33x6\""},
      {"root:" + pw + "@tcp(127.0.0.1:70000)/shop", "invalid dsn: invalid port \"70000\""},
      {"root:" + pw + "@tcp(127.0.0.1:)/shop", "invalid dsn: empty port"},
      {"root:" + pw + "@unix()/shop", "invalid dsn: empty socket path"},
      {"root:" + pw + "@tcp(h:1)/shop?sslmode=on", "invalid dsn: unknown parameter \"sslmode\""},
      {"root:" + pw + "@tcp(h:1)/shop?a=1&b=2&a=3", "invalid dsn: unknown parameters \"a\", \"b\""},
      {"root:" + pw + "@tcp(h:1)/shop?timeout=5", "invalid dsn: invalid timeout \"5\""},
      {"root:" + pw + "@tcp(h:1)/shop?readTimeout=-1s", "invalid dsn: invalid readTimeout \"-1s\""},
      {"root:" + pw + "@tcp(h:1)/shop?tls=maybe", "invalid dsn: invalid value \"maybe\" for tls"},
      {"root:" + pw + "@tcp(h:1)/shop?parseTime=yes",
       "invalid dsn: invalid value \"yes\" for parseTime"},
      {"root:" + pw + "@tcp(h:1)/shop?charset=utf8;drop", "invalid dsn: invalid value"},
      {"root:" + pw + "@tcp(h:1)/shop?loc=../etc", "invalid dsn: invalid value \"../etc\" for loc"},
      {"root:" + pw + "@tcp(h:1)/shop?timeout", "invalid dsn: parameter \"timeout\" has no value"},
      {"root:" + pw + "@tcp(h:1)/shop?loc=%zz",
       "invalid dsn: malformed escape in parameter \"loc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    Result<DSN> d = ParseDSN(c.dsn);
    ASSERT_FALSE(d);
    // Only the start is compared, so a message may go on after the expected text; the charset row
    // relies on this and expects just "invalid value".
    EXPECT_TRUE(d.error().Message().starts_with(c.message)) << d.error().Message();
    EXPECT_EQ(d.error().Message().find(pw), std::string::npos) << d.error().Message();
  }
}

TEST(ParseDSN, ZeroTimeoutMeansNone) {
  // A bare 0 is accepted although other numbers need a unit. Both spellings of zero leave the
  // fields unset, so no limit applies instead of one that expires at once.
  Result<DSN> d = ParseDSN("u@tcp(h:1)/d?timeout=0&readTimeout=0s");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->timeout);
  EXPECT_FALSE(d->timeoutSeconds);
  EXPECT_FALSE(d->readTimeoutSeconds);
}

TEST(DSN, RedactedLeavesOutThePassword) {
  Result<DSN> d = ParseDSN("shop:topsecret@tcp(10.0.0.5:3306)/presta?tls=true");
  ASSERT_TRUE(d);
  // The parameters are dropped along with the password: tls=true does not appear in the result.
  EXPECT_EQ(d->Redacted(), "shop@tcp(10.0.0.5:3306)/presta");
  Result<DSN> s = ParseDSN("shop:topsecret@unix(/tmp/m.sock)/presta");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Redacted(), "shop@unix(/tmp/m.sock)/presta");
}

}  // namespace
}  // namespace storefront::sql
