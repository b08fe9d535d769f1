#include "prestashop/routes/str2url.hpp"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json.hpp>

namespace storefront::prestashop::routes {
namespace {

struct Row {
  std::string in;
  bool accented = false;
  std::string out;
};

std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string text(const boost::json::object& o, std::string_view key) {
  if (const auto* v = o.if_contains(key)) return std::string(v->as_string());
  return fromHex(o.at(std::string(key) + "_hex").as_string());
}

// The table the shop itself computed (see str2url_table.php beside this file).
std::vector<Row> shopTable() {
  std::ifstream file(SF_SOURCE_DIR "/tests/prestashop/routes/str2url_table.jsonl");
  std::vector<Row> rows;
  for (std::string line; std::getline(file, line);) {
    const auto o = boost::json::parse(line).as_object();
    rows.push_back({text(o, "in"), o.at("accented").as_bool(), text(o, "out")});
  }
  return rows;
}

std::string hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(Str2URL, AsTheShopComputesIt) {
  ASSERT_TRUE(CheckStr2URL());
  const std::vector<Row> rows = shopTable();
  ASSERT_GT(rows.size(), 100u);
  for (const Row& r : rows) {
    EXPECT_EQ(Str2URL(r.in, r.accented), r.out)
        << "input " << hex(r.in) << (r.accented ? " with" : " without") << " accents";
  }
}

TEST(Str2URL, ThreadsEachTransliterate) {
  // Every thread builds its own transliterator and gets the same answers.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 200; ++i) got[t] = Str2URL("Crème Brûlée à Łódź", false);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "creme-brulee-a-lodz");
}

}  // namespace
}  // namespace storefront::prestashop::routes
