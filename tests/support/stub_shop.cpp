/*
 * Starts the stub-shop program, learns its port from the first line it prints, and then reads its
 * counters over HTTP. The waiting methods poll Stat() until the value fits or the time is up.
 */
#include "support/stub_shop.hpp"

#include <stdexcept>
#include <thread>

#include <boost/json.hpp>

#include "support/env.hpp"
#include "support/http_client.hpp"

namespace storefront::testing {

StubShop::StubShop()
    : proc_(ProcessOptions{.program = BinaryDir() + "/stub-shop",
                           .args = {"--addr", "127.0.0.1:0", "--threads", "2"},
                           .env = {},
                           .workdir = {}}) {
  // ASan start-up on a loaded machine takes a while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A child that exits early ends the wait at once rather than after the full time.
  while (std::chrono::steady_clock::now() < until && proc_.Running()) {
    const std::string out = proc_.Stdout();
    const size_t nl = out.find('\n');
    // Without the newline the port may be cut short, such as 401 of 40123.
    if (out.starts_with("listening ") && nl != std::string::npos) {
      port_ = static_cast<unsigned>(std::stoul(out.substr(out.rfind(':', nl) + 1)));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // proc_ is already constructed, so its destructor still kills the child and removes its files.
  throw std::runtime_error("stub-shop did not start: " + proc_.Stderr());
}

// Only a failed fetch or a status other than 200 gives -1; an unknown counter name makes at()
// throw.
std::int64_t StubShop::Stat(std::string_view name) const {
  auto r = Fetch(port_, "GET", "/stats");
  if (!r || r->status != 200) return -1;
  return boost::json::parse(r->body).as_object().at(name).as_int64();
}

bool StubShop::WaitStat(std::string_view name, std::int64_t want,
                        std::chrono::milliseconds within) const {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (Stat(name) >= want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool StubShop::WaitStatAtMost(std::string_view name, std::int64_t want,
                              std::chrono::milliseconds within) const {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    const auto v = Stat(name);
    // The lower bound keeps the -1 of a failed read from passing as a small count.
    if (v >= 0 && v <= want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace storefront::testing
