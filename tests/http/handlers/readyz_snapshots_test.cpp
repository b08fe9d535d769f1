#include <gtest/gtest.h>

#include <chrono>

#include "cache/snapshots.hpp"
#include "http/handlers/probes.hpp"
#include "support/fake_transport.hpp"
#include "support/mysql_fixture.hpp"

namespace storefront::http::handlers {
namespace {

using namespace std::chrono_literals;

// Readiness follows the age of the shop-wide data in use: older than three reload
// intervals is "not ready" even with both databases answering, and a reload that
// succeeds again makes it ready.
TEST(ReadyzSnapshots, AStaleSnapshotIsNotReady) {
  SF_SKIP_WITHOUT_MYSQL();
  storefront::testing::TestDatabase db;
  ASSERT_TRUE(db.Ok());
  auto handle = sql::DB::Open(db.DSN());
  ASSERT_TRUE(handle) << handle.error().Message();

  bool broken = true;
  clock::Manual time;
  cache::Snapshots::Options o;
  o.interval = 100ms;  // stale after 300 ms
  o.clock = &time;
  auto snapshots = std::make_shared<cache::Snapshots>(o);
  snapshots->Add("settings", [&](const RequestContext&) -> Task<Result<void>> {
    if (broken) co_return Fail("database gone");
    co_return Result<void>{};
  });
  const web::Handler h = Readyz(*handle, *handle, "http://shop", nullptr, snapshots);
  auto check = [&] {
    Result<void> result;
    const auto resp = storefront::testing::RunHandler(
        h, storefront::testing::MakeRequest("GET", "/readyz"), &result);
    if (result) return std::to_string(resp.status);
    const auto http = AsHTTP(result.error());
    return http ? std::to_string(http->HTTPStatus()) + " " + http->HTTPMessage().value_or("")
                : result.error().Message();
  };

  EXPECT_EQ(check(), "200");
  time.Advance(300ms);
  EXPECT_EQ(check(), "200");
  time.Advance(1ms);
  EXPECT_EQ(check(), "503 shop snapshot stale");

  broken = false;
  storefront::testing::RunWithContext(
      storefront::testing::MakeRequest("GET", "/"),
      [&](web::Context&) -> web::Task<void> {
        co_await snapshots->RefreshAll(RequestContext::Background());
      },
      {}, RequestContext::Background());
  EXPECT_EQ(check(), "200");
}

}  // namespace
}  // namespace storefront::http::handlers
