// Adapters between the shop services and the visit stage's one-operation interfaces,
// and the page pipeline as dispatcher handlers; shared by the process entry and the
// page-server benchmark.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "cache/snapshots.hpp"
#include "core/duration.hpp"
#include "http/dispatch/dispatcher.hpp"
#include "http/handlers/pages.hpp"
#include "http/middleware/session.hpp"
#include "prestashop/catalog/catalog.hpp"
#include "prestashop/config/config.hpp"
#include "prestashop/cookie/codec.hpp"
#include "prestashop/cookie/shop_checksum.hpp"
#include "prestashop/routes/route.hpp"
#include "prestashop/routes/shop_dispatch.hpp"
#include "prestashop/routes/shop_urls.hpp"
#include "prestashop/session/session.hpp"
#include "prestashop/shop_state/shop_state.hpp"
#include "store/store.hpp"
#include "web/context.hpp"

namespace storefront::wiring {

namespace ps = prestashop;
namespace mw = http::middleware;

// The shop database's pool settings.
inline sql::Options DBOptions(const ps::config::Config& cfg) {
  sql::Options o;
  o.StatementTimeout = cfg.DBStatementTimeout;
  o.IdleTimeout = cfg.DBIdleTimeout;
  o.MaxStatementsPerConnection = cfg.DBMaxStatementsPerConn;
  return o;
}

struct SessionInitializer final : mw::AnonymousSessionInitializer {
  std::shared_ptr<const ps::session::Service> svc;
  explicit SessionInitializer(std::shared_ptr<const ps::session::Service> s) : svc(std::move(s)) {}
  web::Task<Result<ps::cookie::SessionContext>> NewAnonymous(
      const RequestContext& ctx, std::shared_ptr<const ps::session::ShopSettings> shop,
      const ps::session::Client& visitor, std::string_view cookieName) const override {
    return svc->NewAnonymous(ctx, std::move(shop), visitor, cookieName);
  }
};

// What the catalogue's statements read for the product rule's links.
inline ps::catalog::CardLinkFields CardLinkFieldsFor(const ps::routes::ProductRoute& route,
                                                     const ps::routes::URLSettings& urls) {
  return ps::catalog::CardLinkFields{.Categories = route.Uses("categories"),
                                     .RootCategoryID = urls.RootCategoryID,
                                     .HomeCategoryID = urls.HomeCategoryID,
                                     .Reference = route.Uses("reference"),
                                     .Manufacturer = route.Uses("manufacturer"),
                                     .Supplier = route.Uses("supplier"),
                                     .MetaKeywords = route.Uses("meta_keywords"),
                                     .MetaTitle = route.Uses("meta_title"),
                                     .Tags = route.Uses("tags"),
                                     .AllowAccentedChars = urls.AllowAccentedChars};
}

// The path's language from the served shop's active languages, in the shop state's
// current generation (or fixed ones): no statement per page.
struct ShopLanguages final : mw::LanguageResolver {
  std::shared_ptr<const ps::routes::URLSettings> urls;
  std::shared_ptr<const ps::shop_state::Store> state;  // when set, its current value wins
  explicit ShopLanguages(std::shared_ptr<const ps::routes::URLSettings> u) : urls(std::move(u)) {}
  explicit ShopLanguages(std::shared_ptr<const ps::shop_state::Store> s) : state(std::move(s)) {}
  std::shared_ptr<const ps::routes::URLSettings> Current() const {
    if (!state) return urls;
    const auto now = state->Current();
    if (!now) return std::make_shared<const ps::routes::URLSettings>();
    const auto shop = now->Get(now->DefaultShop);
    return std::shared_ptr<const ps::routes::URLSettings>(shop, &shop->URLs);
  }
  web::Task<std::int64_t> ResolveLanguageID(const RequestContext&, std::string_view path,
                                            std::int64_t fallback) const override {
    const auto u = Current();
    const ps::routes::Language* l = u->LanguageOfPath(path);
    if (l) co_return l->ID;
    // A cookie's language the shop no longer has (or no longer offers): its default.
    if (fallback != 0 && !u->ByID(fallback)) co_return u->DefaultLanguageID;
    co_return fallback;
  }
  std::string LinkPrefix(std::int64_t languageID) const override {
    return Current()->LinkPrefix(languageID);
  }
};

// The answers for the last paths one thread asked about, each kept with its owner's id
// (unique for the life of the process): a visitor's views repeat a handful of paths, and
// what a path names changes only with the owner. Per thread, so no locks; bounded to N
// entries of at most kMaxPath bytes each.
template <class Value, std::size_t N>
class LastPaths {
 public:
  static constexpr std::size_t kMaxPath = 1024;

  template <class Compute>
  Value Get(std::uint64_t owner, std::string_view path, Compute&& compute) {
    for (const Entry& e : entries_) {
      if (e.owner == owner && e.path == path) return e.value;
    }
    Value v = compute();
    if (path.size() <= kMaxPath) {
      Entry& e = entries_[next_];
      next_ = (next_ + 1) % N;
      e.owner = owner;
      e.path.assign(path);
      e.value = v;
    }
    return v;
  }

 private:
  struct Entry {
    std::uint64_t owner = 0;  // 0: empty
    std::string path;
    Value value{};
  };
  std::array<Entry, N> entries_{};
  std::size_t next_ = 0;  // the oldest entry, replaced next
};

// The shop's product and category rules, each asked once per path, in the shop's own
// dispatcher order (routes::ShopDispatch).
struct PageRules final : mw::PageMatcher {
  ps::routes::ShopDispatch rules;
  PageRules(std::shared_ptr<const ps::routes::ProductRoute> p,
            std::shared_ptr<const ps::routes::CategoryRoute> c,
            std::shared_ptr<const ps::routes::OtherRoutes> o = nullptr)
      : rules(std::move(p), std::move(c), std::move(o)) {}

  // The rules run on the path, every time.
  ps::session::RuleMatches MatchUncached(std::string_view path) const {
    ps::routes::PagePick pick = rules.Pick(path);
    ps::session::RuleMatches m;
    if (auto& p = pick.Product)
      m.Product = ps::session::PageMatch{ps::session::PageKind::Product, p->ID, std::move(p->Slug),
                                         p->ProductAttributeID};
    if (auto& c = pick.Category)
      m.Category =
          ps::session::PageMatch{ps::session::PageKind::Category, c->ID, std::move(c->Slug), 0};
    return m;
  }

  // The rules are fixed for this object, so a path's answer is too: each thread keeps
  // its last paths' answers (the expressions cost more than the rest of the stage).
  ps::session::RuleMatches Match(std::string_view path) const override {
    thread_local LastPaths<ps::session::RuleMatches, kKeptPaths> last;
    return last.Get(id_, path, [&] { return MatchUncached(path); });
  }

  static constexpr std::size_t kKeptPaths = 16;

 private:
  static std::uint64_t nextID() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
  }
  const std::uint64_t id_ = nextID();
};

inline http::dispatch::PageHandler ProductPage(std::shared_ptr<const http::handlers::Pages> p) {
  return [p](web::Context& c, const ps::session::Visit& v) { return p->Product(c, v); };
}

inline http::dispatch::PageHandler CategoryPage(std::shared_ptr<const http::handlers::Pages> p) {
  return [p](web::Context& c, const ps::session::Visit& v) { return p->Category(c, v); };
}

}  // namespace storefront::wiring
