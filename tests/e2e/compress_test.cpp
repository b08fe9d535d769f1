// Compression on the wire through the real binary: our pages by Accept-Encoding, the
// shop's answers passed through as they are.
#include <gmock/gmock.h>

#include "e2e/fixture.hpp"
#include "support/decode.hpp"

namespace storefront::e2e {
namespace {

using ::testing::HasSubstr;

using CompressTest = E2E;

// Builds a header set with this one field; the caller gets its own copy and may add more, as the
// conditional request below does.
web::Headers AcceptEncoding(std::string_view v) {
  web::Headers h;
  h.Add("Accept-Encoding", v);
  return h;
}

TEST_F(CompressTest, PagesByAcceptEncoding) {
  // A fatal failure inside Start only leaves Start, so this wrapper is what ends the test when the
  // service never came up.
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::string_view path :
       {"/3-coffee", "/coffee/6-cold-brew-coarse-grind-500g.html", "/999-no-such-category"}) {
    const auto identity = Get(path);
    // ASSERT ends the whole test, so the later paths go untried; the EXPECT checks go on and name
    // the path that failed.
    ASSERT_TRUE(identity) << identity.error().Message();
    EXPECT_FALSE(identity->headers.Has("Content-Encoding")) << path;
    // Vary is due on the uncompressed page too, or a shared cache could hand it to clients that
    // asked for another coding.
    EXPECT_EQ(identity->Header("Vary"), "Accept-Encoding") << path;
    EXPECT_EQ(identity->Header("Cache-Control"), "private") << path;
    EXPECT_THAT(identity->body, HasSubstr("</html>")) << path;

    // br comes last in the list with no weights given, so choosing it is the service's preference
    // and not the order sent.
    const auto br = Get(path, AcceptEncoding("gzip, deflate, br"));
    ASSERT_TRUE(br);
    // Compared with the uncompressed answer and not with 200, so a page with an error status can
    // share the loop.
    EXPECT_EQ(br->status, identity->status) << path;
    EXPECT_EQ(br->Header("Content-Encoding"), "br") << path;
    EXPECT_EQ(br->Header("Vary"), "Accept-Encoding") << path;
    const auto brText = testing::DecodeBrotli(br->body);
    ASSERT_TRUE(brText) << path << ": not one complete brotli stream";

    const auto gz = Get(path, AcceptEncoding("gzip"));
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->Header("Content-Encoding"), "gzip") << path;
    const auto gzText = testing::DecodeGzip(gz->body);
    ASSERT_TRUE(gzText) << path << ": not one complete gzip stream";

    // A new visitor's page differs only by its session: the same length and page.
    EXPECT_EQ(brText->size(), identity->body.size()) << path;
    EXPECT_EQ(gzText->size(), identity->body.size()) << path;
    EXPECT_THAT(*brText, HasSubstr("</html>"));
    // Integer division: a page of 10001 bytes must compress to 4999 or fewer.
    EXPECT_LT(br->body.size(), identity->body.size() / 2) << path;
  }
}

TEST_F(CompressTest, ProxiedAnswersPassUnchanged) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The shop's own gzip answer: byte for byte, its headers as sent.
  const auto direct = testing::Fetch(StubPort(), "GET", "/gzipped", AcceptEncoding("gzip"));
  ASSERT_TRUE(direct) << direct.error().Message();
  const auto gz = Get("/gzipped", AcceptEncoding("br, gzip"));
  ASSERT_TRUE(gz) << gz.error().Message();
  EXPECT_EQ(gz->Header("Content-Encoding"), "gzip");
  EXPECT_EQ(gz->body, direct->body);
  // A failed decode gives an empty optional, which never equals "hello", so it fails here without
  // a check of its own.
  EXPECT_EQ(testing::DecodeGzip(gz->body), "hello");

  // An uncompressed HTML answer of the shop stays uncompressed.
  const auto cart = Get("/cart", AcceptEncoding("br, gzip"));
  ASSERT_TRUE(cart);
  EXPECT_EQ(cart->status, 200);
  // Being HTML, like the pages compressed above, makes the missing Content-Encoding below
  // meaningful.
  EXPECT_THAT(std::string(cart->Header("Content-Type")), HasSubstr("text/html"));
  EXPECT_FALSE(cart->headers.Has("Content-Encoding"));
  EXPECT_THAT(cart->body, HasSubstr("</html>"));
}

TEST_F(CompressTest, StaticFilesStoredCompressed) {
  WriteStatic("app.0123456789ab.css", "body{color:red}");
  // Deliberately not a brotli stream: getting this text back shows the stored file was sent, not
  // the stylesheet compressed on request.
  WriteStatic("app.0123456789ab.css.br", "stored brotli bytes");
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto br = Get("/dist/app.0123456789ab.css", AcceptEncoding("br"));
  ASSERT_TRUE(br) << br.error().Message();
  EXPECT_EQ(br->body, "stored brotli bytes");
  EXPECT_EQ(br->Header("Content-Encoding"), "br");
  // 31536000 seconds is 365 days of 86400.
  EXPECT_EQ(br->Header("Cache-Control"), "public, max-age=31536000, immutable");
  // Repeats the br request, since the ETag came from the br answer.
  web::Headers cond = AcceptEncoding("br");
  cond.Add("If-None-Match", br->Header("ETag"));
  const auto again = Get("/dist/app.0123456789ab.css", cond);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_EQ(again->body, "");
}

}  // namespace
}  // namespace storefront::e2e
