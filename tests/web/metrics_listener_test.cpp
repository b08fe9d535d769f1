/*
 * Starts a metrics listener on a port chosen by the system and reads a registry through it over
 * real HTTP; a second test checks the error for an address without a port.
 */
#include "web/metrics_listener.hpp"

#include <gtest/gtest.h>

#include "support/http_client.hpp"

namespace storefront::web {
namespace {

TEST(MetricsListener, ServesTheExpositionOnItsOwnAddress) {
  metrics::Registry r;
  metrics::Counter& c = r.AddCounter("x_total", "X.").At(0);
  auto listener = MetricsListener::Start("127.0.0.1:0", r);
  ASSERT_TRUE(listener) << listener.error().Message();
  ASSERT_NE((*listener)->Port(), 0u);

  // Raised after the listener has started, so the 2 in the body shows that the registry is read at
  // the request and not copied at the start.
  c.Inc(2);
  testing::HttpClient client((*listener)->Port());
  auto res = client.Do("GET", "/metrics");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->Header("Content-Type"), metrics::kContentType);
  EXPECT_EQ(res->body, "# HELP x_total X.\n# TYPE x_total counter\nx_total 2\n");

  // Uses the same client after the first answer; paths other than the metrics one get 404 here.
  auto other = client.Do("GET", "/");
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(other->status, 404);
}

TEST(MetricsListener, BadAddressFailsToStart) {
  metrics::Registry r;
  auto listener = MetricsListener::Start("127.0.0.1", r);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().Message(),
            "listen metrics: listen tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

}  // namespace
}  // namespace storefront::web
