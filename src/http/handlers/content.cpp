#include "http/handlers/content.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"
#include "html/sanitize.hpp"
#include "http/handlers/listing.hpp"

namespace storefront::http::handlers {
namespace {

namespace catalog = prestashop::catalog;
namespace routes = prestashop::routes;

// Descriptions longer than this are cut for the meta tag: search engines show less.
constexpr std::size_t kDescriptionBytes = 300;

std::string prefixFor(const ContentContext& cc, std::int64_t languageID) {
  return cc.urls ? cc.urls->LinkPrefix(languageID) : std::string();
}

// Nothing is added or removed at the joint, so exactly one of the two has to supply the slash
// between them.
std::string absolute(const ContentContext& cc, std::string_view path) {
  std::string out(cc.baseURL);
  out.append(path);
  return out;
}

// The URL settings are asked first, then the shop's data; an ID unknown to both gives "en".
std::string isoOf(const ContentContext& cc, std::int64_t languageID) {
  if (cc.urls) {
    if (const routes::Language* l = cc.urls->ByID(languageID)) return l->ISOCode;
  }
  if (cc.shop) {
    if (const auto* l = cc.shop->LanguageByID(languageID)) return l->ISOCode;
  }
  return "en";
}

// The language's name as the shop's switcher shows it: without the trailing "(English)"
// the shop's language rows carry.
std::string languageName(const ContentContext& cc, const routes::Language& l) {
  if (cc.shop) {
    if (const auto* s = cc.shop->LanguageByID(l.ID); s && !s->Name.empty()) {
      std::string_view name = s->Name;
      if (name.ends_with(')')) {
        // "English (English)" becomes "English". A name that starts with its only parenthesis is
        // kept whole, as cutting there would leave nothing.
        if (const auto open = name.rfind('('); open != std::string_view::npos && open > 0)
          name = TrimSpace(name.substr(0, open));
      }
      // Trimming can still empty the name when just spaces precede the parenthesis; the full name
      // is used then.
      return std::string(name.empty() ? std::string_view(s->Name) : name);
    }
  }
  return l.ISOCode;
}

// The language's code as the shop's alternate links name it ("en-us"), else its ISO code.
std::string hreflangOf(const ContentContext& cc, const routes::Language& l) {
  if (cc.shop) {
    if (const auto* s = cc.shop->LanguageByID(l.ID); s && !s->LanguageCode.empty())
      return s->LanguageCode;
  }
  return l.ISOCode;
}

// og:locale in the Open Graph form: the language's locale with an underscore ("en_US"),
// else its ISO code.
std::string ogLocaleOf(const ContentContext& cc, std::int64_t languageID) {
  if (cc.shop) {
    if (const auto* l = cc.shop->LanguageByID(languageID); l && !l->Locale.empty()) {
      std::string out = l->Locale;
      std::replace(out.begin(), out.end(), '-', '_');
      return out;
    }
  }
  return isoOf(cc, languageID);
}

// Alternate addresses and switcher entries, one per active language that has the page;
// x-default is the shop's default language.
template <class PathIn>
void fillLanguages(viewmodel::Frame& f, const ContentContext& cc, std::int64_t current,
                   const std::vector<catalog::Translation>& translations, PathIn pathIn) {
  if (!cc.urls) return;
  for (const routes::Language& l : cc.urls->Languages) {
    const catalog::Translation* t = nullptr;
    for (const auto& candidate : translations) {
      if (candidate.LanguageID == l.ID) t = &candidate;
    }
    if (!t) continue;
    const std::string url = absolute(cc, pathIn(*t));
    if (cc.urls->MultiLanguage()) f.SEO.Alternates.push_back({hreflangOf(cc, l), url});
    if (l.ID == cc.urls->DefaultLanguageID && cc.urls->MultiLanguage()) {
      f.SEO.Alternates.push_back({"x-default", url});
    }
    f.Languages.push_back({languageName(cc, l), url, l.ID == current});
  }
}

viewmodel::Picture toPicture(const prestashop::images::PictureURLs& p, std::string alt,
                             std::string_view sizes) {
  viewmodel::Picture out;
  out.URL = p.URL;
  out.SrcSet = p.SrcSet;
  // The sizes attribute has a meaning only beside a srcset, so it stays empty without one.
  if (!out.SrcSet.empty()) out.Sizes = std::string(sizes);
  out.Width = p.Width;
  out.Height = p.Height;
  out.Alt = std::move(alt);
  return out;
}

void fillCommonSEO(viewmodel::Frame& f, const ContentContext& cc, std::int64_t languageID,
                   std::string_view canonicalPath) {
  f.SEO.CanonicalURL = absolute(cc, canonicalPath);
  f.SEO.SiteName = cc.shop ? cc.shop->Name : std::string();
  f.SEO.Locale = ogLocaleOf(cc, languageID);
}

}  // namespace

// Tells whether the query has a named parameter other than id_product_attribute.
// "id_product_attribute=5&page=2" passes the first pair and returns true at "page"; empty pairs
// and "=x" have no name and are ignored. Names are compared as sent, without decoding.
bool DuplicateQuery(std::string_view rawQuery) {
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    const std::string_view name = pair.substr(0, pair.find('='));
    if (!name.empty() && name != "id_product_attribute") return true;
    // This has to come before the removal: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (amp == std::string_view::npos) break;
    rawQuery.remove_prefix(amp + 1);
  }
  return false;
}

std::string ProductPath(const ContentContext& cc, const catalog::ProductLinkData& link,
                        std::int64_t languageID, std::int64_t combination) {
  const routes::ProductRoute fallback;
  const routes::ProductRoute& r = cc.productRoute ? *cc.productRoute : fallback;
  const catalog::LinkKeywords& k = link.Keywords;
  return r.BuildPath(routes::ProductURLData{link.ID, link.Slug, link.CategorySlug, link.Categories,
                                            combination, link.EAN13, prefixFor(cc, languageID),
                                            k.Reference, k.Manufacturer, k.Supplier, k.MetaKeywords,
                                            k.MetaTitle, k.Tags, link.Price});
}

std::string CategoryPath(const ContentContext& cc, std::int64_t categoryID, std::string_view slug,
                         std::int64_t languageID) {
  const routes::CategoryRoute fallback;
  const routes::CategoryRoute& r = cc.categoryRoute ? *cc.categoryRoute : fallback;
  return r.BuildPath(
      routes::CategoryURLData{categoryID, std::string(slug), prefixFor(cc, languageID)});
}

// Compares the two paths without their language parts, so a difference in language alone causes no
// redirect. With the prefix "/en" and the canonical path "/en/12-shirt", a request for
// "/fr/12-shirt" leaves "/12-shirt" on both sides if "fr" is a known language, and nothing is
// returned. "/en/12-old" differs and gives "/en/12-shirt", followed by the query as it came.
std::optional<std::string> CanonicalRedirect(const ContentContext& cc, std::string_view path,
                                             std::string_view rawQuery,
                                             std::string_view canonicalPath,
                                             std::int64_t languageID) {
  if (canonicalPath.empty() || path == canonicalPath) return std::nullopt;
  const std::string prefix = prefixFor(cc, languageID);
  std::string_view bare = canonicalPath;
  if (!prefix.empty() && bare.starts_with(prefix)) bare.remove_prefix(prefix.size());
  std::string_view asked = path;
  if (cc.urls && cc.urls->LanguageOfPath(asked)) {
    // Drops the first segment but keeps the slash after it, so "/en/a" becomes "/a" and "/en"
    // alone becomes empty.
    const std::size_t first = asked.find_first_not_of('/');
    const std::size_t end = asked.find('/', first);
    asked.remove_prefix(end == std::string_view::npos ? asked.size() : end);
  }
  if (asked == bare) return std::nullopt;
  std::string to(canonicalPath);
  if (!rawQuery.empty()) {
    to.push_back('?');
    to.append(rawQuery);
  }
  return to;
}

void FillProductDetails(viewmodel::ProductPageData& view, const ContentContext& cc,
                        const prestashop::session::Visit& visit) {
  const auto& p = view.Product;
  const std::int64_t lang = visit.LanguageID;
  const bool rewriting = cc.urls != nullptr && cc.urls->Rewriting;
  view.Reference = p.Reference;
  if (p.BrandID != 0) {
    // Link::getManufacturerLink with the shop's default rule "brand/{id}-{rewrite}".
    view.BrandURL =
        rewriting ? absolute(cc, fmt::format("{}/brand/{}-{}", prefixFor(cc, lang), p.BrandID,
                                             p.BrandSlug))
                  : absolute(cc, fmt::format("/index.php?id_manufacturer={}&controller=manufacturer"
                                             "&id_lang={}",
                                             p.BrandID, lang));
    // The theme shows the brand's logo instead of its name when the shop has one.
    if (!cc.projectRoot.empty()) {
      std::error_code ec;
      const std::string logo = fmt::format("/img/m/{}.jpg", p.BrandID);
      if (std::filesystem::is_regular_file(std::string(cc.projectRoot) + logo, ec))
        view.BrandLogoURL = absolute(cc, logo);
    }
  }
  const std::string iso = isoOf(cc, lang);
  const auto* home = cc.images ? cc.images->Pick("home_default", 250) : nullptr;
  const auto linked = [&](const catalog::LinkedProduct& item) {
    viewmodel::LinkedProduct out;
    out.ID = item.ID;
    out.Name = item.Name;
    out.Quantity = item.Quantity;
    const catalog::ProductLinkData link{
        item.ID, item.Slug, item.CategorySlug, item.Categories, item.EAN13, item.Keywords, {}};
    out.URL = absolute(cc, ProductPath(cc, link, lang, item.Combination));
    if (home) {
      out.Image =
          toPicture(cc.images->Picture(item.CoverImageID.value_or(0), item.Slug, iso, *home),
                    item.Name, "(min-width: 768px) 12rem, 50vw");
    }
    return out;
  };
  view.PackItems.clear();
  for (const auto& item : p.PackItems) view.PackItems.push_back(linked(item));
  view.Accessories.clear();
  for (const auto& item : p.Accessories) view.Accessories.push_back(linked(item));

  // The attachment controller has no friendly address of its own: the shop links it as a
  // page without one (Link::getPageLink).
  view.AttachmentURLs.clear();
  for (const auto& a : p.Attachments) {
    view.AttachmentURLs.push_back(
        rewriting ? absolute(cc, fmt::format("{}/index.php?controller=attachment&id_attachment={}",
                                             prefixFor(cc, lang), a.ID))
                  : absolute(cc, fmt::format("/index.php?controller=attachment&id_attachment={}"
                                             "&id_lang={}",
                                             a.ID, lang)));
  }
}

void FillProductContent(viewmodel::ProductPageData& view, const ContentContext& cc,
                        const prestashop::session::Visit& visit, std::string_view rawQuery,
                        std::string_view linkPrice) {
  const auto& p = view.Product;
  const std::int64_t lang = visit.LanguageID;
  const std::string iso = isoOf(cc, lang);

  const catalog::ProductLinkData self{p.ID,    p.Slug,     p.CategorySlug,        p.Categories,
                                      p.EAN13, p.Keywords, std::string(linkPrice)};
  auto& f = view.Layout;
  fillCommonSEO(f, cc, lang, ProductPath(cc, self, lang));
  if (DuplicateQuery(rawQuery)) f.SEO.NoIndex = true;
  f.SEO.Type = "product";
  f.SEO.Title = p.MetaTitle.empty() ? p.Name : p.MetaTitle;
  // The shop's own fallback: the short description's text.
  f.SEO.Description = p.MetaDescription.empty()
                          ? html::PlainText(p.ShortDescription, kDescriptionBytes)
                          : html::PlainText(p.MetaDescription, kDescriptionBytes);
  // The product's own cover, whichever combination the page shows (the theme's og:image).
  if (p.CoverImageID && cc.images) {
    if (const auto* large = cc.images->Pick("large_default", 800)) {
      f.SEO.ImageURL = cc.images->Picture(*p.CoverImageID, p.Slug, iso, *large).URL;
    }
  }
  fillLanguages(f, cc, lang, p.Translations, [&](const catalog::Translation& t) {
    return ProductPath(cc,
                       catalog::ProductLinkData{p.ID, t.Slug, t.CategorySlug, t.Categories, p.EAN13,
                                                t.Keywords, std::string(linkPrice)},
                       t.LanguageID);
  });
}

void FillProductPictures(viewmodel::ProductPageData& view, const ContentContext& cc,
                         const prestashop::session::Visit& visit) {
  if (!cc.images) return;
  const auto& p = view.Product;
  const std::string iso = isoOf(cc, visit.LanguageID);
  constexpr std::string_view kCoverSizes = "(min-width: 1024px) 50vw, 100vw";
  constexpr std::string_view kThumbSizes = "(min-width: 640px) 12rem, 33vw";
  // As the shop's product page: the combination's own images when it has some, else all
  // of the product's; the first of them is the main picture unless the product's cover
  // is among them.
  std::vector<const catalog::ProductImage*> shown;
  for (const auto& image : p.Images) {
    const auto& own = view.CombinationImages;
    if (own.empty() || std::find(own.begin(), own.end(), image.ID) != own.end()) {
      shown.push_back(&image);
    }
  }
  if (shown.empty()) {
    for (const auto& image : p.Images) shown.push_back(&image);
  }
  const catalog::ProductImage* main = shown.empty() ? nullptr : shown.front();
  for (const auto* image : shown) {
    if (p.CoverImageID && image->ID == *p.CoverImageID) main = image;
  }
  const auto legendOf = [&](const catalog::ProductImage* image) {
    return image == nullptr || image->Legend.empty() ? p.Name : image->Legend;
  };
  if (const auto* large = cc.images->Pick("large_default", 800)) {
    view.Cover = toPicture(cc.images->Picture(main ? main->ID : 0, p.Slug, iso, *large),
                           legendOf(main), kCoverSizes);
    // The structured data names every picture shown, in the large size, as the theme.
    for (const auto* image : shown)
      view.LargeImageURLs.push_back(cc.images->Picture(image->ID, p.Slug, iso, *large).URL);
  }
  // The product's own cover in the listing size, whichever combination is shown.
  if (const auto* home = cc.images->Pick("home_default", 250); home && p.CoverImageID) {
    view.CardImageURL = cc.images->Picture(*p.CoverImageID, p.Slug, iso, *home).URL;
  }
  if (const auto* medium = cc.images->Pick("medium_default", 400)) {
    for (const auto* image : shown) {
      if (image == main) continue;
      view.Gallery.push_back(toPicture(cc.images->Picture(image->ID, p.Slug, iso, *medium),
                                       legendOf(image), kThumbSizes));
    }
  }
}

void FillProductPriceTags(viewmodel::ProductPageData& view) {
  const auto& offer = view.Buy;
  if (!offer.PriceVisible || offer.PriceAmount.empty()) return;
  view.Layout.SEO.PriceAmount = offer.PriceAmount;
  view.Layout.SEO.PriceCurrency = offer.CurrencyISO;
}

void FillCategoryContent(viewmodel::CategoryPageData& view, const ContentContext& cc,
                         const prestashop::session::Visit& visit, std::int64_t page) {
  const auto& c = view.Category;
  const std::int64_t lang = visit.LanguageID;
  const std::string iso = isoOf(cc, lang);

  if (cc.images) {
    constexpr std::string_view kCardSizes =
        "(min-width: 1280px) 24rem, (min-width: 768px) 50vw, 100vw";
    if (const auto* home = cc.images->Pick("home_default", 250)) {
      view.Covers.reserve(c.Products.size());
      for (const auto& card : c.Products) {
        view.Covers.push_back(
            toPicture(cc.images->Picture(card.CoverImageID.value_or(0), card.Slug, iso, *home),
                      card.Name, kCardSizes));
      }
    }
  }

  auto& f = view.Layout;
  // The shop's canonical of a listing's later page keeps its number; it lists every page
  // (no robots tag) and titles them "Name (2)".
  const std::string path = CategoryPath(cc, c.ID, c.Slug, lang);
  fillCommonSEO(f, cc, lang, page > 1 ? fmt::format("{}?page={}", path, page) : path);
  f.SEO.Title = PaginatedTitle(c.MetaTitle.empty() ? c.Name : c.MetaTitle, page);
  f.SEO.Description = c.MetaDescription.empty()
                          ? html::PlainText(c.Description, kDescriptionBytes)
                          : html::PlainText(c.MetaDescription, kDescriptionBytes);
  // The theme gives a listing no og:image.
  fillLanguages(f, cc, lang, c.Translations, [&](const catalog::Translation& t) {
    return CategoryPath(cc, c.ID, t.Slug, t.LanguageID);
  });
}

}  // namespace storefront::http::handlers
