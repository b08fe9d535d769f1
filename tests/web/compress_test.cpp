/*
 * Runs the choice of a content coding and the compression of answer bodies against a fake
 * transport. A table feeds Accept-Encoding values straight to the negotiation; the other tests run
 * small handlers, most of which call CompressBody before their first write, then compare what the
 * transport recorded with the plain bytes. ServeCompressed is the shared handler: it writes
 * PageBody in slices with flushes between them, so a coding that lost bytes at a flush would show
 * as a difference after decoding.
 */
#include "web/compress.hpp"

#include <gtest/gtest.h>

#include "support/decode.hpp"
#include "support/fake_transport.hpp"
#include "web/context.hpp"

namespace storefront::web {
namespace {

TEST(NegotiateCoding, ByQValues) {
  struct Case {
    std::string_view header;
    bool br, gzip;
    ContentCoding want;
  };
  // A tie goes to br, and a coding with its own weight ignores the star: in "*;q=0.3, br;q=0.2"
  // gzip takes 0.3 from the star and beats br. Identity competes when it is named, so its implied
  // weight of 1 beats "gzip;q=0.5". The two flags say which codings may be used; when none is left
  // the result is Identity, even if the client gave that a weight of 0.
  const Case cases[] = {
      {"", true, true, ContentCoding::Identity},
      {"gzip, deflate, br", true, true, ContentCoding::Brotli},
      {"gzip, deflate", true, true, ContentCoding::Gzip},
      {"GZIP", true, true, ContentCoding::Gzip},
      {"x-gzip", true, true, ContentCoding::Gzip},
      {"br;q=0.5, gzip", true, true, ContentCoding::Gzip},
      {"br;q=0.5, gzip;q=0.5", true, true, ContentCoding::Brotli},
      {"br ; q = 0.8 , gzip;q=0.9", true, true, ContentCoding::Gzip},
      {"br;q=0, gzip;q=0", true, true, ContentCoding::Identity},
      {"gzip;q=0.5, identity", true, true, ContentCoding::Identity},
      {"identity", true, true, ContentCoding::Identity},
      {"*", true, true, ContentCoding::Brotli},
      {"*;q=0.3, br;q=0.2", true, true, ContentCoding::Gzip},
      {"*;q=0, identity;q=0", true, true, ContentCoding::Identity},
      {"deflate, compress", true, true, ContentCoding::Identity},
      {"br;q=2, gzip", true, true, ContentCoding::Gzip},  // a malformed weight names nothing
      {"br;q=0.5x, gzip;q=0.1", true, true, ContentCoding::Gzip},
      {"br, gzip", false, true, ContentCoding::Gzip},
      {"br", false, true, ContentCoding::Identity},
      {"br, gzip", false, false, ContentCoding::Identity},
      {",, ;q=1, gzip;level=1;q=1.000", true, true, ContentCoding::Gzip},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateCoding(c.header, c.br, c.gzip), c.want) << '"' << c.header << '"';
  }
}

// A body written in pieces with flushes between them, like a streamed page.
std::string PageBody() {
  std::string body = "<!doctype html><html><body>";
  // The 400 cards bring the page to 12,331 bytes, enough for several slices of 4096, and their
  // repeated markup compresses well, which the size checks rely on.
  for (int i = 0; i < 400; ++i) body += "<p class=\"card\">Product " + std::to_string(i) + "</p>";
  return body + "</body></html>";
}

testing::RecordedResponse ServeCompressed(std::string_view acceptEncoding,
                                          std::string method = "GET", int status = 200) {
  Headers h;
  // An empty argument sends no Accept-Encoding field at all, which is how the identity case is
  // asked for.
  if (!acceptEncoding.empty()) h.Add("Accept-Encoding", acceptEncoding);
  return testing::RunWithContext(
      testing::MakeRequest(std::move(method), "/p", h), [status](Context& c) -> Task<void> {
        c.ResponseHeaders().Set("Content-Type", "text/html; charset=utf-8");
        // The length is declared before CompressBody, so a coded answer has a field to drop: the
        // size of the plain body would misframe the shorter coded one.
        c.ResponseHeaders().Set("Content-Length", "12345");
        c.CompressBody();
        (void)co_await c.WriteHeader(status);
        (void)co_await c.Flush();  // the head alone, before any body
        const std::string body = PageBody();
        // With 12,331 bytes the offsets are 0, 4096, 8192 and 12288. The flush below follows the
        // slices at 0 and 8192, so the coder meets both flushed and unflushed boundaries; the
        // 43-byte tail goes out with the flush after the loop.
        for (size_t off = 0; off < body.size(); off += 4096) {
          (void)co_await c.Write(std::string_view(body).substr(off, 4096));
          if (off % 8192 == 0) (void)co_await c.Flush();
        }
        (void)co_await c.Flush();
      });
}

TEST(CompressBody, DecodesToTheIdentityBytes) {
  const auto identity = ServeCompressed("");
  EXPECT_EQ(identity.body, PageBody());
  EXPECT_FALSE(identity.headers.Has("Content-Encoding"));
  // Vary is expected on the uncompressed answer too, because a cache must not hand it to a client
  // whose Accept-Encoding would have chosen another form.
  EXPECT_EQ(identity.headers.Get("Vary"), "Accept-Encoding");

  const auto br = ServeCompressed("gzip, br");
  EXPECT_EQ(br.headers.Get("Content-Encoding"), "br");
  EXPECT_EQ(br.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_FALSE(br.headers.Has("Content-Length")) << "the identity length must not stay";
  EXPECT_EQ(testing::DecodeBrotli(br.body), PageBody());
  // A quarter of the page is 3082 bytes, and the coded body must stay below that despite the cost
  // of its flushes.
  EXPECT_LT(br.body.size(), PageBody().size() / 4);

  const auto gz = ServeCompressed("gzip");
  EXPECT_EQ(gz.headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(testing::DecodeGzip(gz.body), PageBody());
  EXPECT_LT(gz.body.size(), PageBody().size() / 4);
}

// A flush makes everything written so far decodable: a streamed page shows as it comes.
TEST(CompressBody, FlushedPrefixDecodes) {
  for (const auto& [ae, decode] :
       {std::pair{"br", &testing::DecodeBrotli}, std::pair{"gzip", &testing::DecodeGzip}}) {
    Headers h;
    h.Add("Accept-Encoding", ae);
    const auto resp =
        testing::RunWithContext(testing::MakeRequest("GET", "/p", h), [](Context& c) -> Task<void> {
          c.CompressBody();
          (void)co_await c.Write("<p>first part</p>");
          (void)co_await c.Flush();
          (void)co_await c.Write("<p>second part</p>");
        });
    // One piece must come from the flush and at least one more from the end of the body. With a
    // single piece the loop below would collect nothing and the prefix check would have no data.
    ASSERT_GE(resp.pieces.size(), 2u) << ae;
    std::string beforeEnd;
    for (size_t i = 0; i + 1 < resp.pieces.size(); ++i) beforeEnd += resp.pieces[i];
    // The last piece is left out, so the decoder gets a stream without its end and is told so by
    // the true; it must still yield the whole first part.
    EXPECT_EQ(decode(beforeEnd, true), "<p>first part</p>") << ae;
    EXPECT_EQ(decode(resp.body, false), "<p>first part</p><p>second part</p>") << ae;
  }
}

TEST(CompressBody, LeftAloneWithoutABodyOrWhenAlreadyEncoded) {
  const auto notModified = ServeCompressed("br", "GET", 304);
  EXPECT_FALSE(notModified.headers.Has("Content-Encoding"));

  const auto head = ServeCompressed("br", "HEAD");
  EXPECT_EQ(head.headers.Get("Content-Encoding"), "br") << "HEAD shows the GET's headers";
  EXPECT_EQ(head.headers.Get("Vary"), "Accept-Encoding");

  Headers h;
  h.Add("Accept-Encoding", "br, gzip");
  const auto encoded =
      testing::RunWithContext(testing::MakeRequest("GET", "/p", h), [](Context& c) -> Task<void> {
        c.ResponseHeaders().Set("Content-Encoding", "gzip");
        // The handler's own Vary already lists accept-encoding in lower case, so the answer must
        // still hold a single Vary field.
        c.ResponseHeaders().Set("Vary", "Cookie, accept-encoding");
        c.CompressBody();
        (void)co_await c.Write("\x1f\x8b already gzip");
      });
  EXPECT_EQ(encoded.body, "\x1f\x8b already gzip");
  EXPECT_EQ(encoded.headers.Values("Vary").size(), 1u);

  // Without CompressBody nothing changes, whatever the client takes.
  const auto plain =
      testing::RunWithContext(testing::MakeRequest("GET", "/p", h),
                              [](Context& c) -> Task<void> { (void)co_await c.Write("plain"); });
  EXPECT_EQ(plain.body, "plain");
  EXPECT_FALSE(plain.headers.Has("Vary"));
}

}  // namespace
}  // namespace storefront::web
