// The statements a product or category page runs, and nothing else: a closed-loop load
// of page-sized statement sequences through the service's own SQL layer, at a given
// concurrency on a given number of event loops. bench/pages compares the page rate
// of the service with this rate, side by side.
//
//   statements_bench --dsn DSN --page product|category|cart|shopper|visitor|sql
//                    [--lang ISO] [--product ID] [--product-slug SLUG] [--category ID]
//                    [--customer ID] [--cart ID] [--invoice 0|1] [--sql FILE --params A,B,..]
//                    [--conns N] [--threads N] [--seconds S] [--warmup S] [--prefix ps_]
//
// Each sequence is what one page asks of the database for a visitor with a valid
// cookie: with --lang, the language lookup twice (the session stage and the handler
// each resolve it), then the product statement (by slug with --product-slug, as for a
// URL without an id), or the category statement and its product cards. A signed-in
// visitor's view (--page visitor) is the customer service's own read of who they are
// (customer::Service::GetShopper, its one statement and its row decoding; --cart 0 for
// one without a cart); --page cart
// is the bare cart count it is measured against. --page sql runs the statement in FILE
// ({0} stands for the table prefix) with the integer parameters given, to compare
// rewrites of a statement before they go into the code. Prints one line in the
// format of bench/summary.lua:
//   SFRESULT sequences/s p50_ms p99_ms errors 0
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/request_context.hpp"
#include "prestashop/customer/customer.hpp"
#include "sql/db.hpp"

namespace {

namespace asio = boost::asio;
using namespace storefront;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLanguage = "SELECT id_lang FROM {0}lang WHERE iso_code = ? LIMIT 1";

constexpr std::string_view kProduct = R"(SELECT p.id_product AS id,
       pl.name AS name,
       pl.link_rewrite AS slug,
       pl.description_short AS short_description,
       pl.description AS description,
       ps.price AS price,
       i.id_image AS cover_image_id,
       p.id_category_default AS category_id,
       cl.link_rewrite AS category_slug,
       cl.name AS category_name
FROM {0}product p
JOIN {0}product_lang pl ON pl.id_product = p.id_product
JOIN {0}product_shop ps ON ps.id_product = p.id_product
LEFT JOIN {0}category_lang cl ON cl.id_category = p.id_category_default AND cl.id_lang = pl.id_lang
LEFT JOIN {0}image i ON i.id_product = p.id_product AND i.cover = 1
WHERE {1} = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
LIMIT 1)";

constexpr std::string_view kCategory = R"(SELECT c.id_category AS id,
       cl.name AS name,
       cl.link_rewrite AS slug,
       cl.description AS description
FROM {0}category c
JOIN {0}category_lang cl ON cl.id_category = c.id_category
WHERE c.id_category = ?
  AND cl.id_lang = ?
LIMIT 1)";

constexpr std::string_view kCards = R"(SELECT p.id_product AS id,
       pl.name AS name,
       pl.link_rewrite AS slug,
       p.ean13 AS ean13,
       ps.price AS price,
       pl.description_short AS description
FROM {0}category_product cp
JOIN {0}product p ON p.id_product = cp.id_product
JOIN {0}product_lang pl ON pl.id_product = p.id_product
JOIN {0}product_shop ps ON ps.id_product = p.id_product
WHERE cp.id_category = ?
  AND pl.id_lang = ?
  AND ps.id_shop = ?
ORDER BY cp.position ASC, p.id_product ASC
LIMIT 48)";

constexpr std::string_view kCustomer =
    "SELECT id_customer AS id, firstname AS first_name, lastname AS last_name, email "
    "FROM {0}customer WHERE id_customer = ? LIMIT 1";

constexpr std::string_view kCart =
    "SELECT id_cart AS id, COALESCE(SUM(quantity), 0) AS total_items "
    "FROM {0}cart_product WHERE id_cart = ? GROUP BY id_cart";

struct Options {
  std::string dsn;
  std::string page = "product";
  std::string lang;  // upper-case iso code; empty: no language lookups
  std::int64_t product = 1;
  std::string productSlug;  // non-empty: the product is looked up by slug
  std::int64_t category = 3;
  std::int64_t customer = 1;
  std::int64_t cart = 1;
  bool invoice = false;  // the shop taxes by the invoice address
  std::string sqlFile;
  std::vector<std::int64_t> sqlParams;
  int conns = 64;
  int threads = 0;
  double seconds = 5;
  double warmup = 1;
  std::string prefix = "ps_";
};

struct Statements {
  std::string language, product, category, cards, customer, cart, sql;
};

// Counters of one event loop; only its own thread writes them.
struct LoopStats {
  std::int64_t done = 0;
  std::int64_t errors = 0;
  std::vector<float> latencyMs;
};

struct Shared {
  const Options& opt;
  const Statements& st;
  std::shared_ptr<sql::DB> db;
  const prestashop::customer::Service& customers;
  Clock::time_point measureFrom, measureUntil;
};

template <class... V>
sql::Params Bind(V&&... v) {
  sql::Params p;
  p.reserve(sizeof...(v));
  (p.emplace_back(std::forward<V>(v)), ...);
  return p;
}

// One page's statements, in the order a page runs them; false when one failed.
// Parameters are built before each co_await: g++ 12 mishandles temporaries and
// conditionals inside co_await expressions.
sql::Task<bool> RunSequence(const Shared& s, const RequestContext& ctx) {
  std::int64_t lang = 1;
  if (!s.opt.lang.empty()) {
    for (int i = 0; i < 2; ++i) {
      sql::Params params = Bind(s.opt.lang);
      Result<std::optional<sql::Row>> r = co_await s.db->QueryRow(ctx, s.st.language, params);
      if (!r) co_return false;
      if (*r) lang = (*r)->Int64("id_lang");
    }
  }
  if (s.opt.page == "visitor") {
    std::optional<std::int64_t> cart;  // --cart 0: a visitor without a cart
    if (s.opt.cart > 0) cart = s.opt.cart;
    Result<prestashop::customer::Shopper> r =
        co_await s.customers.GetShopper(ctx, s.opt.customer, cart, s.opt.invoice);
    co_return r.has_value() && r->Customer.has_value();
  }
  if (s.opt.page == "sql") {
    sql::Params params;
    for (std::int64_t v : s.opt.sqlParams) params.emplace_back(v);
    Result<sql::Rows> r = co_await s.db->Query(ctx, s.st.sql, std::move(params));
    co_return r.has_value() && !r->empty();
  }
  if (s.opt.page == "cart" || s.opt.page == "shopper") {
    if (s.opt.page == "shopper") {
      sql::Params params = Bind(s.opt.customer);
      Result<std::optional<sql::Row>> r = co_await s.db->QueryRow(ctx, s.st.customer, params);
      if (!r || !*r) co_return false;
    }
    sql::Params params = Bind(s.opt.cart);
    Result<std::optional<sql::Row>> r = co_await s.db->QueryRow(ctx, s.st.cart, params);
    co_return r.has_value() && r->has_value();
  }
  if (s.opt.page == "product") {
    sql::Params params = s.opt.productSlug.empty() ? Bind(s.opt.product, lang, std::int64_t{1})
                                                   : Bind(s.opt.productSlug, lang, std::int64_t{1});
    Result<std::optional<sql::Row>> r = co_await s.db->QueryRow(ctx, s.st.product, params);
    co_return r.has_value() && r->has_value();
  }
  sql::Params params = Bind(s.opt.category, lang);
  Result<std::optional<sql::Row>> c = co_await s.db->QueryRow(ctx, s.st.category, params);
  if (!c || !*c) co_return false;
  sql::Params cardParams = Bind((*c)->Int64("id"), lang, std::int64_t{1});
  Result<sql::Rows> cards = co_await s.db->Query(ctx, s.st.cards, cardParams);
  co_return cards.has_value() && !cards->empty();
}

sql::Task<void> Worker(const Shared& s, LoopStats& stats) {
  for (;;) {
    const auto start = Clock::now();
    if (start >= s.measureUntil) co_return;
    CancelSource source;  // one per sequence, as a request has one
    const bool ok = co_await RunSequence(s, source.Context());
    const auto end = Clock::now();
    if (start < s.measureFrom || end > s.measureUntil) continue;
    if (!ok) {
      ++stats.errors;
      continue;
    }
    ++stats.done;
    stats.latencyMs.push_back(std::chrono::duration<float, std::milli>(end - start).count());
  }
}

int UsableCPUs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: statements_bench --dsn DSN\n"
               "       [--page product|category|cart|shopper|visitor|sql]\n"
               "       [--lang ISO] [--customer ID] [--cart ID] [--invoice 0|1]\n"
               "       [--sql FILE --params A,B,...]\n"
               "       [--product ID] [--product-slug SLUG] [--category ID] [--conns N]\n"
               "       [--threads N] [--seconds S] [--warmup S] [--prefix P]\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view k = argv[i];
    if (i + 1 >= argc) Usage();
    const std::string v = argv[i + 1];
    if (k == "--dsn") {
      o.dsn = v;
    } else if (k == "--page") {
      o.page = v;
    } else if (k == "--lang") {
      o.lang = v;
      std::transform(o.lang.begin(), o.lang.end(), o.lang.begin(), ::toupper);
    } else if (k == "--product") {
      o.product = std::atoll(v.c_str());
    } else if (k == "--product-slug") {
      o.productSlug = v;
    } else if (k == "--category") {
      o.category = std::atoll(v.c_str());
    } else if (k == "--customer") {
      o.customer = std::atoll(v.c_str());
    } else if (k == "--cart") {
      o.cart = std::atoll(v.c_str());
    } else if (k == "--invoice") {
      o.invoice = v != "0";
    } else if (k == "--sql") {
      o.sqlFile = v;
    } else if (k == "--params") {
      for (size_t at = 0; at <= v.size();) {
        const size_t comma = std::min(v.find(',', at), v.size());
        if (comma > at) o.sqlParams.push_back(std::atoll(v.substr(at, comma - at).c_str()));
        at = comma + 1;
      }
    } else if (k == "--conns") {
      o.conns = std::atoi(v.c_str());
    } else if (k == "--threads") {
      o.threads = std::atoi(v.c_str());
    } else if (k == "--seconds") {
      o.seconds = std::atof(v.c_str());
    } else if (k == "--warmup") {
      o.warmup = std::atof(v.c_str());
    } else if (k == "--prefix") {
      o.prefix = v;
    } else {
      Usage();
    }
  }
  constexpr std::string_view kPages[] = {"product", "category", "cart",
                                         "shopper", "visitor",  "sql"};
  if (o.dsn.empty() ||
      std::find(std::begin(kPages), std::end(kPages), o.page) == std::end(kPages) || o.conns < 1 ||
      (o.page == "sql") != !o.sqlFile.empty())
    Usage();
  if (o.threads <= 0) o.threads = UsableCPUs();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = Parse(argc, argv);
  std::string sqlText;
  if (!opt.sqlFile.empty()) {
    std::ifstream in(opt.sqlFile);
    if (!in) {
      std::fprintf(stderr, "statements_bench: cannot read %s\n", opt.sqlFile.c_str());
      return 1;
    }
    sqlText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const Statements st{fmt::format(fmt::runtime(kLanguage), opt.prefix),
                      fmt::format(fmt::runtime(kProduct), opt.prefix,
                                  opt.productSlug.empty() ? "p.id_product" : "pl.link_rewrite"),
                      fmt::format(fmt::runtime(kCategory), opt.prefix),
                      fmt::format(fmt::runtime(kCards), opt.prefix),
                      fmt::format(fmt::runtime(kCustomer), opt.prefix),
                      fmt::format(fmt::runtime(kCart), opt.prefix),
                      fmt::format(fmt::runtime(sqlText), opt.prefix)};
  auto db = sql::DB::Open(opt.dsn);
  if (!db) {
    std::fprintf(stderr, "statements_bench: open: %s\n", db.error().Message().c_str());
    return 1;
  }
  const auto start = Clock::now();
  const auto from = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(opt.warmup));
  const prestashop::customer::Service customers(*db, opt.prefix);
  const Shared shared{opt,
                      st,
                      *db,
                      customers,
                      from,
                      from + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(opt.seconds))};

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<LoopStats> stats(static_cast<size_t>(opt.threads));
  for (int t = 0; t < opt.threads; ++t) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    stats[t].latencyMs.reserve(1 << 20);
  }
  for (int c = 0; c < opt.conns; ++c) {
    const int t = c % opt.threads;
    asio::co_spawn(*loops[t], Worker(shared, stats[t]), asio::detached);
  }
  std::vector<std::thread> threads;
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });
  for (auto& th : threads) th.join();

  std::int64_t done = 0, errors = 0;
  std::vector<float> all;
  for (auto& s : stats) {
    done += s.done;
    errors += s.errors;
    all.insert(all.end(), s.latencyMs.begin(), s.latencyMs.end());
  }
  std::sort(all.begin(), all.end());
  const auto pct = [&](double p) {
    if (all.empty()) return 0.0;
    return static_cast<double>(all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]);
  };
  std::printf("SFRESULT %.1f %.3f %.3f %lld 0\n", static_cast<double>(done) / opt.seconds,
              pct(0.50), pct(0.99), static_cast<long long>(errors));
  return errors > 0 && done == 0 ? 1 : 0;
}
