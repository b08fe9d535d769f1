#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "html/component.hpp"
#include "html/url_check.hpp"
#include "render/sample_pages.hpp"
#include "templates/category_page.hpp"
#include "templates/layout.hpp"
#include "templates/product_page.hpp"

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

std::string RenderToString(const html::Component& c) {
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

std::string Product(const viewmodel::ProductPageData& d) {
  return RenderToString(ProductPage(d, "/dist/app.css", "/dist/app.js"));
}
std::string Category(const viewmodel::CategoryPageData& d) {
  return RenderToString(CategoryPage(d, "/dist/app.css", "/dist/app.js"));
}

// Number of non-overlapping occurrences of needle.
size_t Count(std::string_view hay, std::string_view needle) {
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
  if (start == std::string_view::npos) return "<missing " + std::string(open) + ">";
  const size_t body = html.find('>', start) + 1;
  return std::string(html.substr(body, html.find(close, body) - body));
}

TEST(Layout, FixedFrameAroundChildren) {
  const html::Component child = [](html::Writer& w) -> web::Task<Result<void>> {
    w.Static("<main>child</main>");
    co_return Result<void>{};
  };
  EXPECT_EQ(RenderToString(Layout("Tea & <Cakes>", "/dist/app.1.css", "/dist/app.1.js", child)),
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>Tea &amp; &lt;Cakes&gt;</title>"
            "<link rel=\"stylesheet\" href=\"/dist/app.1.css\">"
            "<script type=\"module\" src=\"/dist/app.1.js\" defer></script></head>"
            "<body class=\"bg-stone-950 text-stone-100 antialiased\"><main>child</main>"
            "</body></html>");
}

TEST(Layout, StylesheetIsCheckedAsURLScriptIsEscapedText) {
  const html::Component none = [](html::Writer&) -> web::Task<Result<void>> {
    co_return Result<void>{};
  };
  const std::string page = RenderToString(Layout("t", "javascript:x", "a\"b", none));
  EXPECT_THAT(page, HasSubstr("href=\"" + std::string(html::kInertURL) + "\""));
  EXPECT_THAT(page, HasSubstr("src=\"a&#34;b\""));
}

TEST(ProductPage, OutlineAndTextsInOrder) {
  const auto d = testing::SampleProductPage();
  const std::string page = Product(d);
  const std::string_view inOrder[] = {
      "<title>Merino Crew Sweater</title>",
      "<body class=\"bg-stone-950 text-stone-100 antialiased\">",
      "<main ",
      "<header ",
      "href=\"https://shop.example.test\">",
      "Quorvia</a>",
      ">Ada Lovelace</p>",
      ">Cart items: 3</p>",
      "</header>",
      "<section ",
      ">Product</p>",
      "href=\"/en/3-knitwear\">Knitwear</a>",
      ">Merino Crew Sweater</h1>",
      ">A fine-gauge crew neck",
      "<div class=\"prose prose-invert mt-8 max-w-none text-stone-300\"><p>Knitted in",
      "<aside ",
      ">Price</p>",
      ">89.50</p>",
      "PrestaShop database",
      "method=\"post\" action=\"https://shop.example.test/cart\">",
      "<input type=\"hidden\" name=\"id_product\" value=\"7\">",
      "<button type=\"submit\"",
      ">Add to cart in PrestaShop</button>",
      "href=\"https://shop.example.test/login\">Account and login remain on PrestaShop</a>",
      "</form></aside></section>",
      "</main>",
      "</body></html>",
  };
  size_t at = 0;
  for (const std::string_view want : inOrder) {
    const size_t found = page.find(want, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << want;
    at = found + want.size();
  }
  // What the page keeps to itself.
  EXPECT_THAT(page, Not(HasSubstr("ada@example.test")));
  EXPECT_THAT(page, Not(HasSubstr("merino-crew-sweater")));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
}

TEST(ProductPage, HostileTextsStayTextOnlyTheDescriptionIsMarkup) {
  auto d = testing::SampleProductPage();
  d.Product.Name = "<b>Fish</b> & \"Chips\"";
  d.Product.ShortDescription = "<p>short</p><script>alert(1)</script>";
  d.Product.Description = "<p>long</p>";
  d.Product.CategoryName = "<i>Food</i>";
  d.Customer->FirstName = "<img src=x onerror=alert(1)>";
  const std::string page = Product(d);
  EXPECT_EQ(Inner(page, "<title", "</title>"), "&lt;b&gt;Fish&lt;/b&gt; &amp; &#34;Chips&#34;");
  EXPECT_EQ(Inner(page, "<h1", "</h1>"), "&lt;b&gt;Fish&lt;/b&gt; &amp; &#34;Chips&#34;");
  EXPECT_THAT(page,
              HasSubstr(">&lt;p&gt;short&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"));
  EXPECT_THAT(page, HasSubstr("text-stone-300\"><p>long</p></div>"));
  EXPECT_THAT(page, HasSubstr(">&lt;i&gt;Food&lt;/i&gt;</a>"));
  EXPECT_THAT(page, HasSubstr(">&lt;img src=x onerror=alert(1)&gt; Lovelace</p>"));
  EXPECT_EQ(Count(page, "<script"), 1u) << "only the layout's own script element";
  EXPECT_EQ(Count(page, "<p>long</p>"), 1u);
}

TEST(ProductPage, PricesHaveTwoDecimals) {
  const struct {
    double price;
    std::string_view shown;
  } cases[] = {{19.5, ">19.50<"}, {0, ">0.00<"},     {1234567.891, ">1234567.89<"},
               {0.005, ">0.01<"}, {2.675, ">2.67<"}, {10, ">10.00<"}};
  for (const auto& c : cases) {
    auto d = testing::SampleProductPage();
    d.Product.Price = c.price;
    EXPECT_THAT(Inner(Product(d), "<aside", "</aside>"), HasSubstr(c.shown)) << c.price;
  }
}

TEST(ProductPage, VisitorLines) {
  auto guest = testing::SampleProductPage();
  guest.Customer.reset();
  guest.CartSummary.reset();
  const std::string g = Product(guest);
  EXPECT_THAT(g, HasSubstr(">Guest session</p>"));
  EXPECT_THAT(g, Not(HasSubstr("Cart items")));

  auto emptyCart = guest;
  emptyCart.CartSummary = prestashop::cart::Summary{9, 0};
  EXPECT_THAT(Product(emptyCart), HasSubstr(">Cart items: 0</p>"));

  const std::string signedIn = Product(testing::SampleProductPage());
  EXPECT_THAT(signedIn, HasSubstr(">Ada Lovelace</p>"));
  EXPECT_THAT(signedIn, Not(HasSubstr("Guest session")));
}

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
    const std::string page = Product(d);
    EXPECT_EQ(page.find(">Knitwear</a>") != std::string::npos, c.shown) << c.url << "|" << c.name;
    // Besides the category: brand, login.
    EXPECT_EQ(Count(page, "<a "), c.shown ? 3u : 2u);
  }
}

TEST(ProductPage, ShopBaseURLBuildsTheThreeShopLinks) {
  const std::string inert(html::kInertURL);
  const struct {
    std::string_view base;
    std::string brand, action, login;
  } cases[] = {
      {"", "", "/cart", "/login"},
      {"https://shop.test", "https://shop.test", "https://shop.test/cart",
       "https://shop.test/login"},
      {"https://shop.test/fr?x=\"1\"&y", "https://shop.test/fr?x=&#34;1&#34;&amp;y",
       "https://shop.test/fr?x=&#34;1&#34;&amp;y/cart",
       "https://shop.test/fr?x=&#34;1&#34;&amp;y/login"},
      {"javascript:alert(1)", inert, inert, inert},
      {"JAVASCRIPT:alert(1)//", inert, inert, inert},
      {"data:text/html,x", inert, inert, inert},
  };
  for (const auto& c : cases) {
    auto d = testing::SampleProductPage();
    d.ShopBaseURL = c.base;
    const std::string page = Product(d);
    EXPECT_THAT(page, HasSubstr("href=\"" + c.brand + "\">")) << c.base;
    EXPECT_THAT(page, HasSubstr("action=\"" + c.action + "\">")) << c.base;
    EXPECT_THAT(page, HasSubstr("href=\"" + c.login + "\">Account and login")) << c.base;
    EXPECT_THAT(page, Not(HasSubstr("javascript:")));
  }
}

TEST(ProductPage, CategoryURLIsChecked) {
  auto d = testing::SampleProductPage();
  d.CategoryURL = "javascript:alert(document.cookie)";
  EXPECT_THAT(Product(d), HasSubstr("href=\"" + std::string(html::kInertURL) + "\">Knitwear</a>"));
}

TEST(CategoryPage, OutlineCardsInOrder) {
  const auto d = testing::SampleCategoryPage();
  const std::string page = Category(d);
  std::vector<std::string> inOrder = {
      "<title>Knitwear</title>",
      "<main ",
      "<header ",
      ">Category</p>",
      ">Knitwear</h1>",
      ">Products loaded: 7</p>",
      ">Guest session</p>",
      "<div class=\"prose prose-invert mt-6 max-w-none text-slate-300\"><p>Sweaters,",
      "</header>",
      "<section ",
  };
  for (const auto& card : d.Category.Products) {
    inOrder.push_back("<article ");
    inOrder.push_back(">Product</p>");
    inOrder.push_back(">" + card.Name + "</h2>");
    inOrder.push_back(">" + card.Description + "</p>");
    inOrder.push_back(">" + fmt::format("{:.2f}", card.Price) + "</p>");
    inOrder.push_back("href=\"" + card.URL + "\">View Product</a>");
    inOrder.push_back("</article>");
  }
  inOrder.push_back("</section>");
  inOrder.push_back("</main></body></html>");
  size_t at = 0;
  for (const auto& want : inOrder) {
    const size_t found = page.find(want, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << want;
    at = found + want.size();
  }
  EXPECT_THAT(page, HasSubstr(">0.00</p>"));
  EXPECT_EQ(Count(page, "<article "), 7u);
}

TEST(CategoryPage, NoBrandNoCartLineEvenWithCustomerAndCart) {
  auto d = testing::SampleCategoryPage();
  d.Customer = prestashop::customer::Profile{42, "Ada", "Lovelace", "ada@example.test"};
  d.CartSummary = prestashop::cart::Summary{5, 3};
  const std::string page = Category(d);
  EXPECT_THAT(page, HasSubstr(">Ada Lovelace</p>"));
  EXPECT_THAT(page, Not(HasSubstr("Guest session")));
  EXPECT_THAT(page, Not(HasSubstr("Quorvia")));
  EXPECT_THAT(page, Not(HasSubstr("Cart items")));
  EXPECT_THAT(page, Not(HasSubstr("shop.example.test")));
  EXPECT_THAT(page, Not(HasSubstr("ada@example.test")));
}

TEST(CategoryPage, EmptyCategoryHasZeroLineEmptyGridAndNoDescriptionBlock) {
  auto d = testing::SampleCategoryPage();
  d.Category.Products.clear();
  d.Category.Description.clear();
  const std::string page = Category(d);
  EXPECT_THAT(page, HasSubstr(">Products loaded: 0</p>"));
  EXPECT_EQ(Inner(page, "<section", "</section>"), "");
  EXPECT_THAT(page, Not(HasSubstr("prose")));
}

TEST(CategoryPage, HostileCardsStayTextOnlyTheDescriptionIsMarkup) {
  auto d = testing::SampleCategoryPage();
  d.Category.Name = "A&B <Sale>";
  d.Category.Description = "<p><em>our</em> picks</p>";
  auto& card = d.Category.Products[0];
  card.Name = "<script>x</script>";
  card.Description = "<p>Regular fit</p>";
  card.URL = " javascript:alert(1)";
  const std::string page = Category(d);
  EXPECT_EQ(Inner(page, "<title", "</title>"), "A&amp;B &lt;Sale&gt;");
  EXPECT_EQ(Inner(page, "<h1", "</h1>"), "A&amp;B &lt;Sale&gt;");
  EXPECT_THAT(page, HasSubstr("text-slate-300\"><p><em>our</em> picks</p></div>"));
  EXPECT_THAT(page, HasSubstr(">&lt;script&gt;x&lt;/script&gt;</h2>"));
  EXPECT_THAT(page, HasSubstr(">&lt;p&gt;Regular fit&lt;/p&gt;</p>"));
  EXPECT_THAT(page, HasSubstr("href=\"" + std::string(html::kInertURL) + "\">View Product</a>"));
  EXPECT_EQ(Count(page, "<script"), 1u);
}

}  // namespace
}  // namespace storefront::templates
