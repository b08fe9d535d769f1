// The metrics listener of the real binary: its own address, counters that move with
// traffic, and nothing of it on the shoppers' port.
#include <fstream>
#include <set>
#include <sstream>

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
  const unsigned port = storefront::testing::FreePort();
  env_["METRICS_ADDR"] = fmt::format("127.0.0.1:{}", port);
  Start();
  ASSERT_TRUE(storefront::testing::WaitForPort(port, 5s));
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

// The TCP ports a process listens on (its sockets found in /proc/net/tcp in LISTEN state).
std::set<unsigned> ListeningPorts(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fdDir = fmt::format("/proc/{}/fd", pid);
  for (const auto& e : std::filesystem::directory_iterator(fdDir)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<unsigned> ports;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (state == "0A" && inodes.contains(inode))
      ports.insert(
          static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
  }
  return ports;
}

TEST_F(MetricsTest, EmptyAddressTurnsTheListenerOff) {
  const unsigned port = storefront::testing::FreePort();
  env_["METRICS_ADDR"] = fmt::format("127.0.0.1:{}", port);
  Start();
  EXPECT_EQ(ListeningPorts(service_->pid()), (std::set<unsigned>{port_, port}));

  env_["METRICS_ADDR"] = "";
  Start();
  EXPECT_EQ(ListeningPorts(service_->pid()), std::set<unsigned>{port_});
}

}  // namespace
}  // namespace storefront::e2e
