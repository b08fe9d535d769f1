#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/files.hpp"
#include "html/component.hpp"
#include "html/url_check.hpp"
#include "render/sample_pages.hpp"
#include "render_to_string.hpp"
#include "support/env.hpp"
#include "templates/category_page.hpp"
#include "templates/error_page.hpp"
#include "templates/layout.hpp"
#include "templates/offer.hpp"
#include "templates/product_page.hpp"

namespace storefront::templates {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The component is a temporary that lives until the full expression ends, which covers the whole
// render. The default Translator leaves the labels in English.
std::string Product(const viewmodel::ProductPageData& d, Translator t = {}) {
  return RenderToString(ProductPage(d, t, "/dist/app.css", "/dist/app.js"));
}
std::string Category(const viewmodel::CategoryPageData& d, Translator t = {}) {
  return RenderToString(CategoryPage(d, t, "/dist/app.css", "/dist/app.js"));
}
std::string ErrorOf(const viewmodel::ErrorPageData& d, Translator t = {}) {
  return RenderToString(ErrorPage(d, t, "/dist/app.css", "/dist/app.js"));
}

// The shipped catalogues, compiled by the build.
const Messages& Shipped() {
  // Built on the first call and kept for the whole process. A failed load is therefore reported
  // only in the test that calls first; later tests see an empty catalogue and fail on their
  // labels.
  static const Messages m = [] {
    auto loaded = Messages::LoadDir(testing::BinaryDir() + "/locale");
    EXPECT_TRUE(loaded && loaded->Languages() >= 6);
    return loaded ? std::move(*loaded) : Messages{};
  }();
  return m;
}

// Fails at the first want missing after the previous one.
void ExpectInOrder(const std::string& page, const std::vector<std::string>& inOrder) {
  // The search resumes after the end of the last match, so a string listed twice must occur twice
  // in the page. Text between two wants is allowed.
  size_t at = 0;
  for (const auto& want : inOrder) {
    const size_t found = page.find(want, at);
    // ASSERT leaves only this helper, not the calling test, whose later checks still run. Without
    // the early return, the next search would start from an offset built on npos.
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << want;
    at = found + want.size();
  }
}

// Number of non-overlapping occurrences of needle.
size_t Count(std::string_view hay, std::string_view needle) {
  // Continuing after the whole match keeps matches from overlapping: "aa" in "aaaa" is found at 0
  // and 2, giving 2. The needle must not be empty, or the position would never advance.
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// The text between the first opening of `open` (up to its '>') and the next `close`.
std::string Inner(std::string_view html, std::string_view open, std::string_view close) {
  const size_t start = html.find(open);
  // A missing element yields a visible marker rather than an empty string, so a failed comparison
  // shows what was absent. A check that only expects some text not to be there would still pass on
  // it.
  if (start == std::string_view::npos) return "<missing " + std::string(open) + ">";
  // Callers pass the opening without its '>', as in "<h1", so the element is found whatever
  // attributes it carries.
  const size_t body = html.find('>', start) + 1;
  // If the closing text is missing, the length becomes huge and substr cuts it at the end, so the
  // rest of the page is returned.
  return std::string(html.substr(body, html.find(close, body) - body));
}

// The smallest possible page body. It captures nothing, so its coroutine depends on no closure
// data.
const html::Component kChild = [](html::Writer& w) -> web::Task<Result<void>> {
  w.Static("<p>child</p>");
  co_return Result<void>{};
};

// The title holds both an ampersand and angle brackets, so each page made here also shows whether
// the title is escaped.
std::string Frame(const viewmodel::Frame& f, Translator t = {}) {
  return RenderToString(Layout(f, t, "Tea & <Cakes>", "/dist/app.1.css", "/dist/app.1.js", kChild));
}

// Fills the optional slots the expected list needs and leaves the others as the sample has them,
// so one page shows both the filled and the empty case.
TEST(Layout, HeadHeaderBreadcrumbMainFooterInOrder) {
  auto f = testing::SampleFrame();
  f.Visitor.CartItems = 2;
  // The last crumb has no URL: it is expected as a span marked aria-current, not as a link.
  f.Breadcrumb = {{"Knitwear", "/en/3-knitwear"}, {"Scarf", ""}};
  f.FooterLinks = {{"Delivery", "/en/content/1-delivery"}};
  const std::string page = Frame(f);
  // The first want is one unbroken string from the doctype to the body tag, so nothing may slip in
  // between the head's elements. The later wants allow gaps.
  ExpectInOrder(
      page,
      {
          "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<title>Tea &amp; &lt;Cakes&gt;</title>"
          "<link rel=\"stylesheet\" href=\"/dist/app.1.css\">"
          "<script type=\"module\" src=\"/dist/app.1.js\" defer></script></head>"
          "<body class=\"bg-stone-950 text-stone-100 antialiased\">",
          "href=\"#content\">Skip to content</a>",
          "<header ",
          "href=\"https://shop.example.test/\"><span class=\"break-words\">Quorvia</span></a>",
          "role=\"search\" aria-label=\"Search our catalog\" method=\"get\" "
          "action=\"https://shop.example.test/search\">",
          "<label class=\"sr-only\" for=\"site-search\">Search our catalog</label>",
          "id=\"site-search\"",
          "type=\"search\" name=\"s\"",
          ">Search</button></form>",
          "href=\"https://shop.example.test/login\">Sign in</a>",
          "href=\"https://shop.example.test/cart\">Cart<span",
          ">2</span></a>",
          "</header>",
          "<nav ",
          "aria-label=\"Breadcrumb\"><ol",
          "href=\"https://shop.example.test/\">Home</a>",
          "href=\"/en/3-knitwear\">Knitwear</a>",
          "aria-current=\"page\">Scarf</span>",
          "</ol></nav>",
          "<main id=\"content\" class=\"min-w-0\"><p>child</p></main>",
          "<footer ",
          "aria-label=\"Information\">",
          "href=\"/en/content/1-delivery\">Delivery</a>",
          ">Quorvia</p>",
          "href=\"https://shop.example.test/contact-us\">Contact us</a>",
          "</footer></body></html>",
      });
  // Empty slots leave no trace.
  EXPECT_THAT(page, Not(HasSubstr("Main menu")));
  EXPECT_THAT(page, Not(HasSubstr("aria-label=\"Language\"")));
  EXPECT_THAT(page, Not(HasSubstr("aria-label=\"Currency\"")));
  // The home link was matched above with the shop's name as text, so no logo picture may appear
  // either.
  EXPECT_THAT(page, Not(HasSubstr("<img")));
}

TEST(Layout, LanguageAndDirection) {
  const struct {
    viewmodel::PageLanguage lang;
    std::string_view open;
  } cases[] = {
      {{"fr", false}, "<html lang=\"fr\">"},
      {{"ar", true}, "<html lang=\"ar\" dir=\"rtl\">"},
      {{"he", true}, "<html lang=\"he\" dir=\"rtl\">"},
      {{"", false}, "<html lang=\"en\">"},
      {{"x\"><script>", false}, "<html lang=\"x&#34;&gt;&lt;script&gt;\">"},
      // The language's locale, as the shop's theme writes it, when the shop has one.
      {{"en", false, "en-US"}, "<html lang=\"en-US\">"},
      {{"ar", true, "ar-SA"}, "<html lang=\"ar-SA\" dir=\"rtl\">"},
  };
  for (const auto& c : cases) {
    auto f = testing::SampleFrame();
    f.Language = c.lang;
    EXPECT_THAT(Frame(f), HasSubstr(c.open)) << c.lang.ISOCode;
  }
}

// What the head tells search engines beyond the title: the paging links and the favicon
// as the shop's, the trail as a list whose first entry is the "Home" label of the page's
// language.
TEST(Layout, HeadLinksAndTrailAsTheShops) {
  auto f = testing::SampleFrame();
  f.SEO.CanonicalURL = "https://shop.example.test/fr/3-tricots?page=2";
  f.SEO.PrevURL = "https://shop.example.test/fr/3-tricots";
  f.SEO.NextURL = "https://shop.example.test/fr/3-tricots?page=3";
  f.Shop.FaviconURL = "https://shop.example.test/img/favicon.ico?1324977642";
  f.Breadcrumb = {{"Tricots", "https://shop.example.test/fr/3-tricots"}};
  const std::string page = Frame(f, Shipped().For("fr"));
  const std::string head = Inner(page, "<head", "</head>");
  ExpectInOrder(
      head, {
                "<link rel=\"canonical\" href=\"https://shop.example.test/fr/3-tricots?page=2\">",
                "<link rel=\"prev\" href=\"https://shop.example.test/fr/3-tricots\">",
                "<link rel=\"next\" href=\"https://shop.example.test/fr/3-tricots?page=3\">",
                R"("itemListElement":[{"@type":"ListItem","position":1,"name":"Accueil",)"
                R"("item":"https://shop.example.test/"},{"@type":"ListItem","position":2,)"
                R"("name":"Tricots","item":"https://shop.example.test/fr/3-tricots"}]})",
                "<link rel=\"icon\" type=\"image/vnd.microsoft.icon\" "
                "href=\"https://shop.example.test/img/favicon.ico?1324977642\">",
                "<link rel=\"shortcut icon\" type=\"image/x-icon\" "
                "href=\"https://shop.example.test/img/favicon.ico?1324977642\">",
            });
  // Without them, none of these tags.
  const std::string bare = Frame(testing::SampleFrame());
  EXPECT_THAT(bare, Not(HasSubstr("rel=\"prev\"")));
  EXPECT_THAT(bare, Not(HasSubstr("icon")));
}

// The home category's own page: its trail is the one "Home" entry, the current page, and
// there is no list to give search engines (the shop sends none either).
TEST(Layout, TheHomeCategorysTrailIsHomeOnce) {
  auto f = testing::SampleFrame();
  f.SEO.CanonicalURL = "https://shop.example.test/2-home";
  f.AtHome = true;
  const std::string page = Frame(f);
  const std::string trail = Inner(page, "<ol", "</ol>");
  EXPECT_EQ(Count(trail, "<li"), 1u);
  EXPECT_THAT(trail, HasSubstr("aria-current=\"page\">Home</span>"));
  EXPECT_THAT(trail, Not(HasSubstr("<a ")));
  EXPECT_THAT(page, Not(HasSubstr("BreadcrumbList")));
}

// An absent cart count and a count of zero differ: the first gives a plain Cart link, the second a
// badge with 0. Likewise a signed-in visitor without a first name gets the My account label, not
// the sign-in link.
TEST(Layout, VisitorAndCartInTheHeader) {
  const struct {
    const char* name;
    std::optional<std::string> first;
    bool signedIn;
    std::optional<std::int64_t> items;
    std::string account, cart;
  } cases[] = {
      {"guest without cart", std::nullopt, false, std::nullopt,
       "href=\"https://shop.example.test/login\">Sign in</a>", "/cart\">Cart</a>"},
      {"guest with empty cart", std::nullopt, false, 0,
       "href=\"https://shop.example.test/login\">Sign in</a>", ">0</span></a>"},
      {"customer", "Ada", true, 3, "href=\"https://shop.example.test/my-account\">Ada</a>",
       ">3</span></a>"},
      {"customer not read", std::nullopt, true, std::nullopt,
       "href=\"https://shop.example.test/my-account\">My account</a>", "/cart\">Cart</a>"},
      {"hostile name", "<b>Ada</b>", true, std::nullopt, ">&lt;b&gt;Ada&lt;/b&gt;</a>",
       "/cart\">Cart</a>"},
  };
  for (const auto& c : cases) {
    auto f = testing::SampleFrame();
    f.Visitor = {c.first, c.signedIn, c.items};
    // Cut down to the header, so the same words elsewhere on the page cannot satisfy a check.
    const std::string header = Inner(Frame(f), "<header", "</header>");
    EXPECT_THAT(header, HasSubstr(c.account)) << c.name;
    EXPECT_THAT(header, HasSubstr(c.cart)) << c.name;
    // Compares two booleans, so it works both ways: a guest must see the sign-in link and a
    // signed-in visitor must not.
    EXPECT_EQ(header.find("Sign in") != std::string::npos, !c.signedIn) << c.name;
  }
}

// A logo replaces the visible name, which moves to the alt text; without a logo the name is the
// link's text, and without a name the Home label takes its place.
TEST(Layout, ShopIdentityLogoOrName) {
  auto f = testing::SampleFrame();
  f.Shop.LogoURL = "https://shop.example.test/img/logo.png";
  std::string page = Frame(f);
  EXPECT_THAT(page, HasSubstr("src=\"https://shop.example.test/img/logo.png\" alt=\"Quorvia\">"));
  // A refused logo address does not bring the name back as text: the picture stays, with the inert
  // URL as its source.
  f.Shop.LogoURL = "javascript:alert(1)";
  f.Shop.Name = "A&B";
  page = Frame(f);
  EXPECT_THAT(page, HasSubstr("src=\"" + std::string(html::kInertURL) + "\" alt=\"A&amp;B\">"));
  // A shop without a name still has a named home link.
  f.Shop = {"", "", "/"};
  EXPECT_THAT(Frame(f), HasSubstr("href=\"/\"><span class=\"break-words\">Home</span></a>"));
}

// The shop's icon is linked in the head, as the shop's own pages link it; without one,
// none (the browser then asks for /favicon.ico).
TEST(Layout, ShopIconInTheHead) {
  auto f = testing::SampleFrame();
  f.Shop.FaviconURL = "https://shop.example.test/img/favicon.ico?1324977642";
  std::string head = Inner(Frame(f), "<head>", "</head>");
  EXPECT_THAT(head, HasSubstr("<link rel=\"icon\" type=\"image/vnd.microsoft.icon\" "
                              "href=\"https://shop.example.test/img/favicon.ico?1324977642\">"));
  f.Shop.FaviconURL = "javascript:alert(1)";
  head = Inner(Frame(f), "<head>", "</head>");
  EXPECT_THAT(head, HasSubstr("rel=\"icon\" type=\"image/vnd.microsoft.icon\" href=\"" +
                              std::string(html::kInertURL) + "\""));
  f.Shop.FaviconURL.clear();
  EXPECT_THAT(Frame(f), Not(HasSubstr("rel=\"icon\"")));
}

// Menu, language switcher and footer links get the same two treatments: the label is escaped and
// the address is checked. A refused address keeps its link but points to the inert URL.
TEST(Layout, MenuSwitchersAndLinksAreEscapedAndChecked) {
  auto f = testing::SampleFrame();
  f.TopMenu = {{"Tea & <Cakes>", "/en/3-tea", {{"Green", "javascript:alert(1)", {}}}}};
  // With two languages there is something to switch, so the switcher is expected, the current one
  // marked with aria-current.
  f.Languages = {{"English", "/en/", true}, {"Français", "/fr/", false}};
  f.Currencies = {{"EUR €", "?id_currency=1", true}};  // one choice: nothing to switch
  f.FooterLinks = {{"<i>Legal</i>", "data:text/html,x"}};
  const std::string page = Frame(f);
  // The order also fixes the layout: the language switcher comes before the main menu, and the
  // footer links come last.
  ExpectInOrder(page,
                {"aria-label=\"Language\"", "href=\"/en/\" aria-current=\"true\">English</a>",
                 "href=\"/fr/\">Français</a>", "aria-label=\"Main menu\"",
                 "href=\"/en/3-tea\" aria-haspopup=\"true\">Tea &amp; &lt;Cakes&gt;<span",
                 "href=\"" + std::string(html::kInertURL) + "\">Green</a>",
                 "href=\"" + std::string(html::kInertURL) + "\">&lt;i&gt;Legal&lt;/i&gt;</a>"});
  EXPECT_THAT(page, Not(HasSubstr("aria-label=\"Currency\"")));
}

// The two asset addresses are handled differently. The stylesheet passes the URL check and is
// replaced when refused, while the script's address is only escaped, so its quote cannot end the
// attribute.
TEST(Layout, StylesheetIsCheckedAsURLScriptIsEscapedText) {
  const std::string page =
      RenderToString(Layout(testing::SampleFrame(), {}, "t", "javascript:x", "a\"b", kChild));
  EXPECT_THAT(page,
              HasSubstr("<link rel=\"stylesheet\" href=\"" + std::string(html::kInertURL) + "\">"));
  EXPECT_THAT(page, HasSubstr("src=\"a&#34;b\""));
}

// Covers three levels of fallback: a full catalogue, one that lacks some labels, and a language
// with no catalogue at all.
TEST(Layout, LabelsInThePagesLanguageWithEnglishForWhatIsMissing) {
  auto f = testing::SampleFrame();
  // The crumb brings in the breadcrumb, whose label and home link are among the words checked
  // below.
  f.Breadcrumb = {{"Tricots", ""}};
  const std::string fr = Frame(f, Shipped().For("fr"));
  for (const char* label :
       {">Aller au contenu</a>", ">Se connecter</a>", ">Panier</a>", ">Rechercher</button>",
        "placeholder=\"Rechercher dans notre catalogue\"", "aria-label=\"Fil d&#39;Ariane\"",
        ">Accueil</a>", ">Nous contacter</a>"}) {
    // Translations are escaped like other text, which is why the apostrophe in the breadcrumb's
    // label is expected as &#39;.
    EXPECT_THAT(fr, HasSubstr(label));
  }
  const std::string ar = Frame(f, Shipped().For("ar"));
  EXPECT_THAT(ar, HasSubstr(">سلة التسوق</a>"));
  EXPECT_THAT(ar, HasSubstr(">تسجيل الدخول</a>"));

  // A catalogue without a label: that label in English, the others translated.
  Messages partial;
  // The English catalogue is added as well, so the partial French one is not the only language
  // known to this set.
  const std::string mo = *ReadWholeFile(testing::BinaryDir() + "/locale/en.mo");
  partial.Add("en", *Catalog::Parse(mo));
  std::string one;  // a one-entry French catalogue, built by hand
  {
    const std::string id = "Cart", text = "Panier";
    // Appends a 32-bit value with the lowest byte first, whatever the machine's own byte order: 28
    // becomes 1c 00 00 00.
    const auto word = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) one.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    // Seven words of four bytes make a 28-byte header, so the table for the originals starts at
    // 28. Its single entry, a length and an offset, takes 8 bytes, which puts the translations'
    // table at 36 and the first string at 44.
    word(0x950412de), word(0), word(1), word(28), word(36), word(0), word(0);
    // Lengths leave out the closing NUL, but offsets must step over it: "Cart" has length 4 at 44,
    // so "Panier" has length 6 at 44 + 4 + 1 = 49.
    word(id.size()), word(44), word(text.size()), word(44 + id.size() + 1);
    // Each string needs its closing NUL here, or the second offset would point one byte too far.
    // std::string keeps embedded NULs, as it tracks its own size.
    one += id + '\0' + text + '\0';
  }
  partial.Add("fr", *Catalog::Parse(one));
  // The one entry present is used, and the sign-in label, which this catalogue lacks, comes out in
  // English on the same page.
  const std::string mixed = Frame(f, partial.For("fr"));
  EXPECT_THAT(mixed, HasSubstr(">Panier</a>"));
  EXPECT_THAT(mixed, HasSubstr(">Sign in</a>"));
  EXPECT_THAT(Frame(f, Shipped().For("zz")), HasSubstr(">Sign in</a>")) << "unknown language";
}

TEST(ProductPage, OutlineAndTextsInOrder) {
  const auto d = testing::SampleProductPage();
  const std::string page = Product(d);
  ExpectInOrder(
      page, {
                "<title>Merino Crew Sweater</title>",
                "<body class=\"bg-stone-950 text-stone-100 antialiased\">",
                "<header ",
                ">Quorvia</span></a>",
                "/my-account\">Ada</a>",
                ">3</span></a>",
                "</header>",
                "aria-label=\"Breadcrumb\"",
                "href=\"/en/3-knitwear\">Knitwear</a>",
                "aria-current=\"page\">Merino Crew Sweater</span>",
                "<main ",
                "<section ",
                "href=\"/en/3-knitwear\">Knitwear</a>",
                ">Merino Crew Sweater</h1>",
                ">A fine-gauge crew neck",
                "<div class=\"prose prose-invert mt-8 max-w-none text-stone-300\"><p>Knitted in",
                "<aside ",
                ">Price</h2>",
                ">€89.50</p>",
                ">Tax included</p>",
                ">In stock</p>",
                "method=\"post\" action=\"https://shop.example.test/cart\">",
                "<input type=\"hidden\" name=\"token\" value=\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\">",
                "<input type=\"hidden\" name=\"id_product\" value=\"7\">",
                "<input type=\"hidden\" name=\"id_product_attribute\" value=\"0\">",
                "<input type=\"hidden\" name=\"add\" value=\"1\">",
                "name=\"qty\" value=\"1\" min=\"1\">",
                "<button type=\"submit\"",
                ">Add to cart</button>",
                "</form></aside></section>",
                "</main>",
                "<footer ",
                "</body></html>",
            });
  // What the page keeps to itself.
  EXPECT_THAT(page, Not(HasSubstr("ada@example.test")));
  EXPECT_THAT(page, Not(HasSubstr("merino-crew-sweater")));
  EXPECT_THAT(page, Not(HasSubstr("Lovelace")));
  // The pictures are the view's, not the cover id's: the cover above the fold, the
  // gallery lazily.
  EXPECT_THAT(page, HasSubstr("src=\"/img/p/1/1-large_default.jpg\" srcset=\""));
  EXPECT_THAT(page, HasSubstr("width=\"800\" height=\"800\" alt=\"The sweater, folded\">"));
  EXPECT_THAT(page, HasSubstr("alt=\"The collar\" loading=\"lazy\""));
}

// Guards against diagnostic wording reaching shoppers. The match is case-sensitive, so "Cart
// items" does not trip on ordinary cart labels.
TEST(Pages, ShowNoDeveloperText) {
  auto guest = testing::SampleCategoryPage();
  // Emptied so that the page for a category without products is searched too.
  guest.Category.Products.clear();
  const std::string pages[] = {Product(testing::SampleProductPage()),
                               Category(testing::SampleCategoryPage()), Category(guest),
                               ErrorOf(testing::SampleNotFoundPage())};
  for (const auto& page : pages) {
    for (const char* text : {"Guest session", "Products loaded", "Read live", "PrestaShop",
                             "storefront", "Cart items", "database"}) {
      EXPECT_THAT(page, Not(HasSubstr(text)));
    }
  }
}

// Name and category are plain text and must come out escaped, while both descriptions keep their
// paragraph tags.
TEST(ProductPage, HostileTextsStayTextOnlyTheDescriptionIsMarkup) {
  auto d = testing::SampleProductPage();
  d.Product.Name = "<b>Fish</b> & \"Chips\"";
  d.Product.ShortDescription = "<p>short</p><script>alert(1)</script>";
  d.Product.Description = "<p>long</p>";
  d.Product.CategoryName = "<i>Food</i>";
  const std::string page = Product(d);
  // Compares the whole content of the element, so neither raw markup nor anything added around the
  // name would pass.
  EXPECT_EQ(Inner(page, "<title", "</title>"), "&lt;b&gt;Fish&lt;/b&gt; &amp; &#34;Chips&#34;");
  EXPECT_EQ(Inner(page, "<h1", "</h1>"), "&lt;b&gt;Fish&lt;/b&gt; &amp; &#34;Chips&#34;");
  // The short description is the shop's HTML too, made safe: its script is gone.
  EXPECT_THAT(page, HasSubstr("text-stone-300\"><p>short</p></div>"));
  EXPECT_THAT(page, HasSubstr("text-stone-300\"><p>long</p></div>"));
  EXPECT_THAT(page, HasSubstr(">&lt;i&gt;Food&lt;/i&gt;</a>"));
  // Looks for the script's body rather than its tag: sanitizing must drop the content too, not
  // leave it behind as text.
  EXPECT_THAT(page, Not(HasSubstr("alert(1)")));
  // Each structured-data element also counts as a script, so the subtraction cannot go below zero.
  // With the layout's script and one such element it is 2 - 1 = 1.
  EXPECT_EQ(Count(page, "<script") - Count(page, "<script type=\"application/ld+json\">"), 1u)
      << "only the layout's own script element besides structured data";
  EXPECT_EQ(Count(page, "<p>long</p>"), 1u);
}

TEST(ProductPage, OfferShowsWhatTheShopShows) {
  using Stock = viewmodel::Offer::Stock;
  const struct {
    const char* name;
    void (*set)(viewmodel::Offer&);
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"reduction: the regular price struck, the badge",
       [](viewmodel::Offer& o) { o.RegularPriceText = "€99.50", o.ReductionText = "-€10.00"; },
       {"<s class=\"regular-price", ">€99.50</s>", ">-€10.00</span>", ">€89.50</p>"},
       {}},
      {"no price shown: no amount, no form",
       [](viewmodel::Offer& o) {
         o.PriceVisible = false, o.CanOrder = false, o.AvailabilityText.clear();
       },
       {},
       {"€89.50", "<form class=\"add-to-cart", "product-availability"}},
      {"out of stock and denied: the shop's wording, no form",
       [](viewmodel::Offer& o) {
         o.Availability = Stock::OutOfStock, o.AvailabilityText = "Out-of-Stock",
         o.CanOrder = false;
       },
       {"text-rose-300\">Out-of-Stock</p>", ">€89.50</p>"},
       {"<form class=\"add-to-cart", ">Add to cart</button>"}},
      {"back order with a date, a minimal quantity of three",
       [](viewmodel::Offer& o) {
         o.Availability = Stock::BackOrder, o.AvailabilityText = "Ships in two weeks",
         o.AvailableDate = "2099-01-15", o.MinimalQuantity = 3;
       },
       {">Ships in two weeks</p>", "Availability date: 2099-01-15", "value=\"3\" min=\"3\">"},
       {}},
      {"no tax label", [](viewmodel::Offer& o) { o.TaxLabel.clear(); }, {}, {"tax-label"}},
      {"the minimal quantity's notice from two",
       [](viewmodel::Offer& o) { o.MinimalQuantity = 2; },
       {"The minimum purchase order quantity for the product is 2."},
       {}},
      {"one unit at least: no notice", [](viewmodel::Offer&) {}, {}, {"product-minimal-quantity"}},
      {"a unit price beside the price",
       [](viewmodel::Offer& o) { o.UnitPrice = "€1.55 per 10 sheets"; },
       {"<p class=\"product-unit-price", ">€1.55 per 10 sheets</p>"},
       {}},
      {"volume discounts: quantity, unit discount, saving",
       [](viewmodel::Offer& o) {
         o.VolumeDiscounts = {{3, true, "10", "10%", "€4.28"}, {6, false, "2", "€2.00", "€12.00"}};
       },
       {"<th class=\"py-1 font-medium\">Unit discount</th>",
        "data-discount-type=\"percentage\" data-discount=\"10\" data-discount-quantity=\"3\">"
        "<td class=\"py-1\">3</td><td class=\"py-1\">10%</td><td class=\"py-1\">€4.28</td>",
        "data-discount-type=\"amount\""},
       {}},
      {"volume discounts as unit prices",
       [](viewmodel::Offer& o) {
         o.VolumeDiscounts = {{3, true, "10", "€12.85", "€4.28"}};
         o.DiscountShowsPrice = true;
       },
       {">Unit price</th>"},
       {">Unit discount</th>"}},
  };
  for (const auto& c : cases) {
    auto d = testing::SampleProductPage();
    c.set(d.Buy);
    const std::string aside = Inner(Product(d), "<aside", "</aside>");
    for (const auto& s : c.shown) EXPECT_THAT(aside, HasSubstr(s)) << c.name;
    for (const auto& s : c.hidden) EXPECT_THAT(aside, Not(HasSubstr(s))) << c.name;
  }
}

// The product's details as the theme's details tab shows them, texts escaped.
TEST(ProductPage, DetailsAsTheThemesTab) {
  auto d = testing::SampleProductPage();
  auto& p = d.Product;
  p.BrandID = 2, p.BrandName = "Graphic <Corner>";
  d.BrandURL = "http://shop.test/en/brand/2-graphic-corner";
  d.Reference = "demo_6";
  p.ShowCondition = true, p.Condition = "refurbished";
  p.Features = {{"Composition", "Cotton\nPolyester"}, {"Paper <type>", "Ruled"}};
  p.Attachments = {{1, "Frame care", "How to keep it", 76}};
  d.AttachmentURLs = {"http://shop.test/en/index.php?controller=attachment&id_attachment=1"};
  std::string html = Product(d);
  for (const char* s :
       {"<div class=\"product-manufacturer\">", ">Graphic &lt;Corner&gt;</a>",
        "href=\"http://shop.test/en/brand/2-graphic-corner\"", "<div class=\"product-reference\">",
        ">demo_6</span>", "<div class=\"product-condition\">", ">Refurbished</span>",
        "<dt class=\"name text-stone-400\">Composition</dt><dd class=\"value "
        "text-stone-200\">Cotton<br>\nPolyester</dd>",
        ">Paper &lt;type&gt;</dt>", "<section class=\"product-attachments",
        "controller=attachment&amp;id_attachment=1\">Frame care</a>", "Download (76B)"}) {
    EXPECT_THAT(html, HasSubstr(s));
  }
  // A brand with a logo shows the logo, named by its alt text.
  d.BrandLogoURL = "http://shop.test/img/m/2.jpg";
  html = Product(d);
  EXPECT_THAT(html,
              HasSubstr("src=\"http://shop.test/img/m/2.jpg\" alt=\"Graphic &lt;Corner&gt;\""));
  // A pack's items with how many it holds, accessories as cards with names cut.
  viewmodel::Offer priced;
  priced.PriceVisible = true, priced.PriceText = "€34.80";
  d.PackItems = {
      {5, "Poster\n Dimension-40x60cm", "http://shop.test/en/art/5-19-poster.html", {}, 5, priced}};
  d.Accessories = {{4,
                    "The adventure begins Framed poster",
                    "http://shop.test/en/art/4-16-a.html",
                    {},
                    1,
                    priced}};
  html = Product(d);
  EXPECT_THAT(html, HasSubstr("href=\"http://shop.test/en/art/5-19-poster.html\">Poster\n "
                              "Dimension-40x60cm</a>"));
  EXPECT_THAT(html, HasSubstr(">€34.80</span>"));
  EXPECT_THAT(html, HasSubstr(">x 5</span>"));
  EXPECT_THAT(Inner(html, "<section class=\"product-accessories", "</section>"),
              HasSubstr(">The adventure begins Framed...</h3>"));
  // Nothing to tell: no block at all.
  auto bare = testing::SampleProductPage();
  bare.Product.BrandID = 0, bare.Reference.clear(), bare.Product.ShowCondition = false;
  EXPECT_THAT(Product(bare), Not(HasSubstr("product-details")));
}

TEST(FileSize, AsTheShopWritesIt) {
  EXPECT_EQ(FileSize(0), "0");
  EXPECT_EQ(FileSize(76), "76B");
  EXPECT_EQ(FileSize(1536), "1.5KB");
  EXPECT_EQ(FileSize(1048576), "1MB");
  EXPECT_EQ(FileSize(1234567), "1.18MB");
}

// The product's data for search engines as the classic theme writes it: sku falls back to
// the id, brand to the shop, a UPC stands for the EAN-13, the weight in the shop's unit, and
// an offer with its validity, pictures, condition and the shop as seller.
TEST(ProductPage, StructuredDataAsTheTheme) {
  const auto data = [](const std::string& page) {
    const std::string open =
        "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org/\"";
    const size_t at = page.find(open);
    if (at == std::string::npos) return std::string("<no product data>");
    return page.substr(at, page.find("</script>", at) - at);
  };
  auto full = testing::SampleProductPage();
  full.Layout.SEO.Description = "Soft\nand warm";
  full.Layout.Shop.WeightUnit = "kg";
  full.Product.Reference = "MER-01";
  full.Product.EAN13 = "";
  full.Product.UPC = "012345678905";
  full.Product.Weight = "0.300000";
  full.Product.CategoryName = "Knitwear";
  full.CardImageURL = "https://shop.example.test/1-home_default/x.jpg";
  full.LargeImageURLs = {"https://shop.example.test/1-large_default/x.jpg",
                         "https://shop.example.test/2-large_default/x.jpg"};
  full.Buy.PriceValidUntil = "2027-01-18";
  const std::string json = data(Product(full));
  ExpectInOrder(json,
                {
                    R"("description":"Soft and warm","category":"Knitwear")",
                    R"("image":"https://shop.example.test/1-home_default/x.jpg")",
                    R"("sku":"MER-01","gtin13":"012345678905")",
                    R"("weight":{"@context":"https://schema.org","@type":"QuantitativeValue",)"
                    R"("value":"0.300000","unitCode":"kg"})",
                    R"("offers":{"@type":"Offer","priceCurrency":"EUR",)",
                    R"("price":"89.50")",
                    R"("priceValidUntil":"2027-01-18","image":["https://shop.example.test/)"
                    R"(1-large_default/x.jpg","https://shop.example.test/2-large_default/x.jpg"])",
                    R"("sku":"MER-01","gtin13":"0012345678905")",
                    R"("itemCondition":"https://schema.org/NewCondition")",
                    R"("seller":{"@type":"Organization","name":"Quorvia"}})",
                });

  auto bare = testing::SampleProductPage();
  bare.Product.ID = 42;
  bare.Product.Reference = "";
  bare.Product.ManufacturerName = "";
  bare.Product.Weight = "0.000000";
  const std::string plain = data(Product(bare));
  EXPECT_THAT(plain, HasSubstr(R"("sku":"42")"));
  EXPECT_THAT(plain, HasSubstr(R"("brand":{"@type":"Brand","name":"Quorvia"})"));
  EXPECT_THAT(plain, Not(HasSubstr("weight")));

  const struct {
    std::string condition;
    bool shown;
    std::string want;  // "": none
  } conditions[] = {
      {"new", false, "NewCondition"},
      {"used", true, "UsedCondition"},
      {"used", false, ""},
      {"refurbished", true, "RefurbishedCondition"},
      {"refurbished", false, ""},
  };
  for (const auto& c : conditions) {
    auto d = testing::SampleProductPage();
    d.Product.Condition = c.condition;
    d.Product.ShowCondition = c.shown;
    const std::string j = data(Product(d));
    if (c.want.empty()) {
      EXPECT_THAT(j, Not(HasSubstr("itemCondition"))) << c.condition;
    } else {
      EXPECT_THAT(j, HasSubstr("\"itemCondition\":\"https://schema.org/" + c.want + "\""))
          << c.condition;
    }
  }

  // No price shown: no offer.
  auto hidden = testing::SampleProductPage();
  hidden.Buy.PriceVisible = false;
  EXPECT_THAT(data(Product(hidden)), Not(HasSubstr("offers")));
}

TEST(ProductPage, CombinationSelectorWorksWithoutScript) {
  const auto d = testing::SampleProductWithCombinationsPage();
  const std::string aside = Inner(Product(d), "<aside", "</aside>");
  // The select group is a GET form of the shop's group fields: this group's value from
  // the select, the other groups' chosen values kept; with its button.
  ExpectInOrder(aside, {"<form class=\"product-variant\" method=\"get\"",
                        "<input type=\"hidden\" name=\"group[2]\" value=\"21\">", ">Size</label>",
                        "name=\"group[1]\">", "<option value=\"11\">S</option>",
                        "<option value=\"12\" selected>M</option>",
                        "<option value=\"13\">L</option>", ">Choose</button></div></form>"});
  // Colours are links to their combination's address, with a swatch; the sold-out one
  // says so to the script and styles.
  ExpectInOrder(aside, {"<legend", ">Colour</legend>",
                        "href=\"/en/knitwear/7-3-merino-crew-sweater.html\" data-group=\"2\" "
                        "data-attribute=\"21\" class=\"variant-swatch\" aria-current=\"true\" "
                        "title=\"Charcoal\">",
                        "fill=\"#292524\">",
                        "7-4-merino-crew-sweater.html\" data-group=\"2\" data-attribute=\"22\" "
                        "class=\"variant-swatch\" data-unavailable"});
  EXPECT_THAT(aside, HasSubstr("name=\"id_product_attribute\" value=\"3\">"));
  // A stored colour that is not one reaches no attribute.
  auto hostile = d;
  hostile.Options[1].Values[0].Color = "red;background:url(x)";
  const std::string page = Product(hostile);
  EXPECT_THAT(page, Not(HasSubstr("url(x)")));
  EXPECT_THAT(page, HasSubstr("class=\"variant-chip\""));
}

// With either part missing the whole link is left out, rather than drawn without a target or
// without a label.
TEST(ProductPage, CategoryLinkNeedsBothURLAndName) {
  const struct {
    std::string_view url, name;
    bool shown;
  } cases[] = {
      {"/en/3-knitwear", "Knitwear", true},
      {"/en/3-knitwear", "", false},
      {"", "Knitwear", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto d = testing::SampleProductPage();
    d.CategoryURL = c.url;
    d.Product.CategoryName = c.name;
    // The breadcrumb also links to Knitwear, so searching the whole page would find a link in each
    // row.
    const std::string section = Inner(Product(d), "<section", "</section>");
    EXPECT_EQ(section.find(">Knitwear</a>") != std::string::npos, c.shown)
        << c.url << "|" << c.name;
    // Catches what the label check cannot: with an empty name, a link without text would not
    // contain the label but would still count here.
    EXPECT_EQ(Count(section, "<a "), c.shown ? 1u : 0u);
  }
}

// An accepted address is kept and only escaped for the attribute; a refused scheme is replaced as
// a whole by the inert URL, with nothing of the original left.
TEST(ProductPage, CartFormPostsToTheShopsCart) {
  const std::string inert(html::kInertURL);
  const struct {
    std::string cart, action;
  } cases[] = {
      {"/cart", "/cart"},
      {"https://shop.test/fr?x=\"1\"&y/cart", "https://shop.test/fr?x=&#34;1&#34;&amp;y/cart"},
      {"javascript:alert(1)//cart", inert},
      {"data:text/html,x", inert},
  };
  for (const auto& c : cases) {
    auto d = testing::SampleProductPage();
    d.Buy.CartAction = c.cart;
    const std::string page = Product(d);
    EXPECT_THAT(page, HasSubstr("method=\"post\" action=\"" + c.action + "\">")) << c.cart;
    // Searches the whole page, so a refused address may not survive outside the form either.
    EXPECT_THAT(page, Not(HasSubstr("javascript:")));
  }
}

// Unlike an empty URL, which removes the link, a refused one keeps the label and only swaps the
// target.
TEST(ProductPage, CategoryURLIsChecked) {
  auto d = testing::SampleProductPage();
  d.CategoryURL = "javascript:alert(document.cookie)";
  EXPECT_THAT(Product(d), HasSubstr("href=\"" + std::string(html::kInertURL) + "\">Knitwear</a>"));
}

// The translator is picked by the page's own language code, so the translated labels and the lang
// attribute agree. The product's name comes from the data, the price heading and the button from
// the catalogue.
TEST(ProductPage, RightToLeftInArabic) {
  const auto d = testing::SampleRTLProductPage();
  const std::string page = Product(d, Shipped().For(d.Layout.Language.ISOCode));
  ExpectInOrder(
      page, {"<html lang=\"ar\" dir=\"rtl\">", "<title>كنزة صوف ميرينو</title>", ">الرئيسية</a>",
             ">كنزة صوف ميرينو</h1>", ">السعر</h2>", ">أضف إلى السلة</button>"});
}

TEST(CategoryPage, OutlineCardsInOrder) {
  const auto d = testing::SampleCategoryPage();
  const std::string page = Category(d);
  std::vector<std::string> inOrder = {
      "<title>Knitwear</title>",
      "<header ",
      "src=\"/img/logo.svg\" alt=\"Quorvia\">",
      "</header>",
      "aria-current=\"page\">Knitwear</span>",
      "<main ",
      "<header ",
      ">Knitwear</h1>",
      "<div class=\"prose prose-invert mt-6 max-w-none text-slate-300\"><p>Sweaters,",
      "</header>",
      "<section ",
      "<h2 class=\"sr-only\">Products</h2>",
  };
  for (std::size_t i = 0; i < d.Category.Products.size(); ++i) {
    const auto& card = d.Category.Products[i];
    inOrder.push_back("<article ");
    inOrder.push_back(">" + TruncatedName(card.Name) + "</h3>");  // as the theme cuts it
    inOrder.push_back(">" + card.Description + "</p>");
    inOrder.push_back(">" + d.Offers[i].PriceText + "</p>");
    inOrder.push_back("href=\"" + card.URL + "\">View product<span class=\"sr-only\">: </span>" +
                      "<span class=\"sr-only\">" + card.Name + "</span></a>");
    if (d.Offers[i].CanOrder) {
      inOrder.push_back("name=\"id_product\" value=\"" + std::to_string(card.ID) + "\">");
      inOrder.push_back(">Add to cart</button></form>");
    }
    inOrder.push_back("</article>");
  }
  inOrder.push_back("</section>");
  inOrder.push_back("</main>");
  inOrder.push_back("</body></html>");
  ExpectInOrder(page, inOrder);
  EXPECT_THAT(page, HasSubstr(">€0.00</p>"));
  EXPECT_THAT(page, HasSubstr(">€179.00</s><span class=\"discount"));
  EXPECT_EQ(Count(page, "<article "), d.Category.Products.size());
  // The scarf is added from its page, the sold-out V-neck not at all.
  EXPECT_EQ(Count(page, ">Add to cart</button>"), d.Category.Products.size() - 2);
  EXPECT_EQ(Count(page, ">Out-of-Stock</p>"), 1u);
  EXPECT_THAT(page, Not(HasSubstr("no products")));
}

// Clearing the list brings up the message, and clearing the description must remove its wrapper
// too, which is why the class name is searched for and not just the text.
TEST(CategoryPage, EmptyCategorySaysSoAndHasNoDescriptionBlock) {
  auto d = testing::SampleCategoryPage();
  d.Category.Products.clear();
  d.Category.Description.clear();
  const std::string page = Category(d);
  EXPECT_THAT(page, HasSubstr(">There are no products in this category yet.</p>"));
  EXPECT_EQ(Count(page, "<article"), 0u);
  EXPECT_THAT(page, Not(HasSubstr("prose")));
  EXPECT_THAT(Category(d, Shipped().For("de")),
              HasSubstr(">In dieser Kategorie gibt es noch keine Produkte.</p>"));
}

// The category's description keeps its markup, while a card's short description is reduced to text
// and its name is escaped.
TEST(CategoryPage, HostileCardsStayTextOnlyTheDescriptionIsMarkup) {
  auto d = testing::SampleCategoryPage();
  d.Category.Name = "A&B <Sale>";
  d.Category.Description = "<p><em>our</em> picks</p>";
  auto& card = d.Category.Products[0];
  card.Name = "<script>x</script>";
  card.Description = "<p>Regular fit</p>";
  // The leading space tests that the scheme is still recognised when the address does not begin
  // with it.
  card.URL = " javascript:alert(1)";
  const std::string page = Category(d);
  EXPECT_EQ(Inner(page, "<title", "</title>"), "A&amp;B &lt;Sale&gt;");
  EXPECT_EQ(Inner(page, "<h1", "</h1>"), "A&amp;B &lt;Sale&gt;");
  EXPECT_THAT(page, HasSubstr("text-slate-300\"><p><em>our</em> picks</p></div>"));
  EXPECT_THAT(page, HasSubstr(">&lt;script&gt;x&lt;/script&gt;</h3>"));
  // A card shows the short description's text, without its markup.
  EXPECT_THAT(page, HasSubstr("text-slate-400\">Regular fit</p>"));
  EXPECT_THAT(page, HasSubstr("href=\"" + std::string(html::kInertURL) + "\">View product"));
  EXPECT_EQ(Count(page, "<script") - Count(page, "<script type=\"application/ld+json\">"), 1u);
}

// The title follows from the status: only that number changes between rows, and 500 and 503 share
// one wording while each shows its own code.
TEST(ErrorPage, NotFoundAndServerErrorInTheShopsFrame) {
  const struct {
    int status;
    std::string title;
  } cases[] = {
      {404, "Page not found"}, {500, "Something went wrong"}, {503, "Something went wrong"}};
  for (const auto& c : cases) {
    auto d = testing::SampleNotFoundPage();
    d.Status = c.status;
    const std::string page = ErrorOf(d);
    ExpectInOrder(page,
                  {"<title>" + c.title + "</title>", "<header ", ">Quorvia</span></a>", "</header>",
                   "<main ", ">" + std::to_string(c.status) + "</p>", ">" + c.title + "</h1>",
                   "action=\"https://shop.example.test/search\">", "for=\"error-search\"",
                   "href=\"https://shop.example.test/\">Back to home</a>", "</main>", "<footer "});
    // The page's search field has an id of its own, error-search beside the header's site-search,
    // so each label points to one field.
    EXPECT_EQ(Count(page, "role=\"search\""), 2u) << "the header's and the page's";
  }
  auto fr = testing::SampleNotFoundPage();
  // The lang attribute comes from the frame and the words from the translator passed separately,
  // so a French page needs both.
  fr.Layout.Language = {"fr", false};
  const std::string page = ErrorOf(fr, Shipped().For("fr"));
  EXPECT_THAT(page, HasSubstr("<html lang=\"fr\">"));
  EXPECT_THAT(page, HasSubstr(">Page introuvable</h1>"));
  EXPECT_THAT(page, HasSubstr(">Retour à l&#39;accueil</a>"));
}

// The names Smarty's truncate:30:'...' gives, as the shop's PHP computed them.
TEST(CategoryPage, CardNamesCutAsTheThemeCutsThem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Hummingbird printed t-shirt", "Hummingbird printed t-shirt"},
      {"Mountain fox - Vector graphics", "Mountain fox - Vector graphics"},  // 30: whole
      {"The best is yet to come' Framed poster", "The best is yet to come'..."},
      {"Customizable mug with a very long name", "Customizable mug with a..."},
      {"Abcdefghijklmnopqrstuvwxyzabcdefgh", "Abcdefghijklmnopqrstuvwxyza..."},
      {"\xC3\x89t\xC3\xA9 \xC3\xA0 la plage, tr\xC3\xA8s tr\xC3\xA8s ensoleill\xC3\xA9 ici",
       "\xC3\x89t\xC3\xA9 \xC3\xA0 la plage, tr\xC3\xA8s tr\xC3\xA8s..."},
      {"Word word word word word word wo", "Word word word word word..."},
      {"Twenty-seven characters xx  tail here", "Twenty-seven characters xx..."},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(TruncatedName(name), want) << name;
}

}  // namespace
}  // namespace storefront::templates
