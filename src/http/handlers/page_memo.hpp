// Rendered pages kept for a moment: a page is a pure function of the shop's rows and
// snapshots, the request target and what the visit shows of the visitor (language,
// currency, country, customer and their pricing profile, cart count, the minute that
// decides price windows), so visitors who bring the same of all of these get the same
// bytes. The memo keys a page by the request and the visitor, checks the snapshots and
// the minute it was made with on each read, and keeps it for at most its own share of
// the catalogue's freshness bound; the rows it was made of are at most the other share
// old, so what a page shows is never older than the bound.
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

// When a page was started: before its rows were read (its age counts from then), and the
// minute its prices were computed in (specific prices start and end to the minute).
struct PageStamp {
  std::chrono::steady_clock::time_point madeFrom;
  std::int64_t minute = 0;
  // The memo's drop count then: a page made of rows a change drops since is not kept.
  std::uint64_t generation = 0;
  static PageStamp Now(const clock::Source& time);
};

// One page's HTML, and its compressed forms made on first use.
class RenderedPage {
 public:
  RenderedPage(std::string html, std::vector<std::shared_ptr<const void>> inputs,
               PageStamp stamp = {})
      : html_(std::move(html)), inputs_(std::move(inputs)), stamp_(stamp) {}

  const std::string& HTML() const { return html_; }
  // The body in `coding`: compressed once, then kept; null when the coding cannot be made
  // (the caller answers uncompressed).
  std::shared_ptr<const std::string> Encoded(web::ContentCoding coding) const;
  // What keeping it costs: the HTML and room for its compressed forms.
  std::size_t Cost() const { return html_.size() + html_.size() / 2 + 256; }
  // True for one caller once the page is older than `after`: that caller makes the page
  // again while the others are still served this one.
  bool ClaimRenewal(std::chrono::steady_clock::duration after,
                    std::chrono::steady_clock::time_point now) const {
    if (now - stamp_.madeFrom < after) return false;
    return Claim();
  }
  // Whether it was made from these shop-wide values in this minute.
  bool MadeFrom(const std::vector<std::shared_ptr<const void>>& inputs, std::int64_t minute) const;
  // True for the first caller only.
  bool Claim() const { return !renewing_.exchange(true, std::memory_order_relaxed); }

 private:
  std::string html_;
  // The shop-wide snapshots the page was made from.
  std::vector<std::shared_ptr<const void>> inputs_;
  PageStamp stamp_;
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

  // Whether this request's page may be kept at all (the cheap half of Key).
  bool Keeps(const web::Context& c, const prestashop::session::Visit& visit) const;
  // The key of the page this request would get, or none when it is not one to keep
  // (not a GET, an unusual target).
  std::optional<std::string> Key(std::string_view kind, const web::Context& c,
                                 const prestashop::session::Visit& visit,
                                 const PageVisitor& who) const;

  // The kept page, unless there is none or this caller is to make it again. A page in
  // demand is made anew by one visitor once half its life has passed, or once the shop-wide
  // snapshots (`inputs`, in a fixed order) or the minute changed, while its other
  // readers are still served it (for no longer than its age allows), so they never all
  // miss at once.
  std::shared_ptr<const RenderedPage> Find(
      std::string_view key, const std::vector<std::shared_ptr<const void>>& inputs) const;
  // Keeps a page made from rows read after `made` (Stamp()), tagged with those rows.
  void Keep(std::string key, std::shared_ptr<const RenderedPage> page, const PageStamp& made,
            cache::Tags tags) const {
    pages_.Put(std::move(key), std::move(page), cache::Stamp{made.madeFrom, made.generation},
               std::move(tags));
  }
  // A stamp for a page whose rows are about to be read, by the memo's time.
  PageStamp Stamp() const {
    PageStamp s = PageStamp::Now(pages_.Time());
    s.generation = pages_.Now().generation;
    return s;
  }
  // The pages themselves, for the change feed to drop by tag.
  const cache::Cache<RenderedPage>& Pages() const { return pages_; }
  bool Enabled() const { return pages_.Enabled(); }
  cache::Stats Read() const { return pages_.Read(); }

 private:
  cache::Cache<RenderedPage> pages_;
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
