/*
 * Checks how a page is rendered as a stream. A component writes into a Writer, whose Drain passes
 * full 4096-byte pieces to a Sink, and Render sends the rest and flushes once the component has
 * succeeded. Cancellation, a passed deadline or a failed write ends the page with that error and
 * without a flush. Most tests capture the pieces in memory; the last one sends them through a real
 * response.
 */
#include "html/writer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "html/component.hpp"
#include "html/url_check.hpp"
#include "support/fake_transport.hpp"

namespace storefront::html {
namespace {

// Records the pieces a page leaves in; can fail or cancel the request after some pieces.
class CaptureSink final : public Sink {
 public:
  // The failure is tested before the piece is stored and the cancellation after it. With either
  // set to 1, exactly one piece is recorded: the failing second one is not, and the one that
  // triggers the cancel is.
  web::Task<Result<void>> Write(std::string_view piece) override {
    if (failAfter && pieces.size() == *failAfter) co_return Fail("write: broken pipe");
    pieces.emplace_back(piece);
    if (cancelAfter && pieces.size() == *cancelAfter) cancel->Cancel();
    co_return Result<void>{};
  }
  web::Task<Result<void>> Flush() override {
    ++flushes;
    co_return Result<void>{};
  }
  std::string All() const {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
  }

  std::vector<std::string> pieces;
  int flushes = 0;
  std::optional<size_t> failAfter;
  std::optional<size_t> cancelAfter;
  // Not owned. It must be set whenever cancelAfter is, as Write uses it without a check.
  CancelSource* cancel = nullptr;
};

// Runs the coroutine to its end on a loop of its own. run returns only when no work is left, so
// out is filled by then; an exception from the page is thrown out of run, and the empty out is
// never read.
Result<void> RunRender(const Component& comp, Sink& sink, const RequestContext& ctx) {
  boost::asio::io_context io;
  std::optional<Result<void>> out;
  boost::asio::co_spawn(io, Render(comp, sink, ctx), [&](std::exception_ptr e, Result<void> r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return *out;
}

// Writes `n` lines of 100 bytes, draining after each line.
Component Lines(int n) {
  // The coroutine reads n from the lambda object, so the Component must outlive the rendering. A
  // temporary passed to RunRender does, since the run ends within that call.
  return [n](Writer& w) -> web::Task<Result<void>> {
    for (int i = 0; i < n; ++i) {
      w.Text(std::string(99, 'x'));
      w.Static("\n");
      if (auto r = co_await w.Drain(); !r) co_return r;
    }
    co_return Result<void>{};
  };
}

// Values known only at run time cannot pass for the template's own markup.
static_assert(!std::is_convertible_v<const char*, Literal>);
static_assert(!std::is_convertible_v<std::string, Literal>);
static_assert(!std::is_convertible_v<std::string_view, Literal>);

// Some expected values are easily misjudged. 2.675 gives 2.67 because the nearest double lies just
// below it, and -0.5 rounds to the even zero and keeps its sign. The integer is one beyond 2^53,
// which a double cannot hold, so Int must not convert through one.
TEST(Writer, ElementHelpersEscapeValuesAndCheckURLs) {
  CaptureSink sink;
  const Component page = [](Writer& w) -> web::Task<Result<void>> {
    w.Open("div", "card p-4");
    w.Element("h1", "title", "Fish & <Chips>");
    w.OpenStart("a");
    w.Attr("class", "link");
    w.AttrURL("href", "javascript:alert('x')");
    w.OpenEnd();
    w.Text("go");
    w.Close("a");
    w.OpenStart("a");
    w.AttrURL("href", "/p?a=1&b=\"2\"");
    w.OpenEnd();
    w.Close("a");
    w.OpenStart("input");
    w.AttrText("value", "\"><script>");
    w.BoolAttr("disabled");
    w.OpenEnd();
    w.Textf("{:.2f} / {}", 19.5, 7);
    w.Static(" ");
    w.Fixed(2.675, 2);
    w.Static(" ");
    w.Fixed(-0.5, 0);
    w.Static(" ");
    w.Int(-9007199254740993);
    w.Raw("<p>shop's own</p>");
    w.Open("span");
    w.Close("span");
    w.Close("div");
    co_return Result<void>{};
  };
  ASSERT_TRUE(RunRender(page, sink, RequestContext::Background()));
  EXPECT_EQ(sink.All(),
            "<div class=\"card p-4\"><h1 class=\"title\">Fish &amp; &lt;Chips&gt;</h1>"
            "<a class=\"link\" href=\"" +
                std::string(kInertURL) +
                "\">go</a><a href=\"/p?a=1&amp;b=&#34;2&#34;\"></a>"
                "<input value=\"&#34;&gt;&lt;script&gt;\" disabled>19.50 / 7 2.67 -0 "
                "-9007199254740993"
                "<p>shop's own</p><span></span></div>");
  EXPECT_EQ(sink.flushes, 1);
}

// Pieces are cut by size, not at line ends: 41 lines are 4100 bytes, so the last line is split and
// its final 4 bytes leave on their own.
TEST(Writer, PiecesAreFullBuffersThenTheRest) {
  const struct {
    int lines;
    std::vector<size_t> pieceSizes;
  } cases[] = {
      {0, {}},                         // nothing written: no piece, still one flush
      {3, {300}},                      // less than a buffer: one piece at the end
      {41, {4096, 4}},                 // 4100 bytes
      {100, {4096, 4096, 1808}},       // 10000 bytes
      {124, {4096, 4096, 4096, 112}},  // 12400 bytes
  };
  for (const auto& c : cases) {
    CaptureSink sink;
    ASSERT_TRUE(RunRender(Lines(c.lines), sink, RequestContext::Background()));
    std::vector<size_t> sizes;
    for (const auto& p : sink.pieces) sizes.push_back(p.size());
    EXPECT_EQ(sizes, c.pieceSizes) << c.lines << " lines";
    EXPECT_EQ(sink.All().size(), static_cast<size_t>(c.lines) * 100);
    EXPECT_EQ(sink.flushes, 1);
  }
}

TEST(Writer, LargeStepLeavesInSeveralFullPieces) {
  CaptureSink sink;
  const Component big = [](Writer& w) -> web::Task<Result<void>> {
    w.Raw(std::string(3 * 4096 + 10, 'r'));
    if (auto r = co_await w.Drain(); !r) co_return r;
    // Of the 12298 bytes, one Drain sends three full pieces and keeps the 10 left over, which go
    // out when the page ends.
    EXPECT_EQ(w.Pending(), 10u) << "full pieces left before the page ended";
    co_return Result<void>{};
  };
  ASSERT_TRUE(RunRender(big, sink, RequestContext::Background()));
  ASSERT_EQ(sink.pieces.size(), 4u);
  EXPECT_EQ(sink.pieces[3].size(), 10u);
}

// The context is checked before the component is called, so a request that is already cancelled
// does no work at all.
TEST(Writer, CancelledBeforeRenderingWritesNothing) {
  CancelSource cs;
  cs.Cancel();
  CaptureSink sink;
  bool ran = false;
  const Component comp = [&ran](Writer&) -> web::Task<Result<void>> {
    ran = true;
    co_return Result<void>{};
  };
  const auto r = RunRender(comp, sink, cs.Context());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled()));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(sink.pieces.empty());
  EXPECT_EQ(sink.flushes, 0);
}

TEST(Writer, CancellationMidStreamStopsFurtherPieces) {
  CancelSource cs;
  CaptureSink sink;
  sink.cancelAfter = 1;
  sink.cancel = &cs;
  // 200 lines are 20000 bytes, five pieces if nothing stopped them. The cancel comes during the
  // first write, so the other four are never sent.
  const auto r = RunRender(Lines(200), sink, cs.Context());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled()));
  EXPECT_EQ(sink.pieces.size(), 1u) << "what was sent stays sent, nothing follows";
  EXPECT_EQ(sink.flushes, 0);
}

// The deadline is already a second past when rendering begins. It has its own error, so a caller
// can tell it from a cancellation.
TEST(Writer, DeadlinePassedStopsLikeCancellation) {
  const auto ctx = RequestContext::Background().WithDeadline(RequestContext::Clock::now() -
                                                             std::chrono::seconds(1));
  CaptureSink sink;
  const auto r = RunRender(Lines(1), sink, ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded()));
  EXPECT_TRUE(sink.pieces.empty());
}

TEST(Writer, FailedWriteEndsRenderingWithItsError) {
  CaptureSink sink;
  sink.failAfter = 1;
  int linesAfterFailure = 0;
  // The first piece leaves at the 41st line. The second is full at the 82nd, and there the sink
  // fails.
  const Component comp = [&](Writer& w) -> web::Task<Result<void>> {
    for (int i = 0; i < 200; ++i) {
      w.Text(std::string(100, 'y'));
      auto r = co_await w.Drain();
      if (!r) {
        // A later drain reports the same failure and sends nothing.
        auto again = co_await w.Drain();
        EXPECT_FALSE(again);
        ++linesAfterFailure;
        co_return r;
      }
    }
    co_return Result<void>{};
  };
  const auto r = RunRender(comp, sink, RequestContext::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "write: broken pipe");
  EXPECT_EQ(sink.pieces.size(), 1u);
  // Exactly one: the component returned on the first failed Drain and did not go on to the
  // remaining lines.
  EXPECT_EQ(linesAfterFailure, 1);
  EXPECT_EQ(sink.flushes, 0);
}

TEST(ContextSink, StreamsPiecesToTheResponseAndFlushes) {
  // 5000 bytes make one full piece of 4096 and a rest of 904, and the single flush follows the
  // rest.
  const auto resp = testing::RunWithContext(testing::MakeRequest("GET", "/p"),
                                            [](web::Context& c) -> web::Task<void> {
                                              ContextSink sink(c);
                                              auto r = co_await Render(Lines(50), sink, c.Ctx());
                                              EXPECT_TRUE(r);
                                            });
  EXPECT_EQ(resp.status, 200);
  ASSERT_EQ(resp.pieces.size(), 2u);
  EXPECT_EQ(resp.pieces[0].size(), 4096u);
  EXPECT_EQ(resp.body.size(), 5000u);
  EXPECT_EQ(resp.flushes, 1);
}

}  // namespace
}  // namespace storefront::html
