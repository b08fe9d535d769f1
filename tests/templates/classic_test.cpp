// The pages in the shop's classic theme: the theme's structure and class names, the shop's
// files and script variables in the head, the modules' blocks only when the frame has them,
// and every value escaped as in our own look.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "html/component.hpp"
#include "render/sample_pages.hpp"
#include "render_to_string.hpp"
#include "templates/classic.hpp"

namespace storefront::templates {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

void Themed(viewmodel::Frame& f, std::string page, std::string layout) {
  auto& th = f.Theme;
  th.Enabled = true;
  th.Name = "classic";
  th.BodyID = page;
  th.BodyClasses = "lang-en " + layout + " page-" + page;
  th.Layout = layout;
  th.Stylesheets = {"https://shop.example.test/themes/classic/assets/css/theme.css"};
  th.Scripts = {"https://shop.example.test/themes/core.js",
                "https://shop.example.test/themes/classic/assets/js/theme.js"};
  th.Variables = {{"prestashop", R"({"static_token":"abc"})"}};
}

TEST(ClassicProductPage, CarriesTheThemesStructureFilesAndScriptObject) {
  auto d = testing::SampleProductPage();
  Themed(d.Layout, "product", "layout-full-width");
  d.Layout.Theme.SignIn = true;
  d.Layout.Theme.SignOutURL = "https://shop.example.test/en/?mylogout=";
  d.Layout.Theme.CustomerName = "Ada Lovelace";
  d.Layout.Theme.Cart = true;
  const std::string html = RenderToString(ClassicProductPage(d, {}));

  EXPECT_THAT(html, HasSubstr("<body id=\"product\" class=\"lang-en layout-full-width "
                              "page-product\"><main><header id=\"header\">"));
  EXPECT_THAT(html, HasSubstr("<link rel=\"stylesheet\" href=\"https://shop.example.test/themes/"
                              "classic/assets/css/theme.css\" type=\"text/css\" media=\"all\">"));
  EXPECT_THAT(html, HasSubstr("var prestashop = {\"static_token\":\"abc\"};"));
  // The scripts come last, after the footer, as the theme loads them.
  EXPECT_LT(html.find("</footer>"), html.find("/themes/core.js\"></script>"));
  EXPECT_THAT(html,
              HasSubstr("<div id=\"content-wrapper\" class=\"js-content-wrapper col-xs-12\">"));
  EXPECT_THAT(html, Not(HasSubstr("id=\"left-column\"")));
  // The cart form the theme's scripts post: its token, the product and the quantity.
  EXPECT_THAT(html,
              HasSubstr("method=\"post\" id=\"add-to-cart-or-refresh\"><input type=\"hidden\" "
                        "name=\"token\" value=\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\">"));
  EXPECT_THAT(html, HasSubstr("id=\"quantity_wanted\""));
  EXPECT_THAT(html, HasSubstr("data-button-action=\"add-to-cart\""));
  EXPECT_THAT(html,
              HasSubstr("<span class=\"current-price-value\" content=\"89.50\">€89.50</span>"));
  // A signed-in visitor signs out from the header; the cart shows the count.
  EXPECT_THAT(html, HasSubstr("href=\"https://shop.example.test/en/?mylogout=\""));
  EXPECT_THAT(html, HasSubstr("<span class=\"hidden-sm-down\">Ada Lovelace</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"cart-products-count\">(3)</span>"));
  EXPECT_THAT(html, HasSubstr("<nav data-depth=\"3\" class=\"breadcrumb\">"));
  EXPECT_THAT(html, HasSubstr("id=\"product-modal\""));
}

TEST(ClassicProductPage, ModulesNotInTheFrameShowNothing) {
  auto d = testing::SampleProductPage();
  Themed(d.Layout, "product", "layout-full-width");
  const std::string html = RenderToString(ClassicProductPage(d, {}));
  for (const char* block :
       {"id=\"_desktop_user_info\"", "id=\"_desktop_cart\"", "id=\"search_widget\"",
        "block_newsletter", "block-social", "id=\"block_myaccount_infos\"", "block-contact",
        "social-sharing", "blockreassurance_product", "id=\"_desktop_top_menu\"", "wishlist-button",
        "id=\"_desktop_language_selector\""}) {
    EXPECT_THAT(html, Not(HasSubstr(block))) << block;
  }
}

TEST(ClassicProductPage, EscapesValuesAndKeepsSwatchesToPlainColours) {
  auto d = testing::SampleProductWithCombinationsPage();
  Themed(d.Layout, "product", "layout-full-width");
  d.Product.Name = "Tee <script>alert(1)</script> & co";
  viewmodel::OptionGroup colours{
      .ID = 2, .Name = "Color", .Type = viewmodel::OptionGroup::Kind::Color, .Values = {}};
  colours.Values.push_back({.Name = "Red",
                            .Color = "red;background:url(x)",
                            .CombinationID = 3,
                            .URL = "",
                            .Selected = true,
                            .Available = true,
                            .AttributeID = 10});
  colours.Values.push_back({.Name = "Slate",
                            .Color = "#434A54",
                            .CombinationID = 4,
                            .URL = "",
                            .Selected = false,
                            .Available = true,
                            .AttributeID = 11});
  d.Options.push_back(colours);
  const std::string html = RenderToString(ClassicProductPage(d, {}));
  EXPECT_THAT(
      html, HasSubstr("<h1 class=\"h1\">Tee &lt;script&gt;alert(1)&lt;/script&gt; &amp; co</h1>"));
  EXPECT_THAT(html, Not(HasSubstr("url(x)")));
  EXPECT_THAT(html, HasSubstr("style=\"background-color: #434A54\""));
  EXPECT_THAT(html, HasSubstr("name=\"group[2]\" value=\"10\" title=\"Red\" checked=\"checked\""));
}

// The price block's extra lines, each only when the offer has it, as the theme writes them.
TEST(ClassicProductPage, PriceLinesAsTheThemesPriceBlock) {
  const struct {
    const char* name;
    void (*set)(viewmodel::Offer&);
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"none", [](viewmodel::Offer&) {}, {}, {"product-unit-price", "product-pack-price",
                                              "price-ecotax"}},
      {"unit price inside the price's block",
       [](viewmodel::Offer& o) { o.UnitPrice = "€1.55 per 10 sheets"; },
       {"</span> </div><p class=\"product-unit-price sub\">€1.55 per 10 sheets</p></div>"},
       {}},
      {"a pack's price bought item by item",
       [](viewmodel::Offer& o) { o.NoPackPrice = "€245.40"; },
       {"<p class=\"product-pack-price\"><span>Instead of €245.40</span></p>"},
       {}},
      {"eco-tax, no discount", [](viewmodel::Offer& o) { o.Ecotax = "€0.50"; },
       {"<p class=\"price-ecotax\">Including €0.50 for ecotax</p>"},
       {"not impacted"}},
      {"eco-tax under a discount",
       [](viewmodel::Offer& o) {
         o.Ecotax = "€0.50", o.RegularPriceText = "€99.50", o.ReductionText = "-10%";
       },
       {"Including €0.50 for ecotax (not impacted by the discount)</p>"},
       {}},
  };
  for (const auto& c : cases) {
    auto d = testing::SampleProductPage();
    Themed(d.Layout, "product", "layout-full-width");
    c.set(d.Buy);
    const std::string html = RenderToString(ClassicProductPage(d, {}));
    for (const auto& s : c.shown) EXPECT_THAT(html, HasSubstr(s)) << c.name;
    for (const auto& s : c.hidden) EXPECT_THAT(html, Not(HasSubstr(s))) << c.name;
  }
}

// Brand, data sheet, attachments, volume discounts, a pack's items and the accessories
// where the theme puts them, texts escaped.
TEST(ClassicProductPage, DetailsPackAndAccessoriesAsTheTheme) {
  auto d = testing::SampleProductPage();
  Themed(d.Layout, "product", "layout-full-width");
  auto& p = d.Product;
  p.BrandID = 2, p.BrandName = "Graphic <Corner>";
  d.BrandURL = "http://shop.test/en/brand/2-graphic-corner";
  d.Reference = "demo_6";
  p.Features = {{"Composition", "Cotton\nPolyester"}, {"Paper <type>", "Ruled"}};
  p.Attachments = {{1, "Frame care", "How to keep it", 76}};
  d.AttachmentURLs = {"http://shop.test/en/index.php?controller=attachment&id_attachment=1"};
  d.Buy.VolumeDiscounts = {{3, true, "10", "10%", "€4.28"}};
  d.Buy.DiscountShowsPrice = true;
  viewmodel::Offer priced;
  priced.PriceVisible = true, priced.PriceText = "€34.80";
  d.PackItems = {{5, "Poster <40x60>", "http://shop.test/en/art/5-19-poster.html", {}, 5, priced}};
  d.Accessories = {{4, "The adventure begins Framed poster", "http://shop.test/en/art/4-16-a.html",
                    {}, 1, priced}};
  p.Accessories.resize(1);
  p.Accessories[0].ID = 4, p.Accessories[0].Combination = 16;
  std::string html = RenderToString(ClassicProductPage(d, {}));
  for (const char* s : {
           // The brand's name linked, without a logo.
           "<div class=\"product-manufacturer\"><label class=\"label\">Brand</label> <span><a "
           "href=\"http://shop.test/en/brand/2-graphic-corner\">Graphic &lt;Corner&gt;</a>"
           "</span></div><div class=\"product-reference\">",
           "<div class=\"product-out-of-stock\"></div><section class=\"product-features\">"
           "<p class=\"h6\">Data sheet</p><dl class=\"data-sheet\"><dt class=\"name\">"
           "Composition</dt><dd class=\"value\">Cotton<br>\nPolyester</dd><dt class=\"name\">"
           "Paper &lt;type&gt;</dt>",
           "href=\"#attachments\" role=\"tab\" aria-controls=\"attachments\">Attachments</a>",
           "<div class=\"tab-pane fade in\" id=\"attachments\" role=\"tabpanel\">",
           "id_attachment=1\">Frame care</a></h4><p>How to keep it</p>",
           "id_attachment=1\">Download (76B)</a>",
           "<th>Unit price</th>",
           "<tr data-discount-type=\"percentage\" data-discount=\"10\" "
           "data-discount-quantity=\"3\"><td>3</td><td>10%</td><td>€4.28</td></tr>",
           "title=\"Poster &lt;40x60&gt;\">Poster &lt;40x60&gt;</a></div><div "
           "class=\"pack-product-price\"><strong>€34.80</strong></div><div "
           "class=\"pack-product-quantity\"><span>x 5</span></div>",
           "<div class=\"js-product product col-xs-12 col-sm-6 col-lg-4 col-xl-3\"><article "
           "class=\"product-miniature js-product-miniature\" data-id-product=\"4\" "
           "data-id-product-attribute=\"16\">",
           ">The adventure begins Framed...</a></h2>",
       }) {
    EXPECT_THAT(html, HasSubstr(s));
  }
  // The pack and the discounts are in the cart form, before its button; the accessories
  // after the product's columns.
  EXPECT_LT(html.find("class=\"product-pack\""), html.find("class=\"table-product-discounts\""));
  EXPECT_LT(html.find("class=\"table-product-discounts\""), html.find("id=\"quantity_wanted\""));
  EXPECT_LT(html.find("id=\"tab-content\""), html.find("class=\"product-accessories clearfix\""));

  // A logo stands for the brand's name; a hidden price hides the items' prices too.
  d.BrandLogoURL = "http://shop.test/img/m/2.jpg";
  d.Buy.PriceVisible = false;
  html = RenderToString(ClassicProductPage(d, {}));
  EXPECT_THAT(html, HasSubstr("<a href=\"http://shop.test/en/brand/2-graphic-corner\"><img "
                              "src=\"http://shop.test/img/m/2.jpg\" class=\"img img-fluid "
                              "manufacturer-logo\" alt=\"Graphic &lt;Corner&gt;\""));
  EXPECT_THAT(html, Not(HasSubstr("pack-product-price")));

  // Nothing of it: no block, no attachments tab, the discounts' section kept empty.
  auto bare = testing::SampleProductPage();
  Themed(bare.Layout, "product", "layout-full-width");
  bare.Product.BrandID = 0;
  html = RenderToString(ClassicProductPage(bare, {}));
  for (const char* s : {"product-manufacturer", "product-features", "attachments",
                        "product-pack", "product-accessories", "table-product-discounts"})
    EXPECT_THAT(html, Not(HasSubstr(s))) << s;
  EXPECT_THAT(html, HasSubstr("<section class=\"product-discounts js-product-discounts\">"
                              "</section>"));
}

TEST(SwatchColor, KeepsOnlyPlainColours) {
  const std::pair<const char*, const char*> cases[] = {
      {"#ffffff", "#ffffff"}, {"red", "red"}, {"", ""},
      {"red;x:y", ""},        {"#fff\"", ""}, {"url(javascript:1)", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SwatchColor(in), want) << in;
}

TEST(ClassicCategoryPage, ListsMiniaturesInTheLayoutsColumns) {
  auto d = testing::SampleCategoryPage();
  Themed(d.Layout, "category", "layout-left-column");
  d.Layout.Theme.CategoryTree = true;
  d.Layout.Theme.TreeTop = {"Knitwear", "/en/3-knitwear", ""};
  d.Layout.Theme.TreeChildren = {{"Cardigans", "/en/4-cardigans", ""}};
  const std::string html = RenderToString(ClassicCategoryPage(d, {}));
  EXPECT_THAT(html, HasSubstr("<div id=\"left-column\" class=\"col-xs-12 col-md-4 col-lg-3\">"
                              "<div class=\"block-categories\">"));
  EXPECT_THAT(html, HasSubstr("<a href=\"/en/4-cardigans\">Cardigans</a>"));
  EXPECT_THAT(html,
              HasSubstr("class=\"js-content-wrapper left-column col-xs-12 col-md-8 col-lg-9\""));
  EXPECT_THAT(html, HasSubstr("<div id=\"js-product-list\"><div class=\"products row\">"));
  ASSERT_FALSE(d.Category.Products.empty());
  EXPECT_THAT(html, HasSubstr("<article class=\"product-miniature js-product-miniature\" "
                              "data-id-product=\"" +
                              std::to_string(d.Category.Products[0].ID) + "\""));
  EXPECT_THAT(html, HasSubstr("<nav class=\"pagination\">"));
}

}  // namespace
}  // namespace storefront::templates
