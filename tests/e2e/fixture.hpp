// End-to-end fixture: the real service binary with its own environment, working
// directory and app database, a shop database with the demo catalogue, and the
// stand-in shop upstream. Shared pieces (the stand-in shop, a read-only demo shop
// database, the cookie key) are made once per test program.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "prestashop/cookie/codec.hpp"
#include "support/env.hpp"
#include "support/http_client.hpp"
#include "support/mysql_fixture.hpp"
#include "support/process.hpp"
#include "support/shop_checksum.hpp"
#include "support/shop_database.hpp"
#include "support/stub_shop.hpp"

namespace storefront::e2e {

namespace json = boost::json;
using namespace std::chrono_literals;
using storefront::testing::HttpClient;
using storefront::testing::HttpResponse;
using storefront::testing::Process;
using storefront::testing::ProcessOptions;
using storefront::testing::TestDatabase;

using Env = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kCookieName = "PrestaShop-e2etest";
inline constexpr std::string_view kCookieIV = "e2eCookieIV0123456789abcdef";
inline constexpr std::string_view kPairSeparator = "\xC2\xA4";  // "¤"
// ASan start-up and database opening on a loaded 2-core machine take a while.
inline constexpr auto kStartTimeout = 30s;

inline std::string ServiceBinary() {
  return storefront::testing::BinaryDir() + "/storefront-proxy";
}

// The output of a shell command (its first line), or "" on failure.
inline std::string CommandLine(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  if (const size_t nl = out.find('\n'); nl != std::string::npos) out.resize(nl);
  return out;
}

// A valid shop cookie key, made once by the project's own generator.
inline const std::string& CookieKey() {
  static const std::string key =
      CommandLine(storefront::testing::SourceDir() + "/scripts/new-cookie-key.sh");
  return key;
}

// The stand-in shop, started once; its port, or 0 when it could not start.
inline unsigned StubPort() {
  static const std::unique_ptr<storefront::testing::StubShop> stub =
      []() -> std::unique_ptr<storefront::testing::StubShop> {
    try {
      return std::make_unique<storefront::testing::StubShop>();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return nullptr;
    }
  }();
  return stub ? stub->Port() : 0;
}

// A fresh database with the shop schema and the demo catalogue; `extraSQL` runs after.
inline std::unique_ptr<TestDatabase> NewShopDatabase(std::string_view extraSQL = "") {
  return storefront::testing::NewShopDatabase(storefront::testing::ShopData::Demo, extraSQL);
}

// The demo shop as shipped, loaded once for the tests that only read it.
inline const TestDatabase* SharedShop() {
  static std::unique_ptr<TestDatabase> shop = NewShopDatabase();
  return shop.get();
}

// ---- the shop's cookie ----

// The checksum a shop of `version` computes over these pairs.
inline std::string ShopChecksum(std::string_view version, const Pairs& pairs) {
  std::string content;
  for (const auto& [k, v] : pairs) content.append(k).append("|").append(v).append(kPairSeparator);
  return storefront::testing::ShopChecksum(kCookieIV, content,
                                           storefront::testing::ShopUsesSHA256(version));
}

// The plaintext a shop of `version` writes for these pairs (checksum appended).
inline std::string ShopPlaintext(std::string_view version, const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out.append(k).append("|").append(v).append(kPairSeparator);
  return out + "checksum|" + ShopChecksum(version, pairs);
}

inline Pairs SplitPairs(std::string_view plaintext) {
  Pairs out;
  while (!plaintext.empty()) {
    const size_t end = plaintext.find(kPairSeparator);
    const std::string_view piece = plaintext.substr(0, end);
    const size_t bar = piece.find('|');
    out.emplace_back(std::string(piece.substr(0, bar)),
                     bar == piece.npos ? std::string() : std::string(piece.substr(bar + 1)));
    if (end == plaintext.npos) break;
    plaintext.remove_prefix(end + kPairSeparator.size());
  }
  return out;
}

inline std::string ValueOf(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "<missing>";
}

inline std::vector<std::string> KeysOf(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

inline std::shared_ptr<const prestashop::cookie::Codec> TestCodec(std::string_view version) {
  auto codec = prestashop::cookie::NewCodec(
      prestashop::cookie::Config{.Version = std::string(version),
                                 .CookieName = std::string(kCookieName),
                                 .CookieKey = CookieKey(),
                                 .CookieIV = std::string(kCookieIV),
                                 .ProjectRoot = "",
                                 .BootstrapPath = ""});
  return codec ? *codec : nullptr;
}

// An encrypted cookie value holding exactly this plaintext.
inline std::string EncryptCookie(std::string_view plaintext, std::string_view version = "1.7.3") {
  prestashop::cookie::SessionContext s;
  s.Plaintext = std::string(plaintext);
  auto v = TestCodec(version)->Encode(s);
  return v ? *v : std::string();
}

// The pairs of a cookie value, in their written order; empty when it does not decrypt.
inline Pairs DecryptCookie(std::string_view value, std::string_view version = "1.7.3") {
  auto s = TestCodec(version)->Decode(value);
  return s ? SplitPairs(s->Plaintext) : Pairs{};
}

// Checks the last pair is "checksum" with the value the shop recomputes.
inline ::testing::AssertionResult HasShopChecksum(const Pairs& pairs, std::string_view version) {
  if (pairs.empty() || pairs.back().first != "checksum")
    return ::testing::AssertionFailure() << "the last pair is not the checksum";
  const Pairs content(pairs.begin(), pairs.end() - 1);
  const std::string want = ShopChecksum(version, content);
  if (pairs.back().second != want)
    return ::testing::AssertionFailure()
           << "checksum " << pairs.back().second << ", the shop computes " << want;
  return ::testing::AssertionSuccess();
}

struct SetCookie {
  std::string name, value;
  std::vector<std::string> attributes;  // "Path=/", "HttpOnly", ... in order
};

inline std::optional<SetCookie> ParseSetCookie(std::string_view header) {
  if (header.empty()) return std::nullopt;
  SetCookie out;
  bool first = true;
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (first) {
      const size_t eq = part.find('=');
      out.name = std::string(part.substr(0, eq));
      out.value = eq == part.npos ? "" : std::string(part.substr(eq + 1));
      first = false;
    } else {
      out.attributes.emplace_back(part);
    }
    if (semi == header.npos) break;
    header.remove_prefix(semi + 1);
  }
  return out;
}

inline std::string Str(const json::value* v) {
  if (!v) return "<absent>";
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);
}

inline std::vector<std::string> KeysOf(const json::object& o) {
  std::vector<std::string> out;
  for (const auto& kv : o) out.emplace_back(kv.key());
  return out;
}

// ---- the fixture ----

// One test's service: fresh app database and working directory, the shared demo shop
// unless the test asks for its own, the shared stand-in shop upstream.
class E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    SF_SKIP_WITHOUT_MYSQL();
    ASSERT_TRUE(std::filesystem::exists(ServiceBinary())) << ServiceBinary();
    ASSERT_FALSE(CookieKey().empty()) << "scripts/new-cookie-key.sh gave no key";
    const unsigned stub = StubPort();
    ASSERT_NE(stub, 0u) << "the stand-in shop did not start";
    ASSERT_NE(SharedShop(), nullptr) << "demo shop not loaded";
    app_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(app_->Ok());
    workdir_ = storefront::testing::MakeTempDir("sf-e2e-");
    // The built assets' manifest, as Manifest::Default gives it, so a start has nothing
    // to warn of; the pages link the same paths with or without it.
    storefront::testing::WriteFile(workdir_ + "/web/dist/manifest.json",
                                   R"({"app.css":"/dist/app.css","app.js":"/dist/app.js"})");
    port_ = storefront::testing::FreePort();
    env_ = {
        {"APP_ADDR", fmt::format("127.0.0.1:{}", port_)},
        {"APP_DB_DSN", app_->DSN()},
        {"PRESTASHOP_DB_DSN", SharedShop()->DSN()},
        {"PRESTASHOP_PROXY_TARGET", fmt::format("http://127.0.0.1:{}", stub)},
        {"PRESTASHOP_COOKIE_KEY", CookieKey()},
        {"PRESTASHOP_COOKIE_IV", std::string(kCookieIV)},
        {"PRESTASHOP_COOKIE_NAME", std::string(kCookieName)},
        {"METRICS_ADDR", "127.0.0.1:0"},  // a free port of its own, never a shared default
        {"LOG_LEVEL", "debug"},           // the dispatch records some tests read
        // The stand-in shop has no theme to follow: our own look, without a warning.
        {"STOREFRONT_THEME", "own"},
    };
  }

  void TearDown() override {
    if (HasFailure() && service_) {
      const std::string out = service_->Stdout(), err = service_->Stderr();
      std::fprintf(stderr, "--- service stdout (last 6000 bytes) ---\n%s\n--- stderr ---\n%s\n",
                   out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str(),
                   err.substr(err.size() > 3000 ? err.size() - 3000 : 0).c_str());
    }
    service_.reset();
    std::error_code ec;
    if (!workdir_.empty()) std::filesystem::remove_all(workdir_, ec);
  }

  // Gives this test its own demo shop (for tests that write or change it).
  void UseOwnShop(std::string_view extraSQL = "") {
    ownShop_ = NewShopDatabase(extraSQL);
    ASSERT_NE(ownShop_, nullptr) << "demo shop not loaded";
    env_["PRESTASHOP_DB_DSN"] = ownShop_->DSN();
  }
  const TestDatabase& Shop() const { return ownShop_ ? *ownShop_ : *SharedShop(); }

  // Puts a static directory web/dist into the working directory.
  void WriteStatic(const std::string& name, std::string_view content) {
    storefront::testing::WriteFile(workdir_ + "/web/dist/" + name, content);
  }

  // Starts the service without waiting.
  Process& Launch() {
    ProcessOptions opts;
    opts.program = ServiceBinary();
    opts.env = env_;
    opts.workdir = workdir_;
    service_ = std::make_unique<Process>(std::move(opts));
    return *service_;
  }

  // Starts the service and waits until it accepts connections.
  void Start() {
    Launch();
    const auto until = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < until) {
      if (!service_->Running()) break;
      if (!service_->RecordsWithMsg("starting server").empty() &&
          storefront::testing::WaitForPort(port_, 50ms))
        return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the service did not start";
  }

  // The exit status within the timeout; a test failure and -1000 when it did not end.
  int ExitStatus(std::chrono::milliseconds timeout = kStartTimeout) {
    auto st = service_->Wait(timeout);
    if (!st) {
      ADD_FAILURE() << "the service did not exit";
      return -1000;
    }
    return *st;
  }

  Result<HttpResponse> Do(std::string_view method, std::string_view target,
                          const web::Headers& headers = {}) {
    HttpClient c(port_, 15s);
    if (!c.Connected()) return Fail("cannot connect to the service");
    return c.Do(method, target, headers);
  }
  Result<HttpResponse> Get(std::string_view target, const web::Headers& headers = {}) {
    return Do("GET", target, headers);
  }

  std::vector<json::object> Records(std::string_view msg) const {
    return service_->RecordsWithMsg(msg);
  }

  // Waits for the first record with this msg for which `match` holds.
  std::optional<json::object> WaitRecord(std::string_view msg,
                                         const std::function<bool(const json::object&)>& match,
                                         std::chrono::milliseconds timeout = 5s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
      for (auto& r : service_->RecordsWithMsg(msg)) {
        if (match(r)) return std::move(r);
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  // The "request complete" record of the request with this id.
  std::optional<json::object> RequestComplete(std::string_view requestID) const {
    return WaitRecord("request complete", [&](const json::object& r) {
      return Str(r.if_contains("request_id")) == requestID;
    });
  }

  std::unique_ptr<TestDatabase> app_, ownShop_;
  std::unique_ptr<Process> service_;
  std::string workdir_;
  unsigned port_ = 0;
  Env env_;
};

// Headers from a list of pairs.
inline web::Headers H(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  web::Headers h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

}  // namespace storefront::e2e
