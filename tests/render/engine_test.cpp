/*
 * Renders sample shop pages through an Engine and checks what reaches the transport: status,
 * headers, markup, size of the body pieces and the order of the calls. Tests hand a lambda to
 * RunPage, which builds a context over an OrderedTransport, runs the page's coroutine on a private
 * event loop until it ends and returns copies of the result, the recorded response and the event
 * list. An optional prepare step changes headers or makes writes fail before rendering starts. The
 * last test writes rendered pages to disk instead of comparing their text.
 */
#include "render/engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "render/sample_pages.hpp"
#include "support/env.hpp"
#include "support/fake_transport.hpp"

namespace storefront::render {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records the order of head, body pieces and flushes.
class OrderedTransport final : public testing::FakeTransport {
 public:
  using FakeTransport::FakeTransport;
  // The event is noted before the base class does the work, so a head that fails to go out is
  // listed too.
  web::Task<Result<void>> WriteHead(int status, const web::Headers& headers) override {
    events.push_back("head " + std::to_string(status));
    co_return co_await FakeTransport::WriteHead(status, headers);
  }
  web::Task<Result<void>> WriteBody(std::string_view data) override {
    // The write is awaited first because the entry depends on its outcome: a 4096-byte piece that
    // goes out becomes "body 4096", a refused one "body failed".
    auto r = co_await FakeTransport::WriteBody(data);
    events.push_back(r ? "body " + std::to_string(data.size()) : "body failed");
    co_return r;
  }
  web::Task<Result<void>> Flush() override {
    events.push_back("flush");
    co_return co_await FakeTransport::Flush();
  }
  std::vector<std::string> events;
};

// Holds copies, because the transport that recorded the response and events is local to RunPage
// and gone when the test looks at them.
struct Outcome {
  Result<void> result;
  testing::RecordedResponse response;
  std::vector<std::string> events;
};

// Runs fn against a fresh context over an OrderedTransport.
Outcome RunPage(const std::function<web::Task<Result<void>>(web::Context&)>& fn,
                const std::function<void(web::Context&, OrderedTransport&)>& prepare = {},
                RequestContext rc = RequestContext::Background()) {
  // Declaration order matters: the transport is built on the loop and the context on the
  // transport, so they are destroyed in the reverse order, users first.
  boost::asio::io_context io;
  OrderedTransport t(io);
  web::Context c(testing::MakeRequest("GET", "/en/3-knitwear"), t, std::move(rc));
  // Runs before the coroutine is spawned, so headers and write limits set here are in force from
  // the first byte. An empty function is skipped.
  if (prepare) prepare(c, t);
  std::optional<Result<void>> result;
  // Spawning only queues the page; it runs inside io.run(). An exception from the page is rethrown
  // by the handler, leaves io.run() and fails the calling test.
  boost::asio::co_spawn(io, fn(c), [&](std::exception_ptr e, Result<void> r) {
    if (e) std::rethrow_exception(e);
    result = std::move(r);
  });
  io.run();
  // The result is set by the completion handler, so it may be read only after io.run() has come
  // back with the coroutine finished.
  return Outcome{*result, t.response, t.events};
}

// Clones the sample's first product under the ids 100, 101 and so on, to make a page long enough
// to leave in several pieces. Only Products is replaced; Offers and Covers keep the sample's
// entries.
viewmodel::CategoryPageData BigCategory(int cards) {
  auto d = testing::SampleCategoryPage();
  // A copy, not a reference: the clear() below destroys the original element.
  const auto first = d.Category.Products.front();
  d.Category.Products.clear();
  for (int i = 0; i < cards; ++i) {
    auto card = first;
    card.ID = 100 + i;
    d.Category.Products.push_back(card);
  }
  return d;
}

TEST(Engine, ProductPageStartsStreamThenSendsThePage) {
  const Engine e = New(assets::Manifest::Default());
  const auto data = testing::SampleProductPage();
  // The lambda may capture locals by reference because RunPage does not return before the
  // coroutine has ended.
  const auto out = RunPage([&](web::Context& c) { return e.Product(c, data); });
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.response.status, 200);
  EXPECT_EQ(out.response.headers.Get("Content-Type"), "text/html; charset=utf-8");
  // Four is the shortest valid run: head, flush, one body piece, flush. The assertion also
  // protects the indexing below.
  ASSERT_GE(out.events.size(), 4u);
  // Head flushed before any content, one last flush after the last piece.
  EXPECT_EQ(out.events[0], "head 200");
  EXPECT_EQ(out.events[1], "flush");
  EXPECT_EQ(out.events.back(), "flush");
  EXPECT_TRUE(out.response.body.starts_with("<!doctype html><html lang=\"en\">"));
  EXPECT_TRUE(out.response.body.ends_with("</body></html>"));
  EXPECT_THAT(out.response.body, HasSubstr(">Merino Crew Sweater</h1>"));
  EXPECT_THAT(out.response.body, HasSubstr("href=\"/dist/app.css\""));
  EXPECT_THAT(out.response.body, HasSubstr("src=\"/dist/app.js\""));
}

TEST(Engine, ExistingContentTypeIsKept) {
  const Engine e = New(assets::Manifest::Default());
  const auto data = testing::SampleCategoryPage();
  const auto out =
      RunPage([&](web::Context& c) { return e.Category(c, data); },
              [](web::Context& c, OrderedTransport&) {
                c.ResponseHeaders().Set("Content-Type", "text/html; charset=iso-8859-1");
              });
  ASSERT_TRUE(out.result);
  // Values lists every header of that name, so a default added beside the page's own type would
  // fail here, not just one that replaces it.
  EXPECT_EQ(out.response.headers.Values("Content-Type"),
            std::vector<std::string_view>{"text/html; charset=iso-8859-1"});
}

TEST(Engine, AssetPathsComeFromTheManifestWithFallbacks) {
  // The manifest knows app.css only. The stylesheet link must use its hashed path, while the
  // script falls back to /dist/app.js.
  const Engine e =
      New(assets::Manifest(assets::Manifest::EntryMap{{"app.css", "/dist/app.4f3c.css"}}));
  const auto data = testing::SampleCategoryPage();
  const auto out = RunPage([&](web::Context& c) { return e.Category(c, data); });
  ASSERT_TRUE(out.result);
  EXPECT_THAT(out.response.body,
              HasSubstr("<link rel=\"stylesheet\" href=\"/dist/app.4f3c.css\">"));
  EXPECT_THAT(out.response.body, HasSubstr("<script type=\"module\" src=\"/dist/app.js\" defer>"));
}

TEST(Engine, PageLeavesInFullPiecesWhileProduced) {
  const Engine e = New(assets::Manifest::Default());
  const auto data = BigCategory(48);
  const auto out = RunPage([&](web::Context& c) { return e.Category(c, data); });
  ASSERT_TRUE(out.result);
  const auto& pieces = out.response.pieces;
  // Stops the test on a short list, so pieces.back() below is never called on an empty one.
  ASSERT_GT(pieces.size(), 3u) << "48 cards make several pieces";
  // The bound leaves out the last piece, which may be shorter. Writing i + 1 < size() instead of i
  // < size() - 1 also avoids wrapping around at size zero.
  for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].size(), 4096u) << i;
  EXPECT_LE(pieces.back().size(), 4096u);
  EXPECT_EQ(out.events.back(), "flush");
  // The closing tags are 14 characters long, 7 each. As find gives the first match, this proves
  // that they occur once and at the very end.
  EXPECT_EQ(out.response.body.find("</body></html>"), out.response.body.size() - 14);
}

TEST(Engine, CancelledRequestSendsHeadButNoPage) {
  CancelSource cs;
  cs.Cancel();
  const Engine e = New(assets::Manifest::Default());
  const auto data = testing::SampleProductPage();
  // The empty braces skip prepare to reach the request context, which is already cancelled when
  // the page starts.
  const auto out = RunPage([&](web::Context& c) { return e.Product(c, data); }, {}, cs.Context());
  ASSERT_FALSE(out.result);
  EXPECT_TRUE(Is(out.result.error(), ErrCanceled()));
  // ElementsAre matches the whole list, so neither a body piece nor a closing flush may follow the
  // head's flush.
  EXPECT_THAT(out.events, ElementsAre("head 200", "flush"));
  EXPECT_EQ(out.response.body, "");
}

TEST(Engine, FailedWriteEndsThePageWithThatError) {
  const Engine e = New(assets::Manifest::Default());
  const auto data = BigCategory(48);
  // The limit equals one full piece: the first 4096 bytes pass and the second piece is the one
  // that fails.
  const auto out = RunPage([&](web::Context& c) { return e.Category(c, data); },
                           [](web::Context&, OrderedTransport& t) { t.failWritesAfter = 4096; });
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().Message(), "write: broken pipe");
  EXPECT_EQ(out.response.body.size(), 4096u) << "what was sent stays sent";
  EXPECT_EQ(out.events.back(), "body failed") << "nothing after the failed write";
}

TEST(Engine, ErrorPageCarriesItsStatusAndThePagesLanguage) {
  // Loads the built translations from the build folder; without them the Italian headings checked
  // below could not appear.
  auto messages = templates::Messages::LoadDir(testing::BinaryDir() + "/locale");
  ASSERT_TRUE(messages) << messages.error().Message();
  const Engine e = New(assets::Manifest::Default(), std::move(*messages));
  // The same page data is rendered for both codes, so the different heading must come from Status
  // alone.
  for (const int status : {404, 500}) {
    auto data = testing::SampleNotFoundPage();
    data.Status = status;
    data.Layout.Language = {"it", false};
    const auto out = RunPage([&](web::Context& c) { return e.ErrorPage(c, data); });
    ASSERT_TRUE(out.result);
    EXPECT_EQ(out.events.front(), "head " + std::to_string(status));
    EXPECT_EQ(out.response.headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(out.response.body.starts_with("<!doctype html><html lang=\"it\">"));
    EXPECT_THAT(out.response.body, HasSubstr(status == 404 ? ">Pagina non trovata</h1>"
                                                           : ">Qualcosa è andato storto</h1>"));
  }
}

TEST(StartHTMLStream, WithoutWriterDoesNothing) {
  // A null writer counts as success, and neither a head nor a flush may reach the transport.
  const auto out = RunPage([](web::Context&) { return startHTMLStream(nullptr); });
  ASSERT_TRUE(out.result);
  EXPECT_TRUE(out.events.empty());
  EXPECT_FALSE(out.response.headWritten);
}

// Writes the sample pages to the build folder, where the browser check
// (tests/browser/screenshot.mjs) renders them with the built stylesheet, and the
// shop logo the category page shows.
TEST(SamplePages, WrittenForTheBrowserCheck) {
  const std::filesystem::path dir = std::filesystem::path(testing::BinaryDir()) / "sample-pages";
  std::filesystem::create_directories(dir / "img");
  // This path is relative, so the test has to run from the directory that holds web/dist, and the
  // web assets must have been built before.
  const auto manifest = assets::LoadManifest("web/dist/manifest.json");
  ASSERT_TRUE(manifest) << manifest.error().Message();
  auto messages = templates::Messages::LoadDir(testing::BinaryDir() + "/locale");
  ASSERT_TRUE(messages) << messages.error().Message();
  const Engine e = New(*manifest, std::move(*messages));
  const auto product = testing::SampleProductPage();
  const auto category = testing::SampleCategoryPage();
  const auto rtl = testing::SampleRTLProductPage();
  const auto combinations = testing::SampleProductWithCombinationsPage();
  const auto notFound = testing::SampleNotFoundPage();
  // The render functions capture the engine and the samples by reference, so those locals must
  // outlive the loop over this table.
  const struct {
    const char* file;
    int status;
    std::function<web::Task<Result<void>>(web::Context&)> render;
  } pages[] = {
      {"product.html", 200, [&](web::Context& c) { return e.Product(c, product); }},
      {"category.html", 200, [&](web::Context& c) { return e.Category(c, category); }},
      {"product-rtl.html", 200, [&](web::Context& c) { return e.Product(c, rtl); }},
      {"product-combinations.html", 200,
       [&](web::Context& c) { return e.Product(c, combinations); }},
      {"not-found.html", 404, [&](web::Context& c) { return e.ErrorPage(c, notFound); }},
  };
  for (const auto& p : pages) {
    const auto out = RunPage(p.render);
    ASSERT_TRUE(out.result) << p.file;
    EXPECT_EQ(out.response.status, p.status) << p.file;
    // Binary mode keeps the bytes as rendered. The stream is a temporary, so the file is flushed
    // and closed at the end of the statement.
    std::ofstream(dir / p.file, std::ios::binary) << out.response.body;
  }
  // The file lands where the category sample's LogoURL, /img/logo.svg, points when the sample
  // folder is served as the root.
  std::ofstream(dir / "img" / "logo.svg", std::ios::binary)
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"40\" "
         "viewBox=\"0 0 160 40\"><rect width=\"160\" height=\"40\" rx=\"8\" fill=\"#fbbf24\"/>"
         "<text x=\"80\" y=\"27\" font-family=\"serif\" font-size=\"20\" text-anchor=\"middle\" "
         "fill=\"#0c0a09\">Quorvia</text></svg>";
}

}  // namespace
}  // namespace storefront::render
