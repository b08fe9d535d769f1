/*
 * Exercises the static file handler against real files in temporary directories that are rebuilt
 * for each test and removed after it. Most tests pass a request straight to an App through
 * ServeApp and inspect the recorded response; the others start a server and go over HTTP, so
 * parsing and framing take part. They cover content types, redirects, ranges, conditional
 * requests, large bodies and paths that try to climb out of the served directory. The routes are
 * registered in SetUp, after the directory has its final name, because the handler is given that
 * name when it is built.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fake_transport.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "web/app.hpp"
#include "web/http_date.hpp"

namespace storefront::web {
namespace {

namespace fs = std::filesystem;
using testing::MakeRequest;
using testing::ServeApp;

void WriteFile(const fs::path& p, std::string_view content) {
  std::ofstream(p, std::ios::binary) << content;
}

// Fields are added in the order listed, which ConditionalRequests relies on when it names a
// failing case by its first field.
Headers H(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  Headers h;
  for (const auto& [k, v] : fields) h.Add(k, v);
  return h;
}

// base/secret.txt beside the served base/static directory.
struct StaticTest : ::testing::Test {
  fs::path base, root;
  App app;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "static-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    // The served root sits one level below base, so that "../" from it reaches a real file,
    // secret.txt, instead of failing merely because nothing is there.
    root = base / "static";
    fs::create_directories(root / "sub");
    fs::create_directories(root / "empty");
    WriteFile(base / "secret.txt", "secret");
    WriteFile(root / "app.css", "body{}");
    WriteFile(root / "sub" / "index.html", "<p>index</p>");
    WriteFile(root / "LOGO.PNG", "\x89PNG\r\n\x1a\n....");
    // notes, blob and page have no extension, so their types can only come from their content.
    // page begins with spaces to check that leading blanks don't hide the doctype.
    WriteFile(root / "notes", "plain words\n");
    // The explicit length keeps the final NUL, at which a plain C string would end after three
    // bytes.
    WriteFile(root / "blob", std::string("\x01\x02\x03\x00", 4));
    WriteFile(root / "page", "  <!DOCTYPE html><title>x</title>");
    WriteFile(root / "big.txt", std::string(200 * 1024, 'b'));
    app.GET("/dist*", StaticFiles("/dist", root.string()));
  }
  void TearDown() override { fs::remove_all(base); }

  testing::RecordedResponse Get(std::string target, Headers h = {}, std::string method = "GET") {
    return ServeApp(app, MakeRequest(std::move(method), std::move(target), std::move(h)));
  }
};

TEST_F(StaticTest, ServesFilesWithTypeAndLength) {
  auto res = Get("/dist/app.css");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "body{}");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(res.headers.Get("Content-Length"), "6");
  EXPECT_EQ(res.headers.Get("Accept-Ranges"), "bytes");
  // The expected date comes from the file's own modification time. HTTP dates have whole seconds,
  // so the nanoseconds are left out.
  struct stat st {};
  ASSERT_EQ(::stat((root / "app.css").c_str(), &st), 0);
  EXPECT_EQ(res.headers.Get("Last-Modified"), FormatHTTPDate(st.st_mtim.tv_sec));

  struct Case {
    const char* path;
    const char* type;
  } types[] = {
      {"/dist/LOGO.PNG", "image/png"},
      {"/dist/notes", "text/plain; charset=utf-8"},
      {"/dist/blob", "application/octet-stream"},
      {"/dist/page", "text/html; charset=utf-8"},
      {"/dist/sub/", "text/html; charset=utf-8"},
  };
  for (const auto& tc : types) {
    EXPECT_EQ(Get(tc.path).headers.Get("Content-Type"), tc.type) << tc.path;
  }
}

TEST_F(StaticTest, MissingNamesAndDirectories) {
  // A directory without its final slash is redirected, keeping the query, so that relative links
  // in its index resolve below it. With the slash it needs an index.html: empty has none and gives
  // 404 rather than a listing. A slash after a regular file is also 404. A malformed escape such
  // as %zz is a 400, while %00 decodes to a NUL that no file name can hold.
  struct Case {
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"/dist/missing.css", 404, ""},   {"/distance", 404, ""},  // the file "ance"
      {"/dist/sub", 301, "/dist/sub/"}, {"/dist/sub?v=2", 301, "/dist/sub/?v=2"},
      {"/dist", 301, "/dist/"},         {"/dist/empty/", 404, ""},
      {"/dist/app.css/", 404, ""},      {"/dist/%zz", 400, ""},
      {"/dist/a%00b", 404, ""},
  };
  for (const auto& tc : cases) {
    auto res = Get(tc.target);
    EXPECT_EQ(res.status, tc.status) << tc.target;
    // For answers that are not redirects the expected value is empty, so a stray Location would
    // fail here.
    EXPECT_EQ(res.headers.Get("Location"), tc.location) << tc.target;
  }
  EXPECT_EQ(Get("/dist/missing.css").body, "{\"error\":\"Not Found\"}\n");
  EXPECT_EQ(Get("/dist/sub/").body, "<p>index</p>");
}

TEST_F(StaticTest, CannotLeaveTheDirectory) {
  for (const char* target :
       {"/dist/../secret.txt", "/dist/%2e%2e/secret.txt", "/dist/..%2fsecret.txt",
        "/dist/%2E%2E%2Fsecret.txt", "/dist/sub/../../secret.txt", "/dist//../secret.txt",
        "/dist/../static/../secret.txt", "/dist/../CMakeLists.txt"}) {
    // The body is checked as well as the status, so an error page that repeated the requested path
    // would fail too.
    auto res = Get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_THAT(res.body, ::testing::Not(::testing::HasSubstr("secret"))) << target;
  }
  // Dot segments that stay inside are fine.
  EXPECT_EQ(Get("/dist/sub/../app.css").body, "body{}");
}

TEST_F(StaticTest, Ranges) {
  // All offsets refer to the six bytes of "body{}". "-2" means the last two bytes, 4-5, and
  // "2-100" is cut at the last byte, giving 2-5. Several ranges at once get the whole file with
  // 200, whereas a start past the end, a reversed pair, a malformed value or an unknown unit gets
  // 416 with the size alone. A null body means the text isn't compared.
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=0-3", 206, "body", "bytes 0-3/6"}, {"bytes=4-", 206, "{}", "bytes 4-5/6"},
      {"bytes=-2", 206, "{}", "bytes 4-5/6"},    {"bytes=2-100", 206, "dy{}", "bytes 2-5/6"},
      {"bytes=0-1,3-4", 200, "body{}", ""},      {"bytes=10-", 416, nullptr, "bytes */6"},
      {"bytes=3-1", 416, nullptr, "bytes */6"},  {"bytes=x", 416, nullptr, "bytes */6"},
      {"items=0-1", 416, nullptr, "bytes */6"},
  };
  for (const auto& tc : cases) {
    auto res = Get("/dist/app.css", H({{"Range", tc.range}}));
    EXPECT_EQ(res.status, tc.status) << tc.range;
    if (tc.body) {
      EXPECT_EQ(res.body, tc.body) << tc.range;
    }
    EXPECT_EQ(res.headers.Get("Content-Range"), tc.contentRange) << tc.range;
  }
}

TEST_F(StaticTest, ConditionalRequests) {
  const std::string lastMod = std::string(Get("/dist/app.css").headers.Get("Last-Modified"));
  const std::string old = "Sun, 06 Nov 1994 08:49:37 GMT";
  // Dates are compared with the file's own: lastMod counts as unchanged, the 1994 date as changed
  // since. An unreadable date is ignored. If-None-Match takes precedence, so an unmatched tag
  // gives 200 even beside a lastMod that alone would give 304. If-Range keeps the range only when
  // its date matches; otherwise the full file is sent.
  struct Case {
    Headers headers;
    int status;
  } cases[] = {
      {H({{"If-Modified-Since", lastMod}}), 304},
      {H({{"If-Modified-Since", old}}), 200},
      {H({{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}), 200},
      {H({{"If-Modified-Since", "not a date"}}), 200},
      {H({{"If-Unmodified-Since", old}}), 412},
      {H({{"If-Unmodified-Since", lastMod}}), 200},
      {H({{"If-None-Match", "*"}}), 304},
      {H({{"If-None-Match", "\"abc\""}, {"If-Modified-Since", lastMod}}), 200},
      {H({{"If-Match", "\"abc\""}}), 412},
      {H({{"Range", "bytes=0-1"}, {"If-Range", lastMod}}), 206},
      {H({{"Range", "bytes=0-1"}, {"If-Range", old}}), 200},
  };
  for (auto& tc : cases) {
    const std::string desc = tc.headers.begin()->first + ": " + tc.headers.begin()->second;
    auto res = Get("/dist/app.css", tc.headers);
    EXPECT_EQ(res.status, tc.status) << desc;
    if (tc.status == 304) {
      EXPECT_EQ(res.body, "") << desc;
      EXPECT_FALSE(res.headers.Has("Content-Length")) << desc;
    }
  }
}

TEST_F(StaticTest, HeadAndLargeFilesInPieces) {
  // The fixture registers GET only, so HEAD gets an app of its own.
  App headApp;
  headApp.Add("HEAD", "/dist*", StaticFiles("/dist", root.string()));
  auto head = ServeApp(headApp, MakeRequest("HEAD", "/dist/big.txt"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.Get("Content-Length"), std::to_string(200 * 1024));
  EXPECT_EQ(head.body, "");

  auto big = Get("/dist/big.txt");
  EXPECT_EQ(big.body, std::string(200 * 1024, 'b'));
  // The body must arrive in several writes rather than one 204800-byte block. Pieces of 64 KiB,
  // for instance, would make four, as 204800 / 65536 is 3.125.
  EXPECT_GE(big.pieces.size(), 4u);
}

TEST_F(StaticTest, DirectoryMayAppearAfterStartUp) {
  App late;
  const fs::path later = base / "later";
  // The handler is built while its directory is still absent. That must not fail, and the first
  // 404 must not be remembered once the file exists.
  late.GET("/dist*", StaticFiles("/dist", later.string()));
  EXPECT_EQ(ServeApp(late, MakeRequest("GET", "/dist/app.css")).status, 404);
  fs::create_directories(later);
  WriteFile(later / "app.css", "x");
  EXPECT_EQ(ServeApp(late, MakeRequest("GET", "/dist/app.css")).body, "x");
}

TEST_F(StaticTest, RelativeDirectoryIsTakenFromTheWorkingDirectoryAtStart) {
  const fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is changed only while the handler is
  // built and put back before the request. "static" is then found only if the handler made the
  // path absolute at construction.
  fs::current_path(base);
  App rel;
  rel.GET("/dist*", StaticFiles("/dist", "static"));
  fs::current_path(cwd);
  EXPECT_EQ(ServeApp(rel, MakeRequest("GET", "/dist/app.css")).body, "body{}");
}

TEST_F(StaticTest, OverHTTP) {
  testing::TestServer srv(app);
  testing::HttpClient c(srv.Port());
  auto res = c.Do("GET", "/dist/app.css", H({{"Range", "bytes=1-2"}}));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 206);
  // Bytes 1 and 2 of "body{}", counting from zero.
  EXPECT_EQ(res->body, "od");
  auto escaped = c.Do("GET", "/dist/%2e%2e/secret.txt");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->status, 404);
  auto big = c.Do("GET", "/dist/big.txt");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), 200u * 1024);
  // The file's size is known before sending, so the response is framed by Content-Length and not
  // by chunks.
  EXPECT_FALSE(big->chunked);
}

// The service's layout: web/dist under a directory that also holds README.md. Over
// HTTP, so the server's own reading of the target takes part.
struct StaticTraversalTest : ::testing::Test {
  fs::path base;
  App app;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "static-traversal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    fs::create_directories(base / "web" / "dist" / "css");
    // Both outside files hold the same phrase, so one substring check catches a leak of either.
    // The phrase appears in no target, so an echoed path cannot trigger it.
    WriteFile(base / "README.md", "outside the served directory");
    WriteFile(base / "web" / "secret.env", "outside the served directory");
    WriteFile(base / "web" / "dist" / "app.css", "body{}");
    app.GET("/dist*", StaticFiles("/dist", (base / "web" / "dist").string()));
  }
  void TearDown() override { fs::remove_all(base); }
};

TEST_F(StaticTraversalTest, NoEncodingLeavesTheDirectory) {
  testing::TestServer srv(app);
  // Up to the file system root from anywhere, then the repository's own README.md.
  std::string up;
  // Going above the file system root stays at the root, so a surplus of "../" is harmless and the
  // depth of the temporary directory needn't be known.
  for (int i = 0; i < 24; ++i) up += "../";
  // relative_path drops the leading slash, so the rest can follow the run of "../".
  const std::string repoReadme = up + fs::absolute("README.md").relative_path().string();
  const std::string outside = "outside the served directory";
  // Stays empty if the file cannot be read.
  const std::string passwdLine = [] {
    std::ifstream in("/etc/passwd");
    std::string line;
    std::getline(in, line);
    return line;
  }();

  // Besides plain and percent-encoded dots and slashes, the list has double encoding (%252e
  // decodes once to %2e, and only a second pass would make a dot), backslashes, and overlong
  // UTF-8, where %c0%ae and %e0%80%ae stand for a dot and %c0%af for a slash in a lax decoder.
  // Others put a NUL in the path, leave out the slash after the prefix, spell the prefix itself
  // with an escape (%64 is "d"), or use an absolute URL as the target.
  const std::string targets[] = {
      "/dist/../../README.md",
      "/dist/../secret.env",
      "/dist/css/../../../README.md",
      "/dist/" + up + "etc/passwd",
      "/dist/" + repoReadme,
      "/dist/%2e%2e/%2e%2e/README.md",
      "/dist/%2e%2e%2f%2e%2e%2fREADME.md",
      "/dist/..%2f..%2fREADME.md",
      "/dist/%2E%2E%2F%2E%2E%2FREADME.md",
      "/dist/.%2E/.%2e/README.md",
      "/dist/%252e%252e/%252e%252e/README.md",
      "/dist/%252e%252e%252f%252e%252e%252fREADME.md",
      "/dist/..\\..\\README.md",
      "/dist/..%5c..%5cREADME.md",
      "/dist//../../README.md",
      "/dist//etc/passwd",
      "/dist/%2fetc%2fpasswd",
      "/dist/%c0%ae%c0%ae/%c0%ae%c0%ae/README.md",
      "/dist/%c0%ae%c0%ae%c0%af%c0%ae%c0%ae%c0%afREADME.md",
      "/dist/%e0%80%ae%e0%80%ae/%e0%80%ae%e0%80%ae/README.md",
      "/dist/..%00/../README.md",
      "/dist/../../README.md%00.css",
      "/dist/app.css%00/../../../README.md",
      "/dist/..;/..;/README.md",
      "/dist..%2f..%2fREADME.md",
      "/dist../../README.md",
      "/%64ist/../../README.md",
      "/%64ist/%2e%2e/%2e%2e/README.md",
      "/dist/%2e%2e/%2e%2e/" + repoReadme,
      "http://h/dist/%2e%2e/%2e%2e/README.md",
  };
  for (const std::string& target : targets) {
    auto res = testing::Fetch(srv.Port(), "GET", target);
    ASSERT_TRUE(res) << target << ": " << res.error().Message();
    // Either status will do, since some targets are malformed and others merely name nothing
    // inside the directory.
    EXPECT_THAT(res->status, ::testing::AnyOf(400, 404)) << target;
    EXPECT_THAT(res->body, ::testing::Not(::testing::HasSubstr(outside))) << target;
    // A Markdown heading would betray the repository's README.md, whose text isn't known here.
    EXPECT_THAT(res->body, ::testing::Not(::testing::HasSubstr("# "))) << target;
    // Every string contains the empty string, so without this guard an unreadable passwd file
    // would fail every target.
    if (!passwdLine.empty()) {
      EXPECT_THAT(res->body, ::testing::Not(::testing::HasSubstr(passwdLine))) << target;
    }
  }
  // The same server serves what is inside, dot segments and escapes included.
  for (const char* inside : {"/dist/app.css", "/dist/css/../app.css", "/dist/%61pp.css",
                             "/dist/css/%2e%2e/app.css", "/dist//app.css"}) {
    // Refusing everything would pass the loop above, so these must succeed: %61 is "a", and the
    // doubled slash still leads to app.css.
    auto res = testing::Fetch(srv.Port(), "GET", inside);
    ASSERT_TRUE(res) << inside;
    EXPECT_EQ(res->status, 200) << inside;
    EXPECT_EQ(res->body, "body{}") << inside;
  }
}

}  // namespace
}  // namespace storefront::web
