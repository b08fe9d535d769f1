// Rendered pages kept for a moment: a page is a pure function of the shop's rows and
// snapshots, the request target and what the visit shows of the visitor (language,
// currency, country, customer and their pricing profile, cart count, the minute that
// decides price windows), so
// visitors who bring the same of all of these get the same bytes. The memo keys a page
// by every one of them and keeps it for at most its own share of the catalogue's
// freshness bound; the rows it was made of are at most the other share old, so what a
// page shows is never older than the bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.hpp"
#include "core/error.hpp"
#include "prestashop/cart/cart.hpp"
#include "prestashop/customer/customer.hpp"
#include "prestashop/customer/shopper.hpp"
#include "prestashop/session/visit.hpp"
#include "web/compress.hpp"
#include "web/context.hpp"

namespace storefront::http::handlers {

// One page's HTML, and its compressed forms made on first use.
class RenderedPage {
 public:
  RenderedPage(std::string html, std::vector<std::shared_ptr<const void>> inputs,
               std::chrono::steady_clock::time_point madeFrom = {})
      : html_(std::move(html)), inputs_(std::move(inputs)), madeFrom_(madeFrom) {}

  const std::string& HTML() const { return html_; }
  // The body in `coding`: compressed once, then kept; null when the coding cannot be made
  // (the caller answers uncompressed).
  std::shared_ptr<const std::string> Encoded(web::ContentCoding coding) const;
  // What keeping it costs: the HTML and room for its compressed forms.
  std::size_t Cost() const { return html_.size() + html_.size() / 2 + 256; }
  // True for one caller once the page is older than `after`: that caller makes the page
  // again while the others are still served this one.
  bool ClaimRenewal(std::chrono::steady_clock::duration after) const {
    if (std::chrono::steady_clock::now() - madeFrom_ < after) return false;
    return !renewing_.exchange(true, std::memory_order_relaxed);
  }

 private:
  std::string html_;
  // The snapshots the page was made from, held so that their addresses (part of the
  // key) cannot be taken by others while the page is kept.
  std::vector<std::shared_ptr<const void>> inputs_;
  std::chrono::steady_clock::time_point madeFrom_;
  mutable std::atomic<bool> renewing_{false};
  mutable std::mutex mu_;
  mutable std::shared_ptr<const std::string> brotli_, gzip_;
};

// What a page shows of its visitor, besides the visit itself.
struct PageVisitor {
  const prestashop::customer::Profile* Customer = nullptr;
  const prestashop::cart::Summary* Cart = nullptr;
  // A signed-in customer's group, taxed address and token material.
  const prestashop::customer::PricingProfile* Pricing = nullptr;
};

class PageMemo {
 public:
  explicit PageMemo(cache::Options opts);

  // The key of the page this request would get, or none when it is not one to keep
  // (not a GET, an unusual target). `snapshots` are the shop-wide values the page is made from, in
  // a fixed order; their identity is part of the key. Whether this request's page may be kept at
  // all (the cheap half of Key).
  bool Keeps(const web::Context& c, const prestashop::session::Visit& visit) const;
  std::optional<std::string> Key(std::string_view kind, const web::Context& c,
                                 const prestashop::session::Visit& visit, const PageVisitor& who,
                                 const std::vector<std::shared_ptr<const void>>& snapshots) const;

  // The kept page, unless there is none or this caller is to make it again: a page in
  // demand is made anew shortly before it expires, by one visitor, so its readers never
  // all miss at once.
  std::shared_ptr<const RenderedPage> Find(std::string_view key) const {
    auto page = pages_.Fresh(key);
    if (page && page->ClaimRenewal(renewAfter_)) return nullptr;
    return page;
  }
  // Keeps a page made from rows read after `madeFrom`.
  void Keep(std::string key, std::shared_ptr<const RenderedPage> page,
            std::chrono::steady_clock::time_point madeFrom) const {
    pages_.Put(std::move(key), std::move(page), madeFrom);
  }
  bool Enabled() const { return pages_.Enabled(); }
  cache::Stats Read() const { return pages_.Read(); }

 private:
  cache::Cache<RenderedPage> pages_;
  std::chrono::steady_clock::duration renewAfter_;
};

// Answers 200 with the page: HTML, private, compressed by the request's Accept-Encoding
// (with Vary), its length known, head and body leaving together.
web::Task<Result<void>> WritePage(web::Context& c, const RenderedPage& page);

// The catalogue's freshness bound split between the rows and the pages made of them:
// {rows, pages}. A zero bound turns both off.
struct FreshnessSplit {
  std::chrono::milliseconds rows{0};
  std::chrono::milliseconds pages{0};
};
FreshnessSplit SplitFreshness(std::chrono::milliseconds bound);

}  // namespace storefront::http::handlers
