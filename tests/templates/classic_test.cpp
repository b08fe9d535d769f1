// The pages in the shop's classic theme: the theme's structure and class names, the shop's
// files and script variables in the head, the modules' blocks only when the frame has them,
// and every value escaped as in our own look.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "html/component.hpp"
#include "render/sample_pages.hpp"
#include "templates/classic.hpp"

namespace storefront::templates {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StringSink final : public html::Sink {
 public:
  web::Task<Result<void>> Write(std::string_view piece) override {
    out.append(piece);
    co_return Result<void>{};
  }
  web::Task<Result<void>> Flush() override { co_return Result<void>{}; }
  std::string out;
};

std::string Render(const html::Component& c) {
  boost::asio::io_context io;
  StringSink sink;
  std::optional<Result<void>> result;
  boost::asio::co_spawn(io, html::Render(c, sink, RequestContext::Background()),
                        [&](std::exception_ptr e, Result<void> r) {
                          if (e) std::rethrow_exception(e);
                          result = std::move(r);
                        });
  io.run();
  EXPECT_TRUE(result && *result);
  return sink.out;
}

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
  const std::string html = Render(ClassicProductPage(d, {}));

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
  const std::string html = Render(ClassicProductPage(d, {}));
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
  const std::string html = Render(ClassicProductPage(d, {}));
  EXPECT_THAT(
      html, HasSubstr("<h1 class=\"h1\">Tee &lt;script&gt;alert(1)&lt;/script&gt; &amp; co</h1>"));
  EXPECT_THAT(html, Not(HasSubstr("url(x)")));
  EXPECT_THAT(html, HasSubstr("style=\"background-color: #434A54\""));
  EXPECT_THAT(html, HasSubstr("name=\"group[2]\" value=\"10\" title=\"Red\" checked=\"checked\""));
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
  const std::string html = Render(ClassicCategoryPage(d, {}));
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
