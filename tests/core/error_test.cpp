/*
 * Tests how errors keep their identity and HTTP status through wrapping, and how a request context
 * reports cancellation and deadlines through those same errors. Is compares identity along the
 * cause chain, which is how the context tests recognise ErrCanceled and ErrDeadlineExceeded.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include "core/request_context.hpp"

namespace storefront {
namespace {

TEST(Error, WrapKeepsCauseAndText) {
  const Error inner("open .env: permission denied");
  const Error outer = Wrap("load config", inner);
  EXPECT_EQ(outer.Message(), "load config: open .env: permission denied");
  ASSERT_TRUE(outer.Cause());
  EXPECT_TRUE(outer.Cause()->SameAs(inner));
  // The search runs from the wrapper towards its cause, so swapping the arguments finds nothing.
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(inner, outer));
  EXPECT_FALSE(Is(outer, Error("open .env: permission denied"))) << "identity, not text";
}

TEST(Error, HTTPErrorTexts) {
  struct Case {
    Error err;
    std::string text;
    std::optional<std::string> message;
  };
  // The internal error shows in the full text but not in HTTPMessage, and a value that is not a
  // plain message leaves HTTPMessage empty.
  const Case cases[] = {
      {HTTPError(404), "code=404, message=Not Found", "Not Found"},
      {HTTPError(503, "app db unavailable"), "code=503, message=app db unavailable",
       "app db unavailable"},
      {HTTPError(500, "boom", Error("db down")), "code=500, message=boom, internal=db down", "boom"},
      {HTTPErrorWithValue(400, "map[a:1]"), "code=400, message=map[a:1]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Message(), c.text);
    EXPECT_EQ(c.err.HTTPMessage(), c.message);
  }
}

TEST(Error, AsHTTPThroughWrapping) {
  const Error http = HTTPError(404, "product not found");
  // Two layers of wrapping, so looking only at the direct cause would miss the HTTP error.
  const auto found = AsHTTP(Wrap("show", Wrap("render", http)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->HTTPStatus(), 404);
  EXPECT_FALSE(AsHTTP(Error("plain")));
}

TEST(RequestContext, CancelAndDeadline) {
  CancelSource src;
  const RequestContext ctx = src.Context();
  int calls = 0;
  auto reg = ctx.OnCancel([&] { ++calls; });
  {
    // The registration ends with this scope, before Cancel; had it stayed, calls would reach 101.
    auto gone = ctx.OnCancel([&] { calls += 100; });
  }
  EXPECT_FALSE(ctx.Done());
  src.Cancel();
  // A second Cancel must not run the callback again.
  src.Cancel();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(Is(*ctx.Err(), ErrCanceled()));

  // A deadline equal to the current time already counts as passed, with no timer to wait for.
  const auto past = RequestContext::Background().WithDeadline(RequestContext::Clock::now());
  ASSERT_TRUE(past.Err());
  EXPECT_TRUE(Is(*past.Err(), ErrDeadlineExceeded()));
  EXPECT_FALSE(RequestContext::Background().Done());
}

}  // namespace
}  // namespace storefront
