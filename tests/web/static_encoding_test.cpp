// Static files: copies compressed at build, entity tags and the caching of hashed names.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "support/fake_transport.hpp"
#include "web/app.hpp"

namespace storefront::web {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCSS = "body{color:red}";
// The digest in the name makes the URL change with the content, which is what lets the tests
// expect an immutable year-long cache lifetime.
constexpr std::string_view kHashed = "/dist/app.3f2a9c81d0e4.css";

// The temporary stream closes at the end of the statement, so the file is complete before a
// request can read it.
void WriteFile(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

struct StaticEncodingTest : ::testing::Test {
  fs::path root;
  App app;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "static-enc-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so root can only be taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // The stored copies' bytes only need to be told apart.
    WriteFile(root / "app.3f2a9c81d0e4.css", kCSS);
    // Written after the plain file so that the copies are not older than it, since an older copy
    // is passed over. The three bodies also differ in length (15, 8 and 9 bytes), so
    // Content-Length tells them apart too.
    WriteFile(root / "app.3f2a9c81d0e4.css.br", "BR-BYTES");
    WriteFile(root / "app.3f2a9c81d0e4.css.gz", "GZ-BYTES!");
    WriteFile(root / "plain.css", kCSS);
    app.GET("/dist*", StaticFiles("/dist", root.string()));
    app.Add("HEAD", "/dist*", StaticFiles("/dist", root.string()));
  }
  void TearDown() override { fs::remove_all(root); }

  testing::RecordedResponse Get(std::string_view target, std::string_view acceptEncoding,
                                Headers h = {}, std::string method = "GET") {
    // An empty argument sends no Accept-Encoding field at all, rather than one with an empty
    // value.
    if (!acceptEncoding.empty()) h.Add("Accept-Encoding", acceptEncoding);
    return testing::ServeApp(app, testing::MakeRequest(std::move(method), std::string(target), h));
  }
};

TEST_F(StaticEncodingTest, StoredCopyByAcceptEncoding) {
  // When weights are equal, br wins. In "br;q=0.1, gzip" the unweighted gzip counts as 1 and beats
  // 0.1, and q=0 rules a coding out, leaving the plain file with no Content-Encoding.
  struct Case {
    std::string_view acceptEncoding, body, encoding;
  } cases[] = {
      {"gzip, deflate, br", "BR-BYTES", "br"}, {"gzip", "GZ-BYTES!", "gzip"},
      {"br;q=0.1, gzip", "GZ-BYTES!", "gzip"}, {"", kCSS, ""},
      {"br;q=0, gzip;q=0", kCSS, ""},
  };
  std::set<std::string> etags;
  for (const auto& c : cases) {
    const auto res = Get(kHashed, c.acceptEncoding);
    EXPECT_EQ(res.status, 200) << c.acceptEncoding;
    EXPECT_EQ(res.body, c.body) << c.acceptEncoding;
    EXPECT_EQ(res.headers.Get("Content-Encoding"), c.encoding) << c.acceptEncoding;
    EXPECT_EQ(res.headers.Get("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/css; charset=utf-8");
    // Vary is expected even when the plain file is sent, or a shared cache could hand that answer
    // to clients asking for another coding.
    EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding") << c.acceptEncoding;
    // 31536000 seconds is 365 days.
    EXPECT_EQ(res.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");
    etags.insert(std::string(res.headers.Get("ETag")));
  }
  // Five requests reach three representations: br once, gzip twice and the plain file twice.
  EXPECT_EQ(etags.size(), 3u) << "one strong tag per stored copy";

  // HEAD must describe the copy that GET would send, here the 8 bytes of BR-BYTES, while sending
  // no body.
  const auto head = Get(kHashed, "br", {}, "HEAD");
  EXPECT_EQ(head.headers.Get("Content-Encoding"), "br");
  EXPECT_EQ(head.headers.Get("Content-Length"), "8");
  EXPECT_EQ(head.body, "");
}

TEST_F(StaticEncodingTest, UnhashedNamesAndStaleCopies) {
  // No .br or .gz stands beside plain.css, so the answer doesn't depend on Accept-Encoding and
  // carries no Vary.
  const auto plain = Get("/dist/plain.css", "br, gzip");
  EXPECT_EQ(plain.body, kCSS);
  EXPECT_FALSE(plain.headers.Has("Cache-Control")) << "an unhashed name may change";
  EXPECT_FALSE(plain.headers.Has("Vary"));
  EXPECT_FALSE(plain.headers.Has("Content-Encoding"));
  EXPECT_TRUE(plain.headers.Has("ETag"));

  // A compressed copy older than its file was left by an earlier build: not served.
  const fs::path br = root / "app.3f2a9c81d0e4.css.br";
  // Both access and modification time become 1000 seconds after the epoch, far older than the
  // stylesheet. Only br is accepted, so the untouched .gz cannot stand in.
  const timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, br.c_str(), old, 0), 0);
  EXPECT_EQ(Get(kHashed, "br").body, kCSS);
}

TEST_F(StaticEncodingTest, EntityTags) {
  const std::string etag(Get(kHashed, "br").headers.Get("ETag"));
  const std::string identityTag(Get(kHashed, "").headers.Get("ETag"));
  // A strong tag starts with the quote itself; a weak one would start with W/ and fail here.
  ASSERT_TRUE(etag.starts_with('"') && etag.ends_with('"')) << etag;
  struct Case {
    std::string_view acceptEncoding, name;
    std::string value;
    int status;
  } cases[] = {
      {"br", "If-None-Match", etag, 304},
      {"br", "If-None-Match", "\"other\", " + etag, 304},
      {"br", "If-None-Match", "W/" + etag, 304},  // weak comparison
      {"br", "If-None-Match", "\"other\"", 200},
      {"", "If-None-Match", etag, 200},  // the brotli copy's tag, not this one's
      {"", "If-None-Match", identityTag, 304},
      {"br", "If-Match", etag, 200},
      {"br", "If-Match", "W/" + etag, 412},  // strong comparison
      {"br", "If-Match", "\"other\"", 412},
  };
  for (const auto& c : cases) {
    Headers h;
    h.Add(c.name, c.value);
    const auto res = Get(kHashed, c.acceptEncoding, h);
    EXPECT_EQ(res.status, c.status) << c.name << ": " << c.value << " (" << c.acceptEncoding << ")";
    // A 304 has to repeat the tag and caching fields of the matching 200, which a second,
    // unconditional request supplies.
    if (c.status == 304) {
      EXPECT_EQ(res.body, "");
      EXPECT_EQ(res.headers.Get("ETag"),
                std::string(Get(kHashed, c.acceptEncoding).headers.Get("ETag")));
      EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
      EXPECT_EQ(res.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");
    }
  }

  Headers range;
  range.Add("Range", "bytes=0-3");
  // The tag matches the uncompressed file, so the range is honoured and bytes 0-3 of
  // "body{color:red}" give "body".
  range.Add("If-Range", identityTag);
  EXPECT_EQ(Get(kHashed, "", range).body, "body");
  // Set replaces the earlier tag. With one that doesn't match, the range is ignored and the whole
  // file is sent.
  range.Set("If-Range", "\"other\"");
  EXPECT_EQ(Get(kHashed, "", range).status, 200);
}

}  // namespace
}  // namespace storefront::web
