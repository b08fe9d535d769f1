#include "http/handlers/page_memo.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/text.hpp"

namespace storefront::http::handlers {
namespace {

// A target longer than this is not kept: no shop links to one, and keys stay small.
constexpr std::size_t kMaxTarget = 1024;

// Gives null when there is no encoder for the coding or encoding fails; the slot in Encoded then
// stays empty and the next reader tries again. The reserve is only a first estimate: 10,064 bytes
// for 30,000 of HTML.
std::shared_ptr<const std::string> compress(std::string_view html, web::ContentCoding coding) {
  auto enc = web::NewEncoder(coding);
  if (!enc) return nullptr;
  auto out = std::make_shared<std::string>();
  out->reserve(html.size() / 3 + 64);
  if (!enc->Write(html, *out) || !enc->Finish(*out)) return nullptr;
  return out;
}

}  // namespace

std::shared_ptr<const std::string> RenderedPage::Encoded(web::ContentCoding coding) const {
  if (coding == web::ContentCoding::Identity) return nullptr;
  std::shared_ptr<const std::string>& slot = coding == web::ContentCoding::Brotli ? brotli_ : gzip_;
  // Under the lock: concurrent first readers compress once.
  const std::lock_guard lock(mu_);
  if (!slot) slot = compress(html_, coding);
  return slot;
}

PageStamp PageStamp::Now(const clock::Source& time) {
  return {
      time.Now(),
      std::chrono::duration_cast<std::chrono::minutes>(time.WallNow().time_since_epoch()).count()};
}

// Compares addresses position by position, not contents. inputs_ shares ownership of the
// snapshots, so a newer one cannot turn up at the address of one the page still owns.
bool RenderedPage::MadeFrom(const std::vector<std::shared_ptr<const void>>& inputs,
                            std::int64_t minute) const {
  if (minute != stamp_.minute || inputs.size() != inputs_.size()) return false;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i] != inputs_[i]) return false;
  return true;
}

std::shared_ptr<const RenderedPage> PageMemo::Find(
    std::string_view key, const std::vector<std::shared_ptr<const void>>& inputs) const {
  auto page = pages_.Fresh(key);
  if (!page) return nullptr;
  const PageStamp now = Stamp();
  if (!page->MadeFrom(inputs, now.minute)) return page->Claim() ? nullptr : page;
  // Half its life, as long as that is now (a change feed lengthens it).
  return page->ClaimRenewal(pages_.MaxAge() / 2, now.madeFrom) ? nullptr : page;
}

PageMemo::PageMemo(cache::Options opts)
    : pages_(opts, [](const RenderedPage& p) { return p.Cost(); }) {}

bool PageMemo::Keeps(const web::Context& c, const prestashop::session::Visit& visit) const {
  const std::string_view method = c.Req().method;
  if (!pages_.Enabled() || (method != "GET" && method != "HEAD") || !visit.Session) return false;
  const auto& req = c.Req();
  return req.rawPath.size() + req.rawQuery.size() + visit.Visitor.RequestURI.size() <= kMaxTarget;
}

std::optional<std::string> PageMemo::Key(std::string_view kind, const web::Context& c,
                                         const prestashop::session::Visit& visit,
                                         const PageVisitor& who) const {
  if (!Keeps(c, visit)) return std::nullopt;
  const auto& s = *visit.Session;
  const auto& req = c.Req();

  cache::KeyBuilder k(kind);
  k.Add(req.rawPath).Add(req.rawQuery).Add(visit.Visitor.RequestURI);
  k.Add(visit.LanguageID).Add(visit.ShopID).Add(visit.LanguagePrefix);
  k.Add(s.CurrencyID.value_or(-1)).Add(visit.CountryID);
  k.Add(s.CustomerID.value_or(-1)).Add(s.IsLoggedIn ? 1 : 0);
  if (who.Customer) {
    k.Add(1).Add(who.Customer->ID).Add(who.Customer->FirstName).Add(who.Customer->LastName);
    k.Add(who.Customer->Email);
  } else {
    k.Add(0);
  }
  k.Add(who.Cart ? who.Cart->TotalItems : -1);
  // What a signed-in customer's prices and cart token are made of (held in memory only,
  // as the visit's own read holds it).
  if (const auto* p = who.Pricing) {
    k.Add(1).Add(p->DefaultGroup).Add(p->Country).Add(p->State).Add(p->Postcode);
    k.Add(p->PasswordHash);
  } else {
    k.Add(0);
  }
  return k.Take();
}

web::Task<Result<void>> WritePage(web::Context& c, const RenderedPage& page) {
  auto& h = c.ResponseHeaders();
  if (!h.Has("Content-Type")) h.Set("Content-Type", "text/html; charset=utf-8");
  // Pages show the visitor's cart and name: never kept by a shared cache.
  if (!h.Has("Cache-Control")) h.Set("Cache-Control", "private");
  bool varies = false;
  for (const std::string_view v : h.Values("Vary"))
    varies = varies || TrimBlank(v) == "*" || HasToken(v, "Accept-Encoding");
  if (!varies) h.Add("Vary", "Accept-Encoding");

  std::string_view body = page.HTML();
  // Declared outside the branch because body views these bytes until the write is done.
  std::shared_ptr<const std::string> encoded;
  const web::ContentCoding coding = web::NegotiateCoding(c.Req().headers.Get("Accept-Encoding"));
  if (coding != web::ContentCoding::Identity) encoded = page.Encoded(coding);
  if (encoded) {
    h.Set("Content-Encoding", web::CodingToken(coding));
    body = *encoded;
  }
  h.Set("Content-Length", fmt::format("{}", body.size()));
  if (auto r = co_await c.WriteHeader(200); !r) co_return r;
  if (c.Req().method == "HEAD") co_return Result<void>{};
  co_return co_await c.Write(body);
}

// Pages get half, rounded down, and rows the remainder, so the two add up to the bound: 5 ms gives
// rows 3 and pages 2.
FreshnessSplit SplitFreshness(std::chrono::milliseconds bound) {
  if (bound.count() <= 0) return {};
  const std::chrono::milliseconds pages = bound / 2;
  return {bound - pages, pages};
}

}  // namespace storefront::http::handlers
