#include "http/handlers/pages.hpp"

#include "core/host_port.hpp"
#include "core/text.hpp"
#include "http/handlers/content.hpp"
#include "http/handlers/listing.hpp"
#include "http/handlers/page_frame.hpp"
#include "http/handlers/page_theme.hpp"
#include "http/middleware/session.hpp"
#include "http/middleware/session_storage.hpp"
#include "prestashop/pricing/offer.hpp"
#include "prestashop/model/tags.hpp"
#include "prestashop/session/session.hpp"

#include <chrono>
#include <ctime>
#include <type_traits>

namespace storefront::http::handlers {

namespace catalog = prestashop::catalog;
namespace routes = prestashop::routes;
using prestashop::cookie::SessionContext;
using prestashop::session::Visit;

// An empty result means there is no category to link to. Product relies on that when it has no
// navigation: it adds the category's breadcrumb only if this URL is not empty.
std::string productCategoryURL(std::string_view languagePrefix, const routes::CategoryRoute* route,
                               const catalog::ProductPageData* product) {
  if (!route || !product || product->CategoryID == 0) return {};
  return route->BuildPath(routes::CategoryURLData{product->CategoryID, product->CategorySlug,
                                                  std::string(languagePrefix)});
}

void assignCategoryProductLinks(std::string_view languagePrefix, const routes::ProductRoute* route,
                                viewmodel::CategoryPageData* page) {
  if (!page) return;
  const std::string prefix(languagePrefix);
  const routes::ProductRoute fallback;
  const routes::ProductRoute& r = route ? *route : fallback;
  // The shop fills "{category}" with the product's default category, not the one
  // being listed, and links its default combination.
  auto& cards = page->Category.Products;
  const bool priced = page->Offers.size() == cards.size();
  for (std::size_t i = 0; i < cards.size(); ++i) {
    auto& card = cards[i];
    const catalog::LinkKeywords& k = card.Keywords;
    card.URL = r.BuildPath(routes::ProductURLData{
        card.ID, card.Slug, card.CategorySlug, card.Categories, card.DefaultCombination,
        card.EAN13, prefix, k.Reference, k.Manufacturer, k.Supplier, k.MetaKeywords, k.MetaTitle,
        k.Tags, priced ? page->Offers[i].LinkPrice : std::string()});
  }
}

namespace {

// The page's rows through the cache when there is one. Plain functions: g++ 12 mishandles
// a conditional between two awaitables inside a coroutine.
sql::Task<Result<catalog::ProductPageData>> readProductPage(const PageDeps& d,
                                                            const RequestContext& ctx,
                                                            const catalog::ProductPageRequest& r) {
  return d.cachedCatalog ? d.cachedCatalog->GetProductPage(ctx, r)
                         : d.catalog->GetProductPage(ctx, r);
}

sql::Task<Result<catalog::CategoryPageData>> readCategoryPage(
    const PageDeps& d, const RequestContext& ctx, const catalog::CategoryPageRequest& r) {
  return d.cachedCatalog ? d.cachedCatalog->GetCategoryPage(ctx, r)
                         : d.catalog->GetCategoryPage(ctx, r);
}

// Used for redirects to a category, where the ID is known and only the slug is still needed to
// build the path.
sql::Task<Result<std::string>> readCategorySlug(const PageDeps& d, const RequestContext& ctx,
                                                std::int64_t id, std::int64_t language,
                                                std::int64_t shop) {
  return d.cachedCatalog ? d.cachedCatalog->GetCategorySlug(ctx, id, language, shop)
                         : d.catalog->GetCategorySlug(ctx, id, language, shop);
}

sql::Task<Result<catalog::ProductLinkData>> readProductLink(const PageDeps& d,
                                                            const RequestContext& ctx,
                                                            std::int64_t id, std::int64_t language,
                                                            std::int64_t shop) {
  return d.cachedCatalog ? d.cachedCatalog->GetProductLink(ctx, id, language, shop)
                         : d.catalog->GetProductLink(ctx, id, language, shop);
}

// A redirect with an empty body. The target is absolute when the shop's base URL is known.
web::Task<Result<void>> answerRedirect(web::Context& c, int status, std::string_view baseURL,
                                       std::string_view target) {
  std::string location(baseURL);
  location.append(target);
  c.ResponseHeaders().Set("Location", location);
  c.ResponseHeaders().Set("Content-Length", "0");
  // A 302 may change with the shop's settings, so browsers are told to ask again; other statuses
  // go out without a Cache-Control set here.
  if (status == 302) c.ResponseHeaders().Set("Cache-Control", "no-cache");
  co_return co_await c.WriteHeader(status);
}

// Where the shop sends a customer it signs out (FrontController::init, Tools::redirect):
// back to the Referer, else to the home page in the page's language. Only an absolute
// http(s) Referer on the visit's own host is followed (the shop follows any): one
// elsewhere would make the service send visitors to whatever a request names.
std::string signOutTarget(const web::Request& req, const prestashop::shop::Settings& shop,
                          std::string_view baseURL, const Visit& visit) {
  const std::string_view referer = req.headers.Get("Referer");
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithFold(referer, scheme)) continue;
    const std::string_view rest = referer.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    const auto hp = SplitHostOptionalPort(authority);
    if (authority.find('@') == std::string_view::npos && hp && !hp->Host.empty() &&
        EqualFold(hp->Host, visit.Visitor.Host))
      return std::string(referer);
  }
  return BuildPageFrame(shop, baseURL, visit, nullptr, nullptr).Shop.HomeURL;
}

// The visit's path differs from the canonical one (escaped or not): where to send it.
std::optional<std::string> canonicalTarget(const web::Context& c, const ContentContext& cc,
                                           const Visit& visit, std::string_view canonical) {
  // The raw path is compared first because an exact match needs no further work. A path that
  // differs only in its escaping gets past this line, and CanonicalRedirect, which is given the
  // unescaped path, may still find that no redirect is needed.
  if (c.Req().rawPath == canonical) return std::nullopt;
  return CanonicalRedirect(cc, c.Req().path, c.Req().rawQuery, canonical, visit.LanguageID);
}

// The shop's theme around a page: who the visitor is as its scripts see them, the tokens
// its forms carry and the page's own place.
template <typename View>
void addTheme(const PageDeps& d, const prestashop::theme::ShopTheme& theme,
              const prestashop::images::Catalog* images, viewmodel::Frame& f,
              const Visit& visit,
              const prestashop::customer::Shopper& who,
              const prestashop::navigation::ShopNavigation* nav,
              const prestashop::shop::Settings& shop, std::string_view page, const View& view) {
  std::int64_t customer = 0;
  std::string_view passwd;
  if (who.Pricing && view.Customer && visit.Session && visit.Session->IsLoggedIn) {
    customer = view.Customer->ID;
    passwd = who.Pricing->PasswordHash;
  }
  const std::string staticToken =
      prestashop::pricing::StaticToken(d.config.PrestaShopLegacyCookieKey, customer, passwd);
  const std::string pageToken = PageToken(d.config.PrestaShopLegacyCookieKey, customer, passwd);
  ThemePlace here{.Page = page,
                  .CanonicalURL = f.SEO.CanonicalURL,
                  .StaticToken = staticToken,
                  .PageToken = pageToken,
                  .Images = images};
  if (view.Customer) {
    here.Email = view.Customer->Email;
    here.LastName = view.Customer->LastName;
    here.CustomerID = customer;
  }
  if constexpr (std::is_same_v<View, viewmodel::ProductPageData>) {
    here.ID = view.Product.ID;
    here.Name = view.Product.Name;
    here.CategoryID = view.Product.CategoryID;
    here.ImageURL = view.LargeImageURLs.empty() ? std::string_view() : view.LargeImageURLs.front();
  } else {
    here.ID = view.Category.ID;
    here.Name = view.Category.Name;
    here.CategoryID = view.Category.ID;
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  AddThemeFrame(f, theme, nav, shop, d.config.PrestaShopBaseURL, visit, here,
                local.tm_year + 1900);
}

}  // namespace

namespace {

// Keeps nothing: a memo whose freshness bound is zero.
std::shared_ptr<const PageMemo> memoOff() {
  cache::Options off;
  off.maxAge = std::chrono::milliseconds(0);
  return std::make_shared<const PageMemo>(std::move(off));
}

}  // namespace

Pages::Pages(PageDeps deps) : d_(std::move(deps)) {
  if (!d_.memo) d_.memo = memoOff();
}

std::shared_ptr<const prestashop::shop_state::Shop> Pages::ShopOf(const Visit& visit) const {
  const auto state = visit.State ? visit.State : d_.state ? d_.state->Current() : nullptr;
  if (state) return state->Get(visit.ShopID);
  static const auto kNone = std::make_shared<const prestashop::shop_state::Shop>();
  return kNone;
}

ContentContext Pages::Content(const prestashop::shop_state::Shop& shop) const {
  return ContentContext{shop.Images.get(),      &shop.URLs,
                        &shop.Settings,         d_.productRoute.get(),
                        d_.categoryRoute.get(), d_.config.PrestaShopBaseURL,
                        d_.config.PrestaShopProjectRoot};
}

web::Task<Result<void>> Pages::RedirectProduct(web::Context& c, const Visit& visit,
                                               const catalog::ProductRedirect& r) const {
  const auto here = ShopOf(visit);
  const ContentContext cc = Content(*here);
  std::string target;
  if (r.ToCategory) {
    auto slug = co_await readCategorySlug(d_, c.Ctx(), r.TargetID, visit.LanguageID, visit.ShopID);
    if (!slug) {
      if (Is(slug.error(), catalog::ErrNotFound()))
        co_return Fail(HTTPError(404, "product not found"));
      co_return Fail(slug.error());
    }
    target = CategoryPath(cc, r.TargetID, *slug, visit.LanguageID);
  } else {
    auto link = co_await readProductLink(d_, c.Ctx(), r.TargetID, visit.LanguageID, visit.ShopID);
    if (!link) {
      if (Is(link.error(), catalog::ErrNotFound()))
        co_return Fail(HTTPError(404, "product not found"));
      co_return Fail(link.error());
    }
    std::optional<Shopper> shopper;
    auto price = co_await LinkPrice(c.Ctx(), visit, shopper, r.TargetID);
    if (!price) co_return Fail(price.error());
    link->Price = std::move(*price);
    target = ProductPath(cc, *link, visit.LanguageID);
  }
  co_return co_await answerRedirect(c, r.Status, d_.config.PrestaShopBaseURL, target);
}

std::shared_ptr<const Pages> NewPages(PageDeps deps) {
  return std::make_shared<const Pages>(std::move(deps));
}

std::vector<std::shared_ptr<const void>> Pages::PageInputs(
    const std::shared_ptr<const prestashop::shop_state::Shop>& shop) const {
  return {shop};
}

std::shared_ptr<const prestashop::theme::ShopTheme> Pages::ThemeOf(
    const prestashop::shop_state::Shop& shop) {
  return shop.Theme && shop.Theme->ClassicBased ? shop.Theme : nullptr;
}

Pages::Remembered Pages::Recall(std::string_view kind, const web::Context& c, const Visit& visit,
                                const Shopper& who,
                                const std::vector<std::shared_ptr<const void>>& inputs) const {
  Remembered r;
  if (!d_.memo->Enabled()) return r;
  const PageVisitor seen{who.Customer ? &*who.Customer : nullptr, who.Cart ? &*who.Cart : nullptr,
                         who.Pricing ? &*who.Pricing : nullptr};
  r.key = d_.memo->Key(kind, c, visit, seen);
  if (r.key) r.page = d_.memo->Find(*r.key, inputs);
  return r;
}

web::Task<Result<void>> Pages::Answer(web::Context& c, std::string html,
                                      std::vector<std::shared_ptr<const void>> inputs,
                                      std::optional<std::string> key, PageStamp stamp,
                                      cache::Tags tags) const {
  auto page = std::make_shared<const RenderedPage>(std::move(html), std::move(inputs), stamp);
  // A page made with stale rows (their reload failed) is older than its stamp says: not
  // kept, so the next view asks the database again.
  if (key && c.Ctx().Stale().rows == 0)
    d_.memo->Keep(std::move(*key), page, stamp, std::move(tags));
  co_return co_await WritePage(c, *page);
}

web::Task<Result<Pages::Shopper>> Pages::ReadShopper(const RequestContext& ctx,
                                                     const Visit& visit) const {
  const SessionContext& s = *visit.Session;
  if (s.CustomerID) {
    const bool byInvoice = d_.offers && d_.offers->TaxByInvoiceAddress(visit);
    auto shopper = co_await d_.customers->GetShopper(ctx, *s.CustomerID, s.CartID, byInvoice);
    if (!shopper) co_return Fail(Wrap("customer query failed", shopper.error()));
    co_return std::move(*shopper);
  }
  Shopper out;
  if (s.CartID) {
    auto summary = co_await d_.carts->SummaryByID(ctx, *s.CartID);
    if (!summary) co_return Fail(Wrap("cart query failed", summary.error()));
    out.Cart = *summary;
  }
  co_return out;
}

web::Task<Result<std::string>> Pages::LinkPrice(const RequestContext& ctx, const Visit& visit,
                                                std::optional<Shopper>& shopper,
                                                std::int64_t product) const {
  if (!d_.offers || !d_.productRoute || !d_.productRoute->Uses("price")) co_return std::string();
  const bool signedIn = visit.Session && visit.Session->CustomerID && visit.Session->IsLoggedIn;
  if (signedIn && !shopper) {
    auto read = co_await ReadShopper(ctx, visit);
    if (!read) co_return Fail(read.error());
    shopper = std::move(*read);
  }
  const auto* profile = shopper && shopper->Pricing ? &*shopper->Pricing : nullptr;
  co_return co_await d_.offers->LinkPrice(ctx, visit, profile, product);
}

web::Task<Result<bool>> Pages::SendKept(std::string_view kind, web::Context& c, const Visit& visit,
                                        const std::vector<std::shared_ptr<const void>>& inputs,
                                        std::optional<Shopper>& shopper, Remembered& kept) const {
  if (!shopper) {
    auto read = co_await ReadShopper(c.Ctx(), visit);
    if (!read) co_return Fail(read.error());
    shopper = std::move(*read);
  }
  // The shop's verdict on the customer the cookie names, now that they are read.
  switch (prestashop::session::customerStanding(*visit.Session, shopper->Customer.has_value(),
                                                !shopper->Banned)) {
    case prestashop::session::CustomerStanding::Unknown:
      // config.inc.php: Cookie::logout(), and the page is a new guest's (made for them
      // once the page is known to exist).
      middleware::LogOutVisit(c, true);
      shopper = Shopper{};
      if (visit.NeedsSession) co_return false;
      break;
    case prestashop::session::CustomerStanding::Banned: {
      // FrontController::init: Customer::logout(), then away to the Referer or home.
      middleware::LogOutVisit(c, false);
      const std::string to =
          signOutTarget(c.Req(), ShopOf(visit)->Settings, d_.config.PrestaShopBaseURL, visit);
      if (auto sent = co_await answerRedirect(c, 302, "", to); !sent) co_return Fail(sent.error());
      co_return true;
    }
    case prestashop::session::CustomerStanding::Guest:
    case prestashop::session::CustomerStanding::SignedIn:
      break;
  }
  kept = Recall(kind, c, visit, *shopper, inputs);
  if (!kept.page) co_return false;
  if (auto sent = co_await WritePage(c, *kept.page); !sent) co_return Fail(sent.error());
  co_return true;
}

// Database failures are plain errors (answered 500 "internal server error", their text
// logged), never HTTP errors whose text would reach the visitor.
web::Task<Result<void>> Pages::Product(web::Context& c, const Visit& visit) const {
  // Before any row is read: a kept page's age counts from here.
  const PageStamp stamp = d_.memo->Stamp();
  // A named request: g++ 12 mishandles a braced temporary passed by value to a coroutine.
  // The visit's generation of the shop state, for the whole page.
  const auto here = ShopOf(visit);
  const auto shop = std::shared_ptr<const prestashop::shop::Settings>(here, &here->Settings);
  const auto& nav = here->Navigation;
  auto inputs = PageInputs(here);
  const auto theme = ThemeOf(*here);
  // A returning visitor's page may be in memory: nothing else is read for it.
  std::optional<Shopper> shopper;
  Remembered kept;
  bool recalled = false;
  if (!visit.NeedsSession && d_.memo->Keeps(c, visit)) {
    recalled = true;
    auto sent = co_await SendKept("page-product", c, visit, inputs, shopper, kept);
    if (!sent) co_return Fail(sent.error());
    if (*sent) co_return Result<void>{};
  }
  const catalog::ProductPageRequest pageReq{visit.Page.ID, visit.Page.Slug, visit.LanguageID,
                                            visit.ShopID};
  auto product = co_await readProductPage(d_, c.Ctx(), pageReq);
  if (!product) {
    if (Is(product.error(), catalog::ErrNotFound()))
      co_return Fail(HTTPError(404, "product not found"));
    co_return Fail(product.error());
  }
  if (product->Redirect) co_return co_await RedirectProduct(c, visit, *product->Redirect);
  // A product the shopper customizes: its form, and the texts and files the visitor's cart
  // already holds for it, are the shop's to show and to take.
  if (product->Customizable && d_.shopAnswers) co_return co_await HandToShop(c);
  const ContentContext cc = Content(*here);
  catalog::ProductLinkData self{product->ID,         product->Slug,  product->CategorySlug,
                                product->Categories, product->EAN13, product->Keywords};
  // The address carries the visitor's price when the rule has it, so it decides the redirect.
  if (auto price = co_await LinkPrice(c.Ctx(), visit, shopper, product->ID); !price) {
    co_return Fail(price.error());
  } else {
    self.Price = std::move(*price);
  }
  // The combination the path names, when it is one of the product's: the shop sends any
  // other to the product's plain address.
  CombinationChoice choice{.PathCombination = visit.Page.ProductAttributeID,
                           .GroupValues = GroupSelection(c.Req().rawQuery)};
  if (choice.PathCombination != 0) {
    bool valid = false;
    if (d_.offers) {
      auto ok =
          co_await d_.offers->IsCombinationOf(c.Ctx(), visit, product->ID, choice.PathCombination);
      if (!ok) co_return Fail(ok.error());
      valid = *ok;
    }
    if (!valid) choice.PathCombination = 0;
  }
  if (auto to = canonicalTarget(c, cc, visit,
                                ProductPath(cc, self, visit.LanguageID, choice.PathCombination));
      to && shop->CanonicalRedirect != 0) {
    co_return co_await answerRedirect(c, shop->CanonicalRedirect == 1 ? 302 : 301,
                                      d_.config.PrestaShopBaseURL, *to);
  }
  // The page exists: now a new visitor's guest session is created, before the answer starts.
  if (auto created = co_await middleware::CreateVisitSession(c); !created) {
    co_return Fail(created.error());
  }
  if (!recalled) {
    auto sent = co_await SendKept("page-product", c, visit, inputs, shopper, kept);
    if (!sent) co_return Fail(sent.error());
    if (*sent) co_return Result<void>{};
  }
  // A visitor signed out on reading who they are starts a new guest session now.
  if (auto created = co_await middleware::CreateVisitSession(c); !created) {
    co_return Fail(created.error());
  }

  viewmodel::ProductPageData view;
  view.Customer = std::move(shopper->Customer);
  view.CartSummary = shopper->Cart;
  view.CategoryURL = productCategoryURL(visit.LanguagePrefix, d_.categoryRoute.get(), &*product);
  view.Product = std::move(*product);
  view.ShopBaseURL = d_.config.PrestaShopBaseURL;
  view.Layout =
      BuildPageFrame(*shop, view.ShopBaseURL, visit, view.Customer ? &*view.Customer : nullptr,
                     view.CartSummary ? &*view.CartSummary : nullptr);
  if (nav) {
    AddShopNavigation(view.Layout, nav, view.ShopBaseURL, visit,
                      {LocalPath(c.Req().rawPath), c.Req().rawQuery, 0});
    AddCategoryTrail(view.Layout, *nav, view.ShopBaseURL, visit.LanguageID, view.Product.CategoryID,
                     false);
  } else if (!view.CategoryURL.empty() && !view.Product.CategoryName.empty()) {
    view.Layout.Breadcrumb.push_back({view.Product.CategoryName, view.CategoryURL});
  }
  view.Layout.Breadcrumb.push_back({view.Product.Name, ""});
  FillProductContent(view, cc, visit, c.Req().rawQuery, self.Price);
  FillProductDetails(view, cc, visit);
  view.Layout.SEO.CurrentURL = d_.config.PrestaShopBaseURL + visit.Visitor.RequestURI;
  if (nav) FillLanguageSwitcher(view.Layout, nav, view.ShopBaseURL, visit.LanguageID, 0);
  if (d_.offers) {
    const auto* signedIn = shopper->Pricing ? &*shopper->Pricing : nullptr;
    if (auto filled = co_await d_.offers->FillProduct(c.Ctx(), visit, signedIn, choice, view);
        !filled)
      co_return Fail(Wrap("offer query failed", filled.error()));
    for (auto& group : view.Options) {
      for (auto& value : group.Values) {
        value.URL = ProductPath(cc, self, visit.LanguageID, value.CombinationID);
      }
    }
  }
  FillProductPictures(view, cc, visit);
  FillProductPriceTags(view);
  if (theme) addTheme(d_, *theme, here->Images.get(), view.Layout, visit, *shopper, nav.get(), *shop, "product", view);
  // The trail ends at the address asked for: a combination's is its own, as the shop's.
  if (choice.PathCombination != 0 && !view.Layout.Breadcrumb.empty()) {
    view.Layout.Breadcrumb.back().URL =
        d_.config.PrestaShopBaseURL +
        ProductPath(cc, self, visit.LanguageID, choice.PathCombination);
  }
  cache::Tags shown = {prestashop::tags::Product(view.Product.ID),
                       prestashop::tags::Category(view.Product.CategoryID)};
  for (const auto& img : view.Product.Images) shown.push_back(prestashop::tags::Image(img.ID));
  auto html = co_await d_.renderer->RenderProduct(view, c.Ctx());
  if (!html) co_return Fail(html.error());
  co_return co_await Answer(c, std::move(*html), std::move(inputs), std::move(kept.key), stamp,
                            std::move(shown));
}

web::Task<Result<void>> Pages::HandToShop(web::Context& c) const {
  if (!d_.shopAnswers) co_return Fail(Error("no shop to hand the listing to"));
  c.Notes().SetText("kind", "proxied");
  co_return co_await d_.shopAnswers(c);
}

web::Task<Result<void>> Pages::Category(web::Context& c, const Visit& visit) const {
  // Before any row is read: a kept page's age counts from here.
  const PageStamp stamp = d_.memo->Stamp();
  // The visit's generation of the shop state, for the whole page.
  const auto here = ShopOf(visit);
  const auto shop = std::shared_ptr<const prestashop::shop::Settings>(here, &here->Settings);
  const auto& nav = here->Navigation;
  ListingRules rules;
  if (nav) {
    rules = RulesOf(*nav);
  } else {
    rules.DefaultPerPage = 48;
  }
  // A listing asked for with anything we do not serve as the shop would (a filter, an
  // order of another module, a parameter of its own) is the shop's to answer: never the
  // plain listing in its place.
  const std::optional<ListingQuery> asked = ParseListingQuery(c.Req().rawQuery, rules);
  if (!asked) co_return co_await HandToShop(c);
  const ListingQuery listing = *asked;
  const auto theme = ThemeOf(*here);
  auto inputs = PageInputs(here);
  // A returning visitor's page may be in memory: nothing else is read for it.
  std::optional<Shopper> shopper;
  Remembered kept;
  if (!visit.NeedsSession && d_.memo->Keeps(c, visit)) {
    auto sent = co_await SendKept("page-category", c, visit, inputs, shopper, kept);
    if (!sent) co_return Fail(sent.error());
    if (*sent) co_return Result<void>{};
  }
  catalog::CategoryPageRequest pageReq{visit.Page.ID, visit.Page.Slug, visit.LanguageID,
                                       visit.ShopID,  listing.Page,    listing.PerPage,
                                       listing.Order};
  pageReq.Search = rules.Search;
  const bool byPrice = listing.Order == catalog::SortOrder::PriceAsc ||
                       listing.Order == catalog::SortOrder::PriceDesc;
  // The faceted module sorts by its price index in the visitor's currency and country,
  // which the shopper's address may set: who they are is read first (the read the page
  // makes anyway).
  if (byPrice && rules.Search == catalog::ListingSearch::Faceted && d_.offers) {
    if (!shopper) {
      auto read = co_await ReadShopper(c.Ctx(), visit);
      if (!read) co_return Fail(read.error());
      shopper = std::move(*read);
    }
    pageReq.PriceIndex =
        d_.offers->PriceIndexOf(visit, shopper->Pricing ? &*shopper->Pricing : nullptr);
  }
  auto category = co_await readCategoryPage(d_, c.Ctx(), pageReq);
  if (!category) {
    if (Is(category.error(), catalog::ErrNotFound()))
      co_return Fail(HTTPError(404, "category not found"));
    co_return Fail(Wrap("category query failed", category.error()));
  }
  const ContentContext cc = Content(*here);
  if (auto to = canonicalTarget(c, cc, visit,
                                CategoryPath(cc, category->ID, category->Slug, visit.LanguageID));
      to && shop->CanonicalRedirect != 0) {
    co_return co_await answerRedirect(c, shop->CanonicalRedirect == 1 ? 302 : 301,
                                      d_.config.PrestaShopBaseURL, *to);
  }
  // A page past the last one is a page of the listing too: the shop shows it without
  // products.
  if (auto created = co_await middleware::CreateVisitSession(c); !created) {
    co_return Fail(created.error());
  }
  if (!shopper) {
    auto sent = co_await SendKept("page-category", c, visit, inputs, shopper, kept);
    if (!sent) co_return Fail(sent.error());
    if (*sent) co_return Result<void>{};
  } else if (!kept.key && d_.memo->Enabled()) {
    // Read early for the price order: the kept page is looked up now.
    kept = Recall("page-category", c, visit, *shopper, inputs);
    if (kept.page) co_return co_await WritePage(c, *kept.page);
  }
  if (auto created = co_await middleware::CreateVisitSession(c); !created) {
    co_return Fail(created.error());
  }

  viewmodel::CategoryPageData view;
  view.Customer = std::move(shopper->Customer);
  view.CartSummary = shopper->Cart;
  view.Category = std::move(*category);
  view.ShopBaseURL = d_.config.PrestaShopBaseURL;
  view.Layout =
      BuildPageFrame(*shop, view.ShopBaseURL, visit, view.Customer ? &*view.Customer : nullptr,
                     view.CartSummary ? &*view.CartSummary : nullptr);
  FillCategoryContent(view, cc, visit, listing.Page);
  view.Layout.SEO.CurrentURL = d_.config.PrestaShopBaseURL + visit.Visitor.RequestURI;
  const std::int64_t home = here->URLs.HomeCategoryID;
  // The home category's own page: its trail is "Home" alone, as the shop's.
  view.Layout.AtHome = view.Category.ID == home;
  if (nav) {
    AddShopNavigation(view.Layout, nav, view.ShopBaseURL, visit,
                      {LocalPath(c.Req().rawPath), c.Req().rawQuery, view.Category.ID});
    // Linked like the shop's trail; the page's own entry shows as the current page.
    AddCategoryTrail(view.Layout, *nav, view.ShopBaseURL, visit.LanguageID, view.Category.ID,
                     false);
    // The theme shows subcategories in its category size, our own look in the smallest.
    AddSubcategories(view, *nav, visit.LanguageID,
                     theme ? "category_default" : "small_default");
    FillLanguageSwitcher(view.Layout, nav, view.ShopBaseURL, visit.LanguageID, view.Category.ID);
  }
  if (view.Layout.Breadcrumb.empty() && !view.Layout.AtHome)
    view.Layout.Breadcrumb.push_back({view.Category.Name, ""});
  std::string pageURL = view.ShopBaseURL + LocalPath(c.Req().rawPath);
  if (nav) {
    if (const auto* self = nav->ByID(view.Category.ID))
      pageURL =
          prestashop::navigation::Links(*nav, view.ShopBaseURL, visit.LanguageID).Category(*self);
  }
  view.Paging = BuildListing(pageURL, listing, rules, view.Category.TotalProducts,
                             std::int64_t(view.Category.Products.size()));
  // Off the page's canonical address, as the theme's paging links.
  SetPagingLinks(view.Layout.SEO,
                 std::string(cc.baseURL) +
                     CategoryPath(cc, view.Category.ID, view.Category.Slug, visit.LanguageID),
                 listing, view.Category.TotalProducts);
  if (d_.offers) {
    const auto* signedIn = shopper->Pricing ? &*shopper->Pricing : nullptr;
    if (auto filled = co_await d_.offers->FillCategory(c.Ctx(), visit, signedIn, view); !filled)
      co_return Fail(Wrap("offer query failed", filled.error()));
  }
  // After the offers are in: the core shows a price-sorted page by its displayed prices
  // (the faceted module's index order stands as read).
  if (byPrice && rules.Search == catalog::ListingSearch::Core)
    SortByDisplayedPrice(view, listing.Order == catalog::SortOrder::PriceDesc);
  // After the offers too: a rule with "{price}" links each card with the visitor's price.
  assignCategoryProductLinks(visit.LanguagePrefix, d_.productRoute.get(), &view);
  if (theme)
    addTheme(d_, *theme, here->Images.get(), view.Layout, visit, *shopper, nav.get(), *shop, "category", view);
  cache::Tags shown = {prestashop::tags::Category(view.Category.ID)};
  for (const auto& card : view.Category.Products)
    shown.push_back(prestashop::tags::Product(card.ID));
  auto html = co_await d_.renderer->RenderCategory(view, c.Ctx());
  if (!html) co_return Fail(Wrap("category render failed", html.error()));
  co_return co_await Answer(c, std::move(*html), std::move(inputs), std::move(kept.key), stamp,
                            std::move(shown));
}

web::Task<bool> Pages::ErrorPage(web::Context& c, int status) const {
  const Visit* visit = middleware::GetVisit(c);
  if (!visit || visit->Page.Kind == prestashop::session::PageKind::None) co_return false;
  // Other methods on a page's path go to the shop; their failures are not page visits.
  if (c.Req().method != "GET" && c.Req().method != "HEAD") co_return false;
  viewmodel::ErrorPageData view;
  view.Status = status;
  const auto here = ShopOf(*visit);
  view.Layout =
      BuildPageFrame(here->Settings, d_.config.PrestaShopBaseURL, *visit, nullptr, nullptr);
  // Nothing was read, but the session says whether the visitor is signed in.
  view.Layout.Visitor.SignedIn = visit->Session && visit->Session->CustomerID.has_value();
  // The shop-wide navigation is in memory: an error page still leads back into the shop.
  if (const auto& nav = here->Navigation) {
    AddShopNavigation(view.Layout, nav, d_.config.PrestaShopBaseURL, *visit,
                      {LocalPath(c.Req().rawPath), c.Req().rawQuery, 0});
    FillLanguageSwitcher(view.Layout, nav, d_.config.PrestaShopBaseURL, visit->LanguageID, 0);
  }
  // A failure while streaming leaves nothing more to say; the error is already logged.
  (void)co_await d_.renderer->ErrorPage(c, view);
  co_return true;
}

}  // namespace storefront::http::handlers
