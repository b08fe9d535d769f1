/*
 * Runs a component against its own Writer, returning the first error; Finish is reached only after
 * success.
 */
#include "html/component.hpp"

namespace storefront::html {

web::Task<Result<void>> Render(const Component& component, Sink& sink, RequestContext ctx) {
  Writer w(sink, ctx);
  if (auto r = w.CheckContext(); !r) co_return r;
  if (auto r = co_await component(w); !r) co_return r;
  co_return co_await w.Finish();
}

}  // namespace storefront::html
