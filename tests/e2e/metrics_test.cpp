// The metrics listener of the real binary: its own address, counters that move with
// traffic, and nothing of it on the shoppers' port.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;
using MetricsTest = E2E;

// The value of the sample line beginning with `series` ("name{labels}"), or -1.
double Sample(const std::string& exposition, std::string_view series) {
  const std::string key = std::string(series) + " ";
  size_t at = exposition.starts_with(key) ? 0 : exposition.find("\n" + key);
  if (at == std::string::npos) return -1;
  if (at != 0) ++at;
  return std::stod(exposition.substr(at + key.size()));
}

TEST_F(MetricsTest, CountersMoveOnTheirOwnPortOnly) {
  Start();
  const auto serving = WaitRecord("serving metrics", [](const json::object&) { return true; });
  ASSERT_TRUE(serving) << "no \"serving metrics\" record";
  const auto port = static_cast<unsigned>(serving->at("port").to_number<std::int64_t>());
  ASSERT_NE(port, 0u);
  ASSERT_NE(port, port_);
  const auto scrape = [&] {
    HttpClient c(port, 5s);
    auto r = c.Do("GET", "/metrics");
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    if (!r) return std::string();
    EXPECT_EQ(r->status, 200);
    EXPECT_THAT(std::string(r->Header("Content-Type")), HasSubstr("text/plain; version=0.0.4"));
    return r->body;
  };

  const std::string before = scrape();
  EXPECT_THAT(before, HasSubstr("# TYPE storefront_http_requests_total counter\n"));
  EXPECT_THAT(before, HasSubstr("# TYPE storefront_log_records_dropped_total counter\n"));
  const double statements = Sample(before, "storefront_sql_statements_total");
  const double proxyErrors = Sample(before, "storefront_proxy_errors_total");
  ASSERT_GE(statements, 0);
  ASSERT_GE(proxyErrors, 0);

  auto page = Get("/3-coffee");
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->status, 200);
  (void)Get("/truncate");  // the shop cuts its answer short: a proxy failure

  const std::string after = scrape();
  EXPECT_GT(Sample(after, "storefront_sql_statements_total"), statements);
  EXPECT_GT(Sample(after, "storefront_proxy_errors_total"), proxyErrors);
  EXPECT_GE(Sample(after, "storefront_sql_connections_open"), 1);

  // On the shoppers' port the path is the shop's like any other.
  auto shop = Get("/metrics");
  ASSERT_TRUE(shop) << shop.error().Message();
  EXPECT_EQ(shop->status, 200);
  EXPECT_THAT(shop->body, HasSubstr("\"path\":\"/metrics\""));
  EXPECT_THAT(shop->body, ::testing::Not(HasSubstr("storefront_")));
}

TEST_F(MetricsTest, EmptyAddressTurnsTheListenerOff) {
  env_["METRICS_ADDR"] = "";
  Start();
  EXPECT_TRUE(Records("serving metrics").empty());
}

}  // namespace
}  // namespace storefront::e2e
